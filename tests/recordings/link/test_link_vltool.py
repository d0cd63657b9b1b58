#!/usr/bin/env python3
"""vltool link frame and link parse as a developer types them: the golden request frame, a parse
of garbage, an event and an answer, and clear refusals of bad hex."""
import subprocess
import sys

VLTOOL = sys.argv[1]
failures = []


def run(*args):
    return subprocess.run([VLTOOL, *args], capture_output=True, text=True, timeout=60)


def expect(args, stdout):
    r = run(*args)
    if r.returncode != 0 or r.stdout != stdout:
        failures.append(f"vltool {' '.join(args)}: exit {r.returncode}, stdout {r.stdout!r}, stderr {r.stderr!r}, "
                        f"wanted {stdout!r}")


def refused(args, text):
    r = run(*args)
    if r.returncode == 0 or text not in r.stderr or r.stdout:
        failures.append(f"vltool {' '.join(args)}: exit {r.returncode}, stderr {r.stderr!r}, wanted {text!r}")


expect(["link", "frame", "1A", "69", "00"], "10 01 0E 00 07 2A 50 1A 69 00 C5 83 33 10\n")
expect(["link", "frame", "0x1A", "6900", "--crc0"], "10 01 0E 00 07 2A 50 1A 69 00 00 00 00 00\n")

event = run("link", "frame", "A8", "02", "--crc0").stdout.strip()
answer = run("link", "frame", "A6", "10 0E 55 01", "--crc0").stdout.strip()
expect(["link", "parse", "01 02 03", event, answer, "10 01", "--crc0"],
       "nrvWarningSeekHead: WarningSeekHead count3\n"
       "frame 1: 13 bytes, payload 2 bytes\ntype 0xA8 event\nevent type: 2\n"
       "frame 2: 16 bytes, payload 5 bytes\ntype 0xA6 battery\nvoltage: 3600\ncharged: 85\nstatus: 1\n"
       "2 bytes left without a whole frame\n")
# The same bytes with the CRC switched on: both frames fail their CRC.
r = run("link", "parse", event)
if r.returncode != 0 or "nrvErrorCrc (abort): DoExecRecvPacked ErrorCRC" not in r.stdout or "no frame" not in r.stdout:
    failures.append(f"parse with CRC on: {r.stdout!r} {r.stderr!r}")

refused(["link", "frame"], "usage")
refused(["link", "frame", "1A2B"], "TYPE")
refused(["link", "frame", "1A", "zz"], "BYTES: 'zz' is not hexadecimal")
refused(["link", "frame", "1A", "123"], "odd number")
refused(["link", "frame", "1A", "00" * 65524], "longer than")
refused(["link", "parse"], "usage")
refused(["link", "parse", "10 01 0G"], "HEX")
refused(["link", "parse", "AA", "--crc"], "--crc")

if failures:
    sys.exit("\n".join(failures))
