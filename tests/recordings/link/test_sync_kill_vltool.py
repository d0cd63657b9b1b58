#!/usr/bin/env python3
"""vltool sync cut off at any moment, over many rounds: a simulated recorder (through the fake
libusb) holds studies with and without a patient; each round synchronises into a fresh folder with
--patient, killing vltool (SIGKILL) once or twice, each time a moment after a given line of its
output (the kills go through every line a run prints), then runs once more without a kill. After
every run, killed or not:
  - every study file the archive would list names a patient (its own, or the one given);
  - no study is in the folder twice (no "_2" copy, no second file of the same data blocks);
  - a recorder that was emptied had every study saved.
After the last run every study is in the folder exactly once and the archive lists them all, also
when the recorder had been emptied by a run killed before it could import them.

Usage: test_sync_kill_vltool.py VLTOOL LIBFAKEUSB RECORDER_SIM [--rounds N] [--seed S]"""
import argparse
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

p = argparse.ArgumentParser()
p.add_argument("vltool")
p.add_argument("fakeusb")
p.add_argument("sim")
p.add_argument("--rounds", type=int, default=5)
p.add_argument("--seed", type=int, default=20241)
a = p.parse_args()
rng = random.Random(a.seed)
HEADER = 10240  # the header area; the data blocks follow
PATIENT = "Kovalenko Zed"
failures = []


def fail(text):
    failures.append(text)
    print("FAIL:", text, flush=True)


with tempfile.TemporaryDirectory() as tmp:
    env = dict(os.environ, HOME=tmp, XDG_DATA_HOME=f"{tmp}/data", XDG_CONFIG_HOME=f"{tmp}/config",
               VELSTRAND_REGISTRY_DIR=f"{tmp}/registry", VL_LIBUSB_PATH=a.fakeusb,
               VL_FAKEUSB_CONFIG=f"{tmp}/usb.conf", QT_QPA_PLATFORM="offscreen")
    # Two studies name no patient (the first and the third), two name their own.
    studies = []
    for seed, name in ((1, ""), (2, "Bondar Hanna"), (3, ""), (4, "Melnyk Petro")):
        path = f"{tmp}/gen{seed}.kvf"
        r = subprocess.run([a.vltool, "gen", "--layout", "bip3-adpcm", "--seconds", "20", "--seed", str(seed),
                            "--no-cue-index", "--name", name, "--out", path], capture_output=True, text=True, env=env)
        if r.returncode != 0:
            sys.exit(f"vltool gen failed: {r.stderr}")
        data = open(path, "rb").read()
        studies.append({"file": f"S{seed}.KVF", "path": path, "data": data[HEADER:], "name": name or PATIENT})

    def plug(transcript, on_flash):
        files = " ".join(f"--file {s['file']}={s['path']}" for s in on_flash)
        with open(f"{tmp}/usb.conf", "w") as conf:
            conf.write(f"sim\t{a.sim}\n")
            conf.write(f"device\t001\t002\t1915\t520F\tVL-3 Holter\t--crc0 --transcript {transcript} {files}\n")

    def check_folder(target, emptied, where):
        """The folder as the archive would list it: returns how many files hold each study."""
        held = [0] * len(studies)
        names = sorted(os.listdir(target)) if os.path.isdir(target) else []
        for n in names:
            if n.startswith(".") or not n.endswith(".kvf"):
                continue
            if "_" in n:
                fail(f"{where}: a second copy {n}")
            content = open(os.path.join(target, n), "rb").read()
            match = [i for i, s in enumerate(studies) if content[HEADER:HEADER + len(s["data"])] == s["data"]]
            if len(match) != 1:
                fail(f"{where}: {n} holds no study of the recorder")
                continue
            s = studies[match[0]]
            held[match[0]] += 1
            if content[:HEADER].find(s["name"].encode("utf-16-le")) < 0:
                fail(f"{where}: {n} ({s['file']}) does not name its patient {s['name']!r}")
        for i, count in enumerate(held):
            if count > 1:
                fail(f"{where}: {studies[i]['file']} is in the folder {count} times")
            if emptied and count != 1:
                fail(f"{where}: the recorder was emptied, but {studies[i]['file']} was not saved")
        return held, names

    lines_seen = []  # how far the killed runs got, for the log
    # A run prints a line when it connects, lists, and at each percent of its downloads, and the
    # rest at its end: the kills after lines 0 to 6 fall in every stage of a run.
    kill_lines = list(range(7))
    rng.shuffle(kill_lines)
    runs = 0
    started = time.monotonic()
    for round_no in range(a.rounds):
        target = f"{tmp}/round{round_no}/archive"
        data_dir = f"{tmp}/round{round_no}/station"
        transcript = f"{tmp}/round{round_no}/transcript"
        os.makedirs(os.path.dirname(target), exist_ok=True)
        on_flash = list(studies)
        emptied = False
        killed_runs = 1 + round_no % 2
        for run in range(killed_runs + 1):
            where = f"round {round_no} run {run}"
            plug(transcript, on_flash)
            open(transcript, "w").close()
            proc = subprocess.Popen([a.vltool, "sync", "--data", data_dir, "--target", target, "--patient", PATIENT],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
            runs += 1
            out = []
            if run < killed_runs:
                # Cut off a moment after the next line in turn.
                stop_after = kill_lines.pop(0) if kill_lines else rng.randint(0, 6)
                while len(out) < stop_after:
                    line = proc.stdout.readline()
                    if not line:
                        break
                    out.append(line)
                time.sleep(rng.random() * 0.03)
                proc.send_signal(signal.SIGKILL)
                lines_seen.append(len(out))
            rest, _ = proc.communicate(timeout=120)
            out.append(rest)
            output = "".join(out)
            # The recorder forgets its studies once the deletion request reaches it.
            if "1A 5A" in open(transcript).read().split("\n"):
                emptied = True
                on_flash = []
            held, names = check_folder(target, emptied, where)
            if run == killed_runs:
                if proc.returncode not in (0, 1):
                    fail(f"{where}: the last run ended with {proc.returncode}: {output!r}")
                if held != [1] * len(studies) or not emptied:
                    fail(f"{where}: after the last run the folder holds {names} (emptied: {emptied})")
                if f"archive: {len(studies)} records" not in output:
                    fail(f"{where}: the archive did not take every study: {output!r}")
                leftovers = [n for n in names if not n.endswith(".kvf")]
                if leftovers:
                    fail(f"{where}: files left behind: {leftovers}")
    print(f"{runs} runs in {a.rounds} rounds ({time.monotonic() - started:.1f} s); "
          f"killed after {sorted(lines_seen)} output lines", flush=True)

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
