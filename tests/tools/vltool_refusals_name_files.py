#!/usr/bin/env python3
"""Every refusal of a damaged input names the file: recordings that are not recordings (wrong
signature, random bytes, empty), HDS files with a damaged patient card or cut short, and tree
documents without the binary signature, through every command that reads them. The fixed reason
("File Sign Corrupted", "No correct XMMF file found") stays in the message."""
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
    for rec, reason in (("sign.kvf", "File Sign Corrupted"), ("junk.kvf", "File Sign Corrupted"), ("empty.kvf", "")):
        cases += [(["dump", rec, "--header"], rec, reason),
                  (["dump", rec, "--ecg", "0"], rec, reason),
                  (["dump", rec, "--header", "--via-lib"], rec, ""),
                  (["convert", "edf", rec, "out/x.edf"], rec, reason),
                  (["convert", "hds", rec, "out/x.hds"], rec, reason),
                  (["convert", "hds", rec, "out/y.hds", "--stream"], rec, reason),
                  (["convert", "export-beats", rec, "out"], rec, reason),
                  (["strip", rec, "--out", "out/x.pdf"], rec, reason),
                  (["hrv", rec], rec, reason)]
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
