#!/usr/bin/python3
"""Round trip of every generator layout through `vltool dump`: the values dump reads must equal
the manifest exactly, with and without a cue index; index building and header updates keep the
data blocks byte for byte."""

import json
import os
import shutil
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


def expected_quality(m, ch):
    n = m["header"]["ecg_length"]
    q = [0] * n
    for span in m["quality_spans"]:
        if ch in span["channels"]:
            for k in range(span["from"], span["to"]):
                q[k] = span["value"]
    return q


def check_reads(path, m, label):
    header = json.loads(run("dump", path, "--header"))
    check(header == m["header"], f"{label}: header differs: {header} != {m['header']}")
    channels = [ints(part) for part in run("dump", path, "--ecg", "all").split("channel ")[1:]]
    check(len(channels) == len(m["ecg"]), f"{label}: {len(channels)} ECG channels, not {len(m['ecg'])}")
    for ch, values in enumerate(m["ecg"]):
        got = channels[ch][1:] if ch < len(channels) else None
        check(got == values, f"{label}: ECG channel {ch} differs")
    beats = [[int(a), int(b)] for a, b in (line.split() for line in run("dump", path, "--beats").splitlines())]
    check(beats == m["beats"], f"{label}: beats differ")
    # The manifest lists presses as time counts; readers give milliseconds.
    rate = m["header"]["sample_rate"]
    check(ints(run("dump", path, "--buttons")) == [round(t * 1000 / rate) for t in m["buttons"]],
          f"{label}: buttons differ")
    check(ints(run("dump", path, "--battery")) == m["battery"], f"{label}: battery differs")
    for ch in (0, 4, 8):
        check(ints(run("dump", path, "--quality", str(ch))) == expected_quality(m, ch), f"{label}: quality {ch} differs")
    n = m["header"]["ecg_length"]
    tail = ints(run("dump", path, "--ecg", "1", "--from", str(n - 10), "--count", "100"))
    check(tail == m["ecg"][1][n - 10:], f"{label}: a read past the end gives the remaining samples only")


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
        run("gen", "--layout", layout, "--seconds", "40", "--seed", "11", "--missing", "5:6.5", "--out", a)
        run("gen", "--layout", layout, "--seconds", "40", "--seed", "11", "--missing", "5:6.5", "--no-cue-index", "--out", b)
        with open(a + ".json", encoding="utf-8") as f:
            m = json.load(f)
        check(m["header"]["ecg_channel_count"] == (12 if layout.startswith("mono12") else 3), f"{layout}: channel count")
        check_reads(a, m, layout)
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
        check(ints(run("dump", d, "--ecg", "0")) == m["ecg"][0], f"{layout}: ECG changed by the update")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("all layouts round-trip")
