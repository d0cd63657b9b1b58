#!/usr/bin/python3
"""`vltool convert hds` and `vltool dump-hds` over a generated recording: the download converter
writes an .hds whose samples are the recording's (missing samples as 0) and an .hde with one row
per second; the converter of finished files refuses a recorder serial number that is not a number
and leaves no file; a file that is neither kind is refused by name."""

import json
import os
import subprocess
import sys
import tempfile

VLTOOL = sys.argv[1]
failures = []


def run(*args, ok=True):
    r = subprocess.run([VLTOOL, *args], capture_output=True, text=True, encoding="utf-8")
    if ok and r.returncode != 0:
        raise RuntimeError(f"vltool {' '.join(args)} failed: {r.stderr}")
    return r


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


with tempfile.TemporaryDirectory() as d:
    rec = os.path.join(d, "g.kvf")
    run("gen", "--layout", "bip3", "--seconds", "8", "--out", rec, "--manifest", rec + ".json")
    manifest = json.load(open(rec + ".json", encoding="utf-8"))
    hds = os.path.join(d, "out", "g.hds")
    run("convert", "hds", rec, hds, "--stream")
    h = json.loads(run("dump-hds", hds, "--from", "0", "--len", "40").stdout)
    check(h["kind"] == "hds" and h["version"] == 514, f"kind and version: {h['kind']} {h['version']}")
    check(h["channels"] == 3 and h["meas_freq"] == 250 and h["precision"] == 16, "channels, rate, precision")
    check(h["blocks"] == 8 * 250 // 8 and h["trailing_bytes"] == 0, f"blocks {h['blocks']}")
    check(h["name"] == manifest["header"]["patient"]["name"], "patient name")
    for ch in range(3):
        read = [int(v) for v in run("dump", rec, "--ecg", str(ch), "--count", "40").stdout.split()]
        want = [0 if v == 32767 else v for v in read]
        check(h["samples"][ch] == want, f"samples of channel {ch}")
    q = json.loads(run("dump-hds", os.path.join(d, "out", "g.hde")).stdout)
    check(q["kind"] == "hde" and q["type"] == 39 and q["bipolar"] and q["segments"] == [[0, 8]], f"hde {q}")
    check(sorted(os.listdir(os.path.join(d, "out"))) == ["g.hde", "g.hds"], "only the finished files are left")

    # The file converter takes a recording as the generator writes it, serial number and all.
    whole = os.path.join(d, "whole.hds")
    run("convert", "hds", rec, whole)
    w = json.loads(run("dump-hds", whole, "--from", "0", "--len", "40").stdout)
    serial = manifest["header"]["recorder_serial_no"]
    check(serial.isdigit() and w["serial"] == int(serial), f"serial {serial!r} stored as {w.get('serial')}")
    check(w["samples"] == h["samples"], "the file and stream converters pack the same samples")

    # A serial number that is not a number is refused by the file converter.
    odd = os.path.join(d, "odd.kvf")
    data = open(rec, "rb").read()
    at = data.index(serial.encode("ascii"), 0, 10240)
    with open(odd, "wb") as f:
        f.write(data[:at] + b"SN-1" + b"\0" * (len(serial) - 4) + data[at + len(serial):])
    r = run("convert", "hds", odd, os.path.join(d, "refused.hds"), ok=False)
    check(r.returncode == 1 and "serial number \"SN-1\" is not a number" in r.stderr, f"serial refused: {r.stderr}")
    check(not any(n.startswith("refused") for n in os.listdir(d)), "a refused conversion leaves no file")

    r = run("dump-hds", rec, ok=False)
    check(r.returncode == 1 and "neither an HDS" in r.stderr, f"foreign file: {r.stderr}")

sys.exit(1 if failures else 0)
