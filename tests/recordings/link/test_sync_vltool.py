#!/usr/bin/env python3
"""vltool sync, link flash and link live through the fake libusb and a simulated recorder process:
three studies saved under their record ids and the flash emptied; no recorder; a recorder that is
there but cannot be opened (the reason is said); a recorder that will not delete its files (not
"done"); a firmware image in blocks; a live stream that ends with its stop request."""
import os
import re
import subprocess
import sys
import tempfile

VLTOOL, FAKEUSB, SIM = sys.argv[1:4]
failures = []


def run(env, *args, timeout=120):
    return subprocess.run([VLTOOL, *args], capture_output=True, text=True, timeout=timeout, env=env)


with tempfile.TemporaryDirectory() as tmp:
    env = dict(os.environ, HOME=tmp, XDG_DATA_HOME=f"{tmp}/data", XDG_CONFIG_HOME=f"{tmp}/config",
               VELSTRAND_REGISTRY_DIR=f"{tmp}/registry", VL_LIBUSB_PATH=FAKEUSB,
               VL_FAKEUSB_CONFIG=f"{tmp}/usb.conf", QT_QPA_PLATFORM="offscreen")
    studies = []
    for seed in (1, 2, 3):
        path = f"{tmp}/gen{seed}.kvf"
        r = run(env, "gen", "--layout", "bip3-adpcm", "--seconds", "20", "--seed", str(seed), "--no-cue-index",
                "--out", path)
        if r.returncode != 0:
            sys.exit(f"vltool gen failed: {r.stderr}")
        studies.append(path)
    transcript = f"{tmp}/transcript"
    sim_args = " ".join(["--crc0", "--transcript", transcript] + [f"--file S{i}.KVF={p}" for i, p in enumerate(studies)])

    def plug(args, fail=None):
        with open(f"{tmp}/usb.conf", "w") as conf:
            conf.write(f"sim\t{SIM}\n")
            if args is not None:
                conf.write(f"device\t001\t002\t1915\t520F\tVL-3 Holter\t{args}\n")
            if fail:
                conf.write(f"fail\t001/002\t{fail}\n")

    # Three studies: three files named by record id, the recorder emptied.
    plug(sim_args)
    target = f"{tmp}/archive"
    r = run(env, "sync", "--data", f"{tmp}/station", "--target", target)
    names = sorted(os.listdir(target)) if os.path.isdir(target) else []
    if r.returncode != 0 or "end 0 3" not in r.stdout or len(names) != 3 or \
            not all(re.fullmatch(r"\d+\.kvf", n) for n in names):
        failures.append(f"sync: exit {r.returncode}, files {names}, stdout {r.stdout!r}, stderr {r.stderr!r}")
    requests = open(transcript).read().split("\n") if os.path.exists(transcript) else []
    if "1A 5A" not in requests:
        failures.append(f"sync: the recorder's files were not deleted: {requests[-5:]}")
    if "archive: 3 records" not in r.stdout:
        failures.append(f"sync: the archive did not take the studies: {r.stdout!r}")

    # No recorder on the bus.
    plug(None)
    r = run(env, "sync", "--data", f"{tmp}/station", "--target", target)
    if r.returncode != 1 or "end 1 0" not in r.stdout or "No recorder found" not in r.stderr:
        failures.append(f"sync without recorder: exit {r.returncode}, stdout {r.stdout!r}, stderr {r.stderr!r}")

    # A recorder that is there but cannot be opened: the reason, not "no recorder".
    for fail, reason in (("claim", "usb_claim_interface error -16 (Device or resource busy)"),
                         ("open", "usb_open error: fakeusb: Permission denied")):
        plug(sim_args, fail)
        r = run(env, "sync", "--data", f"{tmp}/station", "--target", f"{tmp}/other")
        if r.returncode != 1 or "end 1 0" not in r.stdout or \
                f"(001/002) could not be opened: {reason}" not in r.stderr:
            failures.append(f"sync, {fail} fails: exit {r.returncode}, stdout {r.stdout!r}, stderr {r.stderr!r}")

    # A recorder that refuses to delete its files: every study saved, but not "done".
    plug(sim_args + " --delete-result 07")
    r = run(env, "sync", "--data", f"{tmp}/refused", "--target", f"{tmp}/refused/archive")
    names = sorted(os.listdir(f"{tmp}/refused/archive")) if os.path.isdir(f"{tmp}/refused/archive") else []
    if r.returncode != 1 or "end 5 3" not in r.stdout or len(names) != 3 or \
            "the recorder keeps its files: The recorder did not delete its studies" not in r.stderr:
        failures.append(f"sync, delete refused: exit {r.returncode}, files {names}, stdout {r.stdout!r}, "
                        f"stderr {r.stderr!r}")

    # A firmware image of 2,500 bytes goes as 1024, 1024 and 452.
    plug(f"--crc0 --transcript {transcript}")
    open(transcript, "w").close()
    with open(f"{tmp}/fw.bin", "wb") as fw:
        fw.write(bytes(i * 7 % 256 for i in range(2500)))
    r = run(env, "link", "flash", f"{tmp}/fw.bin")
    requests = open(transcript).read().split("\n")
    blocks = [q for q in requests if q.startswith("AC ")]
    if r.returncode != 0 or "Firmware sent: 2500 bytes" not in r.stdout or \
            blocks != ["AC 0 1024", "AC 1024 1024", "AC 2048 452"]:
        failures.append(f"link flash: exit {r.returncode}, blocks {blocks}, stdout {r.stdout!r}, stderr {r.stderr!r}")

    # A live stream for a second: increasing samples, then its stop request.
    open(transcript, "w").close()
    r = run(env, "link", "live", "--seconds", "1")
    samples = [int(m) for m in re.findall(r"^sample (\d+) ", r.stdout, re.M)]
    requests = [q for q in open(transcript).read().split("\n") if q]
    if r.returncode != 0 or len(samples) < 2 or samples != sorted(samples) or requests[-1:] != ["B1 STOP"]:
        failures.append(f"link live: exit {r.returncode}, samples {samples[:5]}, last {requests[-2:]}, "
                        f"stderr {r.stderr!r}")

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
