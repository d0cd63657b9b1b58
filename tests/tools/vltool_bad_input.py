#!/usr/bin/env python3
"""Every vltool subcommand answers bad input clearly: a non-zero exit and a message on stderr that
names the option or the file. Cases: trailing garbage, missing values, values out of range,
unknown options, missing files, FIFOs (which must not hang the tool), read-only files and
folders for the commands that write, and output that cannot be written. Also the outcome of a
request far beyond the recording (clipped) and of large samples through the notch."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile

VLTOOL = sys.argv[1]
failures = []
# Fontconfig's process-wide cache (shot) is not a leak of ours (sanitizer builds).
SUPP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lsan.supp"))
os.environ.setdefault("LSAN_OPTIONS", "suppressions=" + SUPP)

# Root writes read-only files anyway; without the override capability it meets the permission
# bits as any user does.
if os.geteuid() == 0:
    SETPRIV = shutil.which("setpriv")
    READ_ONLY_PREFIX = [SETPRIV, "--bounding-set=-dac_override,-dac_read_search"] if SETPRIV else None
else:
    READ_ONLY_PREFIX = []


def run(args, stdin=None, prefix=(), stdout=subprocess.PIPE):
    try:
        return subprocess.run([*prefix, VLTOOL, *args], input=stdin, stdout=stdout, stderr=subprocess.PIPE,
                              text=True, timeout=60)
    except subprocess.TimeoutExpired:
        return None


def refused(args, names, stdin=None, prefix=(), code=None, stdout=subprocess.PIPE):
    """The command must fail with a message that contains every text of names."""
    r = run(args, stdin, prefix, stdout)
    what = "vltool " + " ".join(args)
    if r is None:
        failures.append(f"{what}: hangs")
    elif r.returncode == 0:
        failures.append(f"{what}: accepted (exit 0), stderr {r.stderr!r}")
    elif code is not None and r.returncode != code:
        failures.append(f"{what}: exit {r.returncode}, wanted {code}")
    elif "AddressSanitizer" in r.stderr or "runtime error" in r.stderr:
        failures.append(f"{what}: sanitizer report: {r.stderr}")
    else:
        missing = [n for n in names if n not in r.stderr]
        if missing:
            failures.append(f"{what}: stderr {r.stderr.strip()!r} does not name {missing}")
        elif r.stdout:
            failures.append(f"{what}: printed {r.stdout[:80]!r} on a failure")


def ok(args, stdin=None):
    r = run(args, stdin)
    if r is None or r.returncode != 0:
        failures.append(f"vltool {' '.join(args)}: failed: {r and r.stderr}")
        return ""
    return r.stdout


with tempfile.TemporaryDirectory() as tmp:
    os.environ["VELSTRAND_REGISTRY_DIR"] = os.path.join(tmp, "registry")
    rec = os.path.join(tmp, "rec.kvf")
    ok(["gen", "--layout", "bip3", "--seconds", "20", "--seed", "3", "--out", rec])
    length = len(ok(["dump", rec, "--ecg", "0"]).split())
    fifo = os.path.join(tmp, "fifo")
    os.mkfifo(fifo)
    missing = os.path.join(tmp, "missing.kvf")
    read_only = os.path.join(tmp, "read_only.kvf")
    shutil.copy(rec, read_only)
    os.chmod(read_only, 0o444)
    locked = os.path.join(tmp, "locked")
    os.mkdir(locked)
    os.chmod(locked, 0o555)
    # A copy whose patient tag is damaged: the recording library refuses to write that tag.
    damaged = os.path.join(tmp, "damaged.kvf")
    data = bytearray(open(rec, "rb").read())
    at = data.find(bytes([38, 8, 1]), 0, 10240)  # tag magic, patient tag id, version
    assert at > 0, "no patient tag in the generated recording"
    data[at] = 0
    open(damaged, "wb").write(data)
    xml = os.path.join(tmp, "lang.xml")
    open(xml, "w", encoding="utf-8").write("<Lang>\n</Lang>\n")

    # --- arguments: (args, texts stderr must contain)
    cases = [
        # dump, through the record file and through the library
        (["dump", rec, "--ecg", "0", "--from", "1x"], ["--from", "'1x'", "not a whole number"]),
        (["dump", rec, "--ecg", "0", "--count", "5 "], ["--count", "'5 '"]),
        (["dump", rec, "--ecg"], ["--ecg", "missing value"]),
        (["dump", rec, "--ecg", "0", "--from", "-1"], ["--from", "out of range"]),
        (["dump", rec, "--ecg", "0", "--count", "99999999999999999999"], ["--count", "out of range"]),
        (["dump", rec, "--ecg", "3"], ["--ecg", "no channel 3"]),
        (["dump", rec, "--quality", "9"], ["--quality", "no channel 9"]),
        (["dump", rec, "--header", "--bogus"], ["--bogus"]),
        (["dump", rec, "--header", "--from", "3"], ["--from"]),
        (["dump", rec, "--header", "--header"], ["--header", "twice"]),
        (["dump", rec, "--header", "--ecg", "0"], ["--header", "--ecg"]),
        (["dump", rec], ["--header"]),
        (["dump"], ["FILE"]),
        (["dump", rec, rec, "--header"], [rec]),
        (["dump", missing, "--header"], [missing]),
        (["dump", fifo, "--header"], [fifo]),
        (["dump", rec, "--set-flip", "1"], ["--set-flip"]),
        (["dump", rec, "--via-lib", "--ecg", "0", "--from", "1x"], ["--from", "'1x'"]),
        (["dump", rec, "--via-lib", "--ecg", "7"], ["--ecg", "no channel 7"]),
        (["dump", rec, "--via-lib", "--set-flip", "2"], ["--set-flip", "'2'"]),
        (["dump", rec, "--via-lib", "--set-flip"], ["--set-flip", "missing value"]),
        (["dump", rec, "--via-lib", "--build-index"], ["--build-index"]),
        (["dump", rec, "--via-lib", "--header", "--bogus"], ["--bogus"]),
        (["dump", missing, "--via-lib", "--header"], [missing]),
        (["dump", fifo, "--via-lib", "--header"], [fifo]),
        (["dump", fifo, "--via-lib", "--set-patient", "X"], [fifo]),
        (["dump", damaged, "--via-lib", "--set-patient", "X"], [damaged, "damaged"]),
        # gen
        (["gen", "--seconds", "10x", "--out", os.path.join(tmp, "g.kvf")], ["--seconds", "'10x'"]),
        (["gen", "--seconds", "1.5", "--out", os.path.join(tmp, "g.kvf")], ["--seconds", "'1.5'"]),
        (["gen", "--seconds", "0", "--out", os.path.join(tmp, "g.kvf")], ["--seconds", "out of range"]),
        (["gen", "--seconds", "2147483648", "--out", os.path.join(tmp, "g.kvf")], ["--seconds", "out of range"]),
        (["gen", "--seed", "-1", "--out", os.path.join(tmp, "g.kvf")], ["--seed", "'-1'"]),
        (["gen", "--seed", "18446744073709551616", "--out", os.path.join(tmp, "g.kvf")], ["--seed", "out of range"]),
        (["gen", "--rr-ms", "100-200", "--out", os.path.join(tmp, "g.kvf")], ["--rr-ms", "out of range"]),
        (["gen", "--rr-ms", "700", "--out", os.path.join(tmp, "g.kvf")], ["--rr-ms", "'700'"]),
        (["gen", "--missing", "nan:3", "--out", os.path.join(tmp, "g.kvf")], ["--missing", "'nan'"]),
        (["gen", "--spike", "-1", "--out", os.path.join(tmp, "g.kvf")], ["--spike", "out of range"]),
        (["gen", "--missing", "5:2", "--out", os.path.join(tmp, "g.kvf")], ["--missing"]),
        (["gen", "--birth", "2021-02-29", "--out", os.path.join(tmp, "g.kvf")], ["--birth", "'2021-02-29'"]),
        (["gen", "--start", "yesterday", "--out", os.path.join(tmp, "g.kvf")], ["--start", "'yesterday'"]),
        (["gen", "--out"], ["--out", "missing value"]),
        (["gen", "--seconds", "5"], ["--out"]),
        (["gen", "--bogus", "--out", os.path.join(tmp, "g.kvf")], ["--bogus"]),
        (["gen", "extra", "--out", os.path.join(tmp, "g.kvf")], ["'extra'"]),
        (["gen", "--seconds", "5", "--out", os.path.join(tmp, "no", "g.kvf")], [os.path.join(tmp, "no")]),
        # filter
        (["filter", rec, "--len", "5x", "--chain", "lp"], ["--len", "'5x'"]),
        (["filter", rec, "--len", "-1", "--chain", "lp"], ["--len", "out of range"]),
        (["filter", rec, "--start", "2147483648"], ["--start", "out of range"]),
        (["filter", rec, "--ch", "3"], ["--ch", "no channel 3"]),
        (["filter", rec, "--ch"], ["--ch", "missing value"]),
        (["filter", rec, "--fs", "250"], ["--fs"]),
        (["filter", rec, "--chain", "lp,bogus"], ["--chain", "'bogus'"]),
        (["filter", rec, "--bogus"], ["--bogus"]),
        (["filter", missing, "--chain", "lp"], [missing]),
        (["filter", fifo, "--chain", "lp"], [fifo]),
        (["filter", "--fs", "0"], ["--fs", "out of range"]),
        (["filter", "--len", "5"], ["--len"]),
        # db
        (["db", "--data", tmp, "demo-fill", "12abc"], ["demo-fill", "'12abc'"]),
        (["db", "--data", tmp, "demo-fill", "-1"], ["demo-fill", "out of range"]),
        (["db", "--data", tmp, "demo-fill"], ["demo-fill"]),
        (["db", "--data", tmp, "init", "extra"], ["'extra'"]),
        (["db", "--data"], ["--data", "missing value"]),
        (["db", "--data", tmp, "list", "--bogus"], ["--bogus"]),
        (["db", "--data", tmp, "init", "--filter", "x"], ["--filter"]),
        (["db", "--data", tmp, "drop"], ["'drop'"]),
        (["db", "--data", os.path.join(tmp, "no", "folder"), "init"], [os.path.join(tmp, "no", "folder")]),
        # reg
        (["reg", "set", "HKCU", "K", "N", "dword", "12x"], ["12x"]),
        (["reg", "query", "HKCU", "K", "--bogus"], ["--bogus"]),
        (["reg", "--bogus", "HKCU", "K"], ["--bogus"]),
        (["reg", "query", "HKCU"], ["reg query"]),
        # xml
        (["xml", "dump", missing], [missing]),
        (["xml", "dump", fifo], [fifo]),
        (["xml", "texts", fifo], [fifo]),
        (["xml", "dump", xml, "--bogus"], ["--bogus"]),
        (["xml", "dump", xml, "--binary-in"], ["--binary-in"]),
        (["xml", "convert", fifo, os.path.join(tmp, "out.xml")], [fifo]),
        # version
        (["version", VLTOOL, "--bogus"], ["--bogus"]),
        (["version"], ["version FILE"]),
        (["version", VLTOOL, VLTOOL], ["version FILE"]),
    ]
    have_shot = "shot WINDOW" in (run([]).stderr or "")
    if have_shot:
        png = os.path.join(tmp, "x.png")
        cases += [
            (["shot", "about", "--lang", "9x", "--out", png], ["--lang", "'9x'"]),
            (["shot", "about", "--lang", "99999999999", "--out", png], ["--lang", "out of range"]),
            (["shot", "about", "--lang", "--out", png], ["--lang"]),
            (["shot", "about", "--lang", "9", "--out", png, "--bogus"], ["--bogus"]),
            (["shot", "about", "--lang", "9", "--out", fifo], [fifo]),
            (["shot", "nowindow", "--lang", "9", "--out", png], ["'nowindow'"]),
        ]
    for args, names in cases:
        refused(args, names)

    # Samples on stdin that are not whole numbers name the sample.
    refused(["filter", "--chain", "lp"], ["sample 3", "'x'"], stdin="1 2 x 4\n")
    refused(["filter", "--chain", "lp"], ["sample 2", "out of range"], stdin="1 2147483648\n")
    # No command, or an unknown one: the usage, exit 2.
    refused(["nocommand"], ["'nocommand'", "usage"], code=2)
    # Output that cannot be written fails the command.
    if os.path.exists("/dev/full"):
        with open("/dev/full", "w") as full:
            refused(["dump", rec, "--ecg", "0"], ["cannot write the output"], stdout=full)

    # --- updates of read-only files and folders
    if READ_ONLY_PREFIX is None:
        print("read-only cases skipped: running as root without setpriv")
    else:
        before = open(read_only, "rb").read()
        for args in (["dump", read_only, "--set-patient", "X"],
                     ["dump", read_only, "--set-conclusion", "X"],
                     ["dump", read_only, "--build-index"],
                     ["dump", read_only, "--via-lib", "--set-patient", "X"],
                     ["dump", read_only, "--via-lib", "--set-flip", "1"],
                     ["dump", read_only, "--via-lib", "--set-conclusion", "X"]):
            refused(args, [read_only], prefix=READ_ONLY_PREFIX)
        if open(read_only, "rb").read() != before:
            failures.append("a refused update changed the read-only recording")
        refused(["db", "--data", locked, "init"], [locked], prefix=READ_ONLY_PREFIX)
        refused(["gen", "--seconds", "5", "--out", os.path.join(locked, "g.kvf")], [locked], prefix=READ_ONLY_PREFIX)
        refused(["xml", "convert", xml, os.path.join(locked, "out.xml")], [locked], prefix=READ_ONLY_PREFIX)
        os.environ["VELSTRAND_REGISTRY_DIR"] = locked
        refused(["reg", "set", "HKCU", "K", "N", "sz", "x"], [locked], prefix=READ_ONLY_PREFIX)
        os.environ["VELSTRAND_REGISTRY_DIR"] = os.path.join(tmp, "registry")
        if have_shot:
            refused(["shot", "about", "--lang", "9", "--out", os.path.join(locked, "x.png")], [locked],
                    prefix=READ_ONLY_PREFIX)
    os.chmod(locked, 0o755)

    # --- outcomes
    # A range far beyond the recording is clipped to it: bounded memory, the samples that exist.
    clipped = ok(["filter", rec, "--ch", "0", "--start", "0", "--len", "2147483647", "--chain", "lp"]).split()
    if len(clipped) != length:
        failures.append(f"filter --len 2147483647: {len(clipped)} samples, wanted the recording's {length}")
    tail = ok(["filter", rec, "--start", str(length - 10), "--len", "2147483647"]).split()
    if len(tail) != 10:
        failures.append(f"filter near the end: {len(tail)} samples, wanted 10")
    if ok(["filter", rec, "--start", str(length + 5), "--len", "100"]):
        failures.append("filter past the end printed samples")
    # Large samples through the notch saturate: a constant comes out as itself, never wrapped.
    out = [int(v) for v in ok(["filter", "--chain", "notch"], stdin="2000000000\n" * 1000).split()]
    if len(out) != 1000 or min(out) <= 0 or out[-1] != 2000000000:
        failures.append(f"notch on 2000000000: min {min(out) if out else None}, last {out[-1] if out else None}")
    # version answers "N/A" for what has no version, as the About window shows it, and a FIFO
    # does not hang it.
    r = run(["version", fifo])
    if r is None or r.returncode != 0 or r.stdout != "N/A\n":
        failures.append(f"version of a FIFO: {r and (r.returncode, r.stdout)}")

if failures:
    sys.exit("\n".join(failures))
print("vltool bad input: ok")
