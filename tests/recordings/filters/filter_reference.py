#!/usr/bin/python3
"""Checks the ECG filters of `vltool filter` against numpy/scipy references.

The tool primes each chain with zeros before the first sample and holds the last sample after
the end, and lines every output up with its source sample; the references model the same.
"""
import os
import subprocess
import sys

import numpy as np
from scipy.signal import lfilter

# The tool to check: the first argument (CTest passes the one it built).
VLTOOL = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.environ["VL_BINARY_DIR"], "bin", "vltool")
FS = 250
failures = []


def run(chain, samples, fs=FS):
    text = "\n".join(str(int(v)) for v in samples) + "\n"
    out = subprocess.run([VLTOOL, "filter", "--fs", str(fs), "--chain", chain], input=text.encode(),
                         capture_output=True, check=True).stdout.decode()
    return np.array([int(v) for v in out.split()], dtype=np.int64)


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + (" " + detail if detail else ""))
    if not ok:
        failures.append(name)


def padded(x, before, after):
    """Zeros before the recording, the last sample held after it."""
    return np.concatenate([np.zeros(before, dtype=np.int64), x, np.full(after, x[-1], dtype=np.int64)])


def trunc_div(a, b):
    return np.sign(a) * (np.abs(a) // b)


def synthetic(n, seed, offset=1500):
    rng = np.random.default_rng(seed)
    t = np.arange(n) / FS
    v = offset + 300 * np.sin(2 * np.pi * 0.3 * t) + 80 * np.sin(2 * np.pi * 50 * t) + rng.normal(0, 20, n)
    v += 1200 * np.where(np.mod(t, 0.8) < 0.04, np.sin(np.pi * np.mod(t, 0.8) / 0.04), 0)
    return np.round(v).astype(np.int64)


TAPS = np.array([-1, -1, 0, 2, 5, 7, 8, 7, 5, 2, 0, -1, -1], dtype=np.int64)


def ref_lowpass(x):
    p = padded(x, 6, 6)
    acc = np.zeros(len(x), dtype=np.int64)
    for i, c in enumerate(TAPS):
        acc += c * p[i:i + len(x)]
    return trunc_div(acc, 32)


def ref_moving_mean(x, w):
    h = w // 2
    p = padded(x, h, w)
    c = np.concatenate([[0], np.cumsum(p)])
    sums = c[w:w + len(x)] - c[0:len(x)]  # window x[s - h : s - h + w]
    return x - trunc_div(sums, w)


B_NOTCH = np.array([1 - 28 / 256, -141 / 256, 228 / 256])
A_NOTCH = np.array([1, -141 / 256, 200 / 256])


def ref_notch(x):
    return lfilter(B_NOTCH, A_NOTCH, lfilter(B_NOTCH, A_NOTCH, x.astype(float)))


T_BASELINE = float(np.float32(0.999))


def ref_baseline(x):
    return np.round(lfilter([1.0, -1.0], [1.0, -T_BASELINE], x.astype(float)))


for seed in (1, 2, 3):
    x = synthetic(20000, seed)
    lp = run("lp", x)
    check(f"low-pass equals numpy exactly (seed {seed})", len(lp) == len(x) and np.array_equal(lp, ref_lowpass(x)))

    mm = run("mmean", x)
    check(f"moving mean equals numpy exactly (seed {seed})",
          len(mm) == len(x) and np.array_equal(mm, ref_moving_mean(x, 2 * FS)))

    notch = run("notch", x)
    worst = np.max(np.abs(notch - ref_notch(x)))
    check(f"notch within 4 of lfilter (seed {seed})", worst <= 4, f"worst {worst:.2f}")

    base = run("ads", x)
    worst = np.max(np.abs(base - ref_baseline(x)))
    check(f"baseline within 1 of lfilter, aligned (seed {seed})", worst <= 1, f"worst {worst:.2f}")

# Another width (another sampling rate) lines up exactly too.
x = synthetic(3000, 7)
mm = run("mmean", x, fs=101)
check("moving mean width 202", np.array_equal(mm, ref_moving_mean(x, 202)))

# Through the notch: 50 Hz vanishes, 10 Hz stays.
n = np.arange(5000)
settle = 400
sine50 = np.round(1000 * np.sin(2 * np.pi * 50 * n / FS)).astype(np.int64)
out50 = run("notch", sine50)[settle:]
check("50 Hz sine suppressed to within 2", np.max(np.abs(out50)) <= 2, f"peak {np.max(np.abs(out50))}")
sine10 = np.round(1000 * np.sin(2 * np.pi * 10 * n / FS)).astype(np.int64)
out10 = run("notch", sine10)[settle:]
check("10 Hz sine keeps at least 990", np.max(np.abs(out10)) >= 990, f"peak {np.max(np.abs(out10))}")

# Missing samples come out where they went in.
x = synthetic(4000, 9)
x[[0, 100, 2000, 2001, 2002, 3999]] = 32767
for chain in ("none", "notch", "lp", "ads", "notch,lp,ads", "mmean"):
    out = run(chain, x)
    check(f"gaps in place through {chain}", np.array_equal(out == 32767, x == 32767))

sys.exit(1 if failures else 0)
