#!/usr/bin/env python3
"""vltool link discover, list and copy against recorders behind the fake libusb (simulator
processes), and against a missing library and one that lacks a name.

Usage: test_link_usb_vltool.py VLTOOL RECORDER_SIM LIBFAKEUSB LIBFAKEUSB_LACKING"""
import os
import subprocess
import sys
import tempfile

VLTOOL, SIM, FAKE, LACKING = sys.argv[1:5]
failures = []


def run(args, library=FAKE, config=None):
    env = dict(os.environ, VL_LIBUSB_PATH=library)
    if config:
        env["VL_FAKEUSB_CONFIG"] = config
    return subprocess.run([VLTOOL, *args], capture_output=True, text=True, timeout=120, env=env)


def check(what, ok, result):
    if not ok:
        failures.append(f"{what}: exit {result.returncode}, stdout {result.stdout!r}, stderr {result.stderr[-600:]!r}")


with tempfile.TemporaryDirectory() as tmp:
    study = os.path.join(tmp, "study.kvf")
    r = subprocess.run([VLTOOL, "gen", "--layout", "bip3", "--seconds", "60", "--seed", "3", "--no-cue-index",
                        "--out", study], capture_output=True, text=True, timeout=120)
    check("gen", r.returncode == 0, r)
    config = os.path.join(tmp, "fakeusb.conf")

    def devices(*lines):
        with open(config, "w") as f:
            f.write(f"sim\t{SIM}\n" + "".join(line + "\n" for line in lines))

    recorder = f"device\t001\t002\t1915\t520F\tVL-3 Holter\t--crc0 --file REC0001.KVF={study}"
    devices(recorder, "device\t001\t003\t046D\tC52B\tA mouse", "device\t002\t005\t1915\t520F\t\t--crc0")

    r = run(["link", "discover"], config=config)
    check("discover two recorders",
          r.returncode == 0 and r.stdout == f"libusb loaded from {FAKE}\n2 recorders\n001/002 VL-3 Holter\n002/005 Dev1\n",
          r)

    r = run(["link", "list"], config=config)
    check("list", r.returncode == 0 and r.stdout.startswith(f"REC0001.KVF {os.path.getsize(study)} ")
          and r.stdout.endswith("1 study\n"), r)
    r = run(["link", "list", "--address", "002/005"], config=config)
    check("list an empty recorder", r.returncode == 0 and r.stdout == "0 studies\n", r)

    out = os.path.join(tmp, "copy.kvf")
    r = run(["link", "copy", "REC0001.KVF", out], config=config)
    with open(study, "rb") as a:
        expected = a.read()
    copied = open(out, "rb").read() if os.path.exists(out) else b""
    check("copy byte-identical", r.returncode == 0 and copied == expected, r)
    r = run(["link", "copy", "NONE.KVF", os.path.join(tmp, "none.kvf")], config=config)
    check("copy of a study the recorder lacks",
          r.returncode == 1 and "no study NONE.KVF" in r.stderr and not os.path.exists(os.path.join(tmp, "none.kvf")), r)

    # Unplugged halfway: an error, and neither the file nor its temporary part is left.
    devices(recorder, "fail\t001/002\tunplug-after\t60000")
    cut = os.path.join(tmp, "cut.kvf")
    r = run(["link", "copy", "REC0001.KVF", cut], config=config)
    check("unplug while copying",
          r.returncode == 1 and "unplugged" in r.stderr and not os.path.exists(cut)
          and not os.path.exists(cut + ".part"), r)

    devices(recorder, "fail\t001/002\tclaim")
    r = run(["link", "list"], config=config)
    check("claim failure", r.returncode == 1 and "usb_claim_interface error -16" in r.stderr, r)

    r = run(["link", "discover"], library=os.path.join(tmp, "missing", "libusb-0.1.so.4"), config=config)
    check("missing library", r.returncode == 0 and r.stdout.startswith("libusb not loaded: ")
          and r.stdout.endswith("\n0 recorders\n"), r)
    r = run(["link", "list"], library=os.path.join(tmp, "missing", "libusb-0.1.so.4"), config=config)
    check("list without the library", r.returncode == 1 and "libusb not loaded" in r.stderr, r)
    r = run(["link", "discover"], library=LACKING, config=config)
    check("library lacking a name",
          r.returncode == 0 and r.stdout == f"libusb not loaded: {LACKING} lacks usb_resetep\n0 recorders\n", r)

    r = run(["link", "copy", "ONLY"], config=config)
    check("usage", r.returncode != 0 and "usage: vltool link copy NAME OUT" in r.stderr, r)

for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
