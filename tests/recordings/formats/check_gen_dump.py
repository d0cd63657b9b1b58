#!/usr/bin/python3
"""Round trip of every generator layout through `vltool dump`: the values dump reads must equal
the manifest exactly (the ECG through its digest), with and without a cue index; a gap reads as
the missing value on every lead with an undisturbed signal on both sides; index building and
header updates keep the data blocks byte for byte."""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

VLTOOL = sys.argv[1]
LAYOUTS = ["bip3", "bip3-adpcm", "mono12-m1", "mono12-adpcm"]
failures = []


def run(*args):
    r = subprocess.run([VLTOOL, *args], capture_output=True, text=True, encoding="utf-8")
    if r.returncode != 0:
        raise RuntimeError(f"vltool {' '.join(args)} failed: {r.stderr}")
    return r.stdout


def ints(text):
    return [int(x) for x in text.split()]


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def digest(values):
    """The manifest's ECG digest: 64-bit FNV-1a over the samples as 16-bit little-endian values."""
    h = 0xCBF29CE484222325
    for byte in struct.pack(f"<{len(values)}h", *values):
        h = ((h ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return f"{h:016x}"


def expected_quality(m, ch):
    # One quality frame per second.
    q = [0] * m["seconds"]
    for span in m["quality_spans"]:
        if ch in span["channels"]:
            first, end = span["seconds"]
            for s in range(first, end):
                q[s] = span["value"]
    return q


def expected_battery(m):
    values = []
    for first, end, value in m["battery"]:
        check(first == len(values), "battery runs are contiguous")
        values += [value] * (end - first)
    return values


MISSING = 32767


def check_gaps(channels, m, label):
    """Every lead reads the missing value over a gap and an ordinary signal (a few millivolts at
    200 units per millivolt) in the second on either side: no ramp into the gap, no ringing after."""
    check(m["gaps"], f"{label}: the recording has no gap to look at")
    for gap in m["gaps"]:
        for ch, values in enumerate(channels):
            inside = values[gap["from"]:gap["to"]]
            check(inside == [MISSING] * (gap["to"] - gap["from"]), f"{label}: channel {ch} inside the gap {gap}")
            around = values[max(0, gap["from"] - 250):gap["from"]] + values[gap["to"]:gap["to"] + 250]
            check(all(abs(v) < 1000 for v in around), f"{label}: channel {ch} beside the gap {gap}: {max(around, key=abs)}")


def check_reads(path, m, label):
    header = json.loads(run("dump", path, "--header"))
    check(header == m["header"], f"{label}: header differs: {header} != {m['header']}")
    channels = [ints(part)[1:] for part in run("dump", path, "--ecg", "all").split("channel ")[1:]]
    check(len(channels) == len(m["ecg_fnv1a64"]), f"{label}: {len(channels)} ECG channels, not {len(m['ecg_fnv1a64'])}")
    for ch, want in enumerate(m["ecg_fnv1a64"]):
        got = digest(channels[ch]) if ch < len(channels) else None
        check(got == want, f"{label}: ECG channel {ch} differs")
    check_gaps(channels, m, label)
    beats = [[int(a), int(b)] for a, b in (line.split() for line in run("dump", path, "--beats").splitlines())]
    check(beats == m["beats"], f"{label}: beats differ")
    # The manifest lists presses as time counts; readers give milliseconds.
    rate = m["header"]["sample_rate"]
    check(ints(run("dump", path, "--buttons")) == [round(t * 1000 / rate) for t in m["buttons"]],
          f"{label}: buttons differ")
    check(ints(run("dump", path, "--battery")) == expected_battery(m), f"{label}: battery differs")
    for ch in (0, 4, 8):
        check(ints(run("dump", path, "--quality", str(ch))) == expected_quality(m, ch), f"{label}: quality {ch} differs")
    n = m["header"]["ecg_length"]
    tail = ints(run("dump", path, "--ecg", "1", "--from", str(n - 10), "--count", "100"))
    check(tail == channels[1][n - 10:], f"{label}: a read past the end gives the remaining samples only")
    return channels


def data_end(path):
    # Data blocks run from 10240 while their tag id is 33.
    with open(path, "rb") as f:
        data = f.read()
    end = 10240
    while end + 10240 <= len(data) and data[end] == 38 and data[end + 1] == 33:
        end += 10240
    return data, end


with tempfile.TemporaryDirectory() as tmp:
    for layout in LAYOUTS:
        a = os.path.join(tmp, layout + ".kvf")
        b = os.path.join(tmp, layout + "-noidx.kvf")
        # A gap and, at 720 an hour, some electrode-off spans.
        common = ["--layout", layout, "--seconds", "40", "--seed", "11", "--missing", "5:6.5", "--electrode-off-rate", "720"]
        run("gen", *common, "--out", a, "--manifest", a + ".json")
        run("gen", *common, "--no-cue-index", "--out", b, "--manifest", b + ".json")
        with open(a + ".json", encoding="utf-8") as f:
            m = json.load(f)
        check(m["header"]["ecg_channel_count"] == (12 if layout.startswith("mono12") else 3), f"{layout}: channel count")
        check(len(m["quality_spans"]) > 0, f"{layout}: no electrode-off span")
        ecg = check_reads(a, m, layout)
        with open(b + ".json", encoding="utf-8") as f:
            mb = json.load(f)
        check_reads(b, mb, layout + " without index")

        # Building the index leaves every data block as it was.
        before, end = data_end(b)
        c = os.path.join(tmp, layout + "-built.kvf")
        shutil.copy(b, c)
        run("dump", c, "--build-index")
        after, _ = data_end(c)
        check(after[10240:end] == before[10240:end], f"{layout}: --build-index changed a data block")
        check_reads(c, mb, layout + " index built")

        # A patient set on a file without an index keeps its whole length.
        d = os.path.join(tmp, layout + "-patient.kvf")
        shutil.copy(b, d)
        run("dump", d, "--set-patient", "Сидоренко Петро", "--set-conclusion", "Без змін")
        h = json.loads(run("dump", d, "--header"))
        check(h["patient"]["name"] == "Сидоренко Петро", f"{layout}: patient not set")
        check(h["conclusion"] == "Без змін", f"{layout}: conclusion not set")
        check(h["ecg_length"] == m["header"]["ecg_length"], f"{layout}: length lost by the update")
        check(ints(run("dump", d, "--ecg", "0")) == ecg[0], f"{layout}: ECG changed by the update")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("all layouts round-trip")
