#!/usr/bin/env python3
"""vltool convert export-beats and convert edf end to end: the three beat-interval files of a
generated recording with their names, code pages and sizes; an EDF+ file with its header and
record count; and the refusals (a missing recording, a folder that is not there, a start past
the end), each naming what is wrong and leaving no file behind."""
import os
import struct
import subprocess
import sys
import tempfile

VLTOOL = sys.argv[1]
failures = []
SUPP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lsan.supp"))
os.environ.setdefault("LSAN_OPTIONS", "suppressions=" + SUPP)


def run(args):
    return subprocess.run([VLTOOL, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)


def check(cond, what):
    if not cond:
        failures.append(what)


with tempfile.TemporaryDirectory() as tmp:
    rec = os.path.join(tmp, "ivan.kvf")
    r = run(["gen", "--layout", "bip3", "--seconds", "130", "--rr-ms", "800-800", "--name", "Ivan Petrov",
             "--start", "2024-03-05T10:20:30", "--out", rec])
    check(r.returncode == 0, f"gen: {r.stderr}")
    out = os.path.join(tmp, "out")
    os.mkdir(out)
    r = run(["convert", "export-beats", rec, out])
    check(r.returncode == 0, f"export-beats: {r.stderr}")
    base = os.path.join(out, "Ivan_Petrov_05.03.2024_10_20_30")
    check(sorted(os.listdir(out)) == [os.path.basename(base) + e for e in (".imp", ".nn", ".rr")],
          f"files {sorted(os.listdir(out))}")
    nn = open(base + ".nn", "rb").read().decode("cp1251").split("\r\n")
    check(nn[:4] == ["05.03.2024", "10:20:30", "Ivan Petrov", "мужской"] and nn[5] == "" and nn[-1] == "",
          f".nn head {nn[:6]}")
    intervals = [int(v) for v in nn[6:-1]]
    # The generator leaves every 37th beat unclassified: its neighbours are 1600 ms apart.
    check(set(intervals) <= {800, 1600} and intervals.count(800) > 0, f".nn intervals {sorted(set(intervals))}")
    imp = open(base + ".imp", "rb").read()
    lines = imp.decode("cp866").split("\r\n")
    check(len(lines) == 15 and lines[-1] == "" and lines[0] == "Фамилия:              Ivan Petrov",
          f".imp {lines[:2]}")
    check(lines[13] == "Частота дискретизации:250 Гц", f".imp line 14 {lines[13]!r}")
    rr = open(base + ".rr", "rb").read()
    values = struct.unpack("<%dh" % ((len(rr) - 18) // 2), rr[18:])
    check(len(rr) == 18 + 2 * len(values) and set(values) <= {800, 1600}, f".rr {len(rr)} bytes {set(values)}")

    # Another date format names the files after it.
    other = os.path.join(tmp, "other")
    os.mkdir(other)
    r = run(["convert", "export-beats", rec, other, "--date-format", "yyyy-mm-dd"])
    check(r.returncode == 0 and os.path.exists(os.path.join(other, "Ivan_Petrov_2024-03-05_10_20_30.nn")),
          f"--date-format: {r.stderr} {os.listdir(other)}")

    edf = os.path.join(tmp, "ivan.edf")
    r = run(["convert", "edf", rec, edf, "--from", "10", "--seconds", "100"])
    check(r.returncode == 0, f"convert edf: {r.stderr}")
    head = open(edf, "rb").read(256).decode("ascii")
    check(head.startswith("0       X M 12-APR-1975 Ivan_Petrov"), f"edf patient {head[:40]!r}")
    check(head[168:184] == "05.03.2410.20.40" and head[192:197] == "EDF+C", f"edf start {head[168:200]!r}")
    # 100 s in records of 19 s: five whole and one padded.
    check(head[236:244].strip() == "6" and head[244:252].strip() == "19", f"edf records {head[236:252]!r}")

    for args, name in [(["convert", "export-beats", os.path.join(tmp, "none.kvf"), out], "none.kvf"),
                       (["convert", "export-beats", rec, os.path.join(tmp, "nofolder")], "nofolder"),
                       (["convert", "edf", rec, os.path.join(tmp, "nofolder", "x.edf")], "nofolder"),
                       (["convert", "edf", rec, edf + "2", "--from", "130"], "--from")]:
        r = run(args)
        check(r.returncode != 0 and name in r.stderr and "Sanitizer" not in r.stderr,
              f"vltool {' '.join(args)}: exit {r.returncode} {r.stderr!r}")
    check(not os.path.exists(edf + "2"), "a refused export left a file")
    check(sorted(os.listdir(tmp)) == ["ivan.edf", "ivan.kvf", "other", "out"],
          f"stray files {sorted(os.listdir(tmp))}")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
