#!/usr/bin/env python3
"""What vltool refuses, and how it says so.

1. No writer writes over its own input: convert edf, convert hds (also --stream and its .hde
   companion), strip --out, convert export-beats and report --out each refuse an output that is the
   input (the same path, ./x, dir/../x, a hard link, a symbolic link, a name the export makes),
   exit non-zero naming both files, and leave the input byte for byte as it was.
2. Every refusal of a damaged input names the file: recordings that are not recordings (wrong
   signature, random bytes, empty), HDS files with a damaged patient card or cut short, and tree
   documents without the binary signature, through every command that reads them. The fixed
   reason ("File Sign Corrupted", "No correct XMMF file found") stays in the message."""
import os
import subprocess
import sys
import tempfile

VLTOOL = os.path.abspath(sys.argv[1])
failures = []
SUPP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lsan.supp"))
os.environ.setdefault("LSAN_OPTIONS", "suppressions=" + SUPP)
os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")


def run(args, cwd):
    return subprocess.run([VLTOOL, *args], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=120)


def refused(args, cwd, input_path, output_text, input_text):
    before = open(input_path, "rb").read()
    r = run(args, cwd)
    what = "vltool " + " ".join(args)
    if r.returncode == 0:
        failures.append(f"{what}: accepted (exit 0)")
    elif "Sanitizer" in r.stderr or "runtime error" in r.stderr:
        failures.append(f"{what}: sanitizer report {r.stderr}")
    elif output_text not in r.stderr or input_text not in r.stderr or "is the input file" not in r.stderr:
        failures.append(f"{what}: stderr {r.stderr.strip()!r} does not name {output_text!r} and {input_text!r}")
    if open(input_path, "rb").read() != before:
        failures.append(f"{what}: the input changed")


# 1. Outputs that are the input.
with tempfile.TemporaryDirectory() as tmp:
    rec = os.path.join(tmp, "x.kvf")
    r = run(["gen", "--layout", "bip3", "--seconds", "20", "--name", "Ivan Petrov", "--start",
             "2024-03-05T10:20:30", "--out", rec], tmp)
    if r.returncode != 0:
        failures.append(f"gen: {r.stderr}")
    os.mkdir(os.path.join(tmp, "sub"))
    os.link(rec, os.path.join(tmp, "hard.kvf"))
    os.symlink(rec, os.path.join(tmp, "soft.kvf"))
    # Each writer with another spelling of the input (every spelling against every writer is the
    # unit test's table; a run of the tool is costly under the sanitizers).
    cases = [(["convert", "edf", rec, rec], rec),
             (["convert", "edf", rec, "sub/../x.kvf"], "sub/../x.kvf"),
             (["convert", "hds", rec, os.path.join(tmp, "hard.kvf")], os.path.join(tmp, "hard.kvf")),
             (["convert", "hds", rec, "./x.kvf", "--stream"], "./x.kvf"),
             (["strip", rec, "--out", "soft.kvf"], "soft.kvf")]
    for args, out in cases:
        refused(args, tmp, rec, out, rec)

    # The stream converter's second output, the electrode-quality file beside the .hds file.
    hde = os.path.join(tmp, "y.hde")
    os.link(rec, hde)
    refused(["convert", "hds", hde, os.path.join(tmp, "y.hds"), "--stream"], tmp, rec, hde, hde)
    os.unlink(hde)

    # A recording in the export folder under the name of one of its exports.
    out = os.path.join(tmp, "out")
    os.mkdir(out)
    named = os.path.join(out, "Ivan_Petrov_05.03.2024_10_20_30.rr")
    os.link(rec, named)
    refused(["convert", "export-beats", named, out], tmp, rec, named, named)

    # The archive report over the archive database it is made from.
    data = os.path.join(tmp, "data")
    os.mkdir(data)
    r = run(["scan", "--data", data, os.path.join(tmp, "sub")], tmp)
    db = os.path.join(data, "VlArchive.sqlite")
    if r.returncode != 0 or not os.path.exists(db):
        failures.append(f"scan: {r.stderr}")
    else:
        refused(["report", "--data", data, "--from", "2024-01-01", "--to", "2024-12-31", "--out", db], tmp, db, db,
                db)

    # Nothing was left beside the inputs.
    stray = sorted(f for f in os.listdir(tmp) if f not in ("x.kvf", "x.kvf.json", "sub", "hard.kvf", "soft.kvf",
                                                           "out", "data"))
    if stray:
        failures.append(f"stray files {stray}")

# 2. Damaged inputs.
with tempfile.TemporaryDirectory() as tmp:
    r = run(["gen", "--layout", "bip3", "--seconds", "20", "--out", "good.kvf"], tmp)
    r2 = run(["convert", "hds", "good.kvf", "good.hds", "--stream"], tmp)
    if r.returncode != 0 or r2.returncode != 0:
        failures.append(f"setup: {r.stderr} {r2.stderr}")
    good = open(os.path.join(tmp, "good.kvf"), "rb").read()
    hds = open(os.path.join(tmp, "good.hds"), "rb").read()
    card = bytearray(hds)
    card[8 + 40] ^= 0xFF

    def put(name, data):
        with open(os.path.join(tmp, name), "wb") as f:
            f.write(data)

    put("sign.kvf", b"XXXX" + good[4:])
    put("junk.kvf", bytes((i * 7919 + 13) % 256 for i in range(30000)))
    put("empty.kvf", b"")
    put("card.hds", bytes(card))
    put("cut.hds", hds[:300])
    put("plain.bin", b"not a tree document at all")

    os.mkdir(os.path.join(tmp, "out"))
    cases = []
    # Every command that reads a recording with one that is not; the other damaged kinds with two.
    rec, reason = "sign.kvf", "File Sign Corrupted"
    cases += [(["dump", rec, "--header"], rec, reason),
              (["dump", rec, "--ecg", "0"], rec, reason),
              (["dump", rec, "--header", "--via-lib"], rec, ""),
              (["convert", "edf", rec, "out/x.edf"], rec, reason),
              (["convert", "hds", rec, "out/x.hds"], rec, reason),
              (["convert", "hds", rec, "out/y.hds", "--stream"], rec, reason),
              (["convert", "export-beats", rec, "out"], rec, reason),
              (["strip", rec, "--out", "out/x.pdf"], rec, reason),
              (["hrv", rec], rec, reason)]
    for rec, reason in (("junk.kvf", "File Sign Corrupted"), ("empty.kvf", "")):
        cases += [(["convert", "edf", rec, "out/x.edf"], rec, reason), (["hrv", rec], rec, reason)]
    cases += [(["dump-hds", "card.hds"], "card.hds", "rCSum"),
              (["dump-hds", "cut.hds"], "cut.hds", ""),
              (["xml", "dump", "plain.bin", "--binary"], "plain.bin", "No correct XMMF file found"),
              (["xml", "convert", "plain.bin", "out/x.xml", "--binary-in"], "plain.bin", "No correct XMMF file found")]
    for args, name, reason in cases:
        r = run(args, tmp)
        what = "vltool " + " ".join(args)
        if r.returncode == 0:
            failures.append(f"{what}: accepted")
        elif name not in r.stderr or reason not in r.stderr:
            failures.append(f"{what}: stderr {r.stderr.strip()!r} does not name {name!r} with {reason!r}")
        elif "Sanitizer" in r.stderr or "runtime error" in r.stderr:
            failures.append(f"{what}: sanitizer report {r.stderr}")
    if os.listdir(os.path.join(tmp, "out")):
        failures.append(f"refused commands left {os.listdir(os.path.join(tmp, 'out'))}")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
