#!/usr/bin/python3
"""Runs `vltool hrv --rr-file` and bench_hrv beside a numpy transcription of the same HRV
definitions (the anchor) on the same RR lists of 24,000, 48,000 and 96,000 intervals, in one run,
and prints each time, the ratio to the anchor (goal: at most 2 at 96,000) and the growth from one
size to the next. Times are processor times (a busy machine slows neither side's figure), the
anchor's BLAS on one thread as the processor runs on one.

Usage: compare_hrv.py path/to/vltool path/to/bench_hrv
Build both in a Release tree first.
"""

import os

os.environ["OPENBLAS_NUM_THREADS"] = "1"
os.environ["OMP_NUM_THREADS"] = "1"

import json  # noqa: E402
import resource  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402

f32 = np.float32
SIZES = [24000, 48000, 96000]


def process(rr):
    """Every result of the processor from the same definitions, in numpy's own way: float32
    values, numpy's sums, one dot product per lag for the autocovariance, float64 cosines."""
    n = len(rr)
    d = np.diff(rr)
    m = d.mean(dtype=f32)
    rmssd = np.sqrt(((m - d) ** 2).mean(dtype=f32))
    pnn50 = f32(np.count_nonzero(np.abs(d) > 50) * 100 / (n - 1))
    rrm = rr.mean(dtype=f32)
    disp = ((rrm - rr) ** 2).mean(dtype=f32)
    dev = rr - rrm
    lags = n // 4
    r = np.empty(lags, dtype=f32)
    for k in range(lags):
        r[k] = np.dot(dev[:n - k - 1], dev[k + 1:]) / f32(n)
    f = (np.arange(1, 101) * 0.005).astype(f32)
    w = (f32(6.2831855) * f).astype(np.float64)
    s = np.cos(np.outer(w, np.arange(1, lags + 1, dtype=np.float64))) @ r.astype(np.float64)
    g = np.abs((2 * s + disp) * 2).astype(f32)
    tp, vlf, lf, hf = (f32(0.005 * g[a:b + 1].sum(dtype=f32)) for a, b in ((0, 79), (0, 6), (7, 29), (30, 79)))
    hist = np.histogram(rr, bins=np.arange(15, 15 * 102, 15))[0] * f32(100) / n
    return rmssd, pnn50, tp, vlf, lf, hf, lf / hf, hist


def cpu_of(function):
    start = time.process_time()
    function()
    return time.process_time() - start


def child_cpu(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    vltool, bench = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([bench, "--rr-out", folder], check=True)
        out = subprocess.run([bench, "--benchmark_format=json", "--benchmark_repetitions=3",
                              "--benchmark_report_aggregates_only=true"],
                             check=True, capture_output=True, text=True).stdout
        processor = {}
        for b in json.loads(out)["benchmarks"]:
            if b.get("aggregate_name") == "median":
                processor[int(b["run_name"].split("/")[1])] = b["cpu_time"] / 1e3  # ms -> s
        rows = []
        for n in SIZES:
            path = os.path.join(folder, "rr%d.txt" % n)
            rr = np.loadtxt(path, dtype=np.int64).astype(f32)
            anchor = min(cpu_of(lambda: process(rr)) for _ in range(2))
            tool = min(child_cpu([vltool, "hrv", "--rr-file", path]) for _ in range(2))
            rows.append((n, tool, processor[n], anchor))
    print("%8s %14s %16s %14s %14s" % ("N", "vltool hrv s", "Process (bench) s", "numpy s", "vltool/numpy"))
    for n, tool, proc, anchor in rows:
        print("%8d %14.3f %16.3f %14.3f %14.2f" % (n, tool, proc, anchor, tool / anchor))
    print("growth per doubling (time ratio, 4 is quadratic):")
    for (n0, t0, p0, a0), (n1, t1, p1, a1) in zip(rows, rows[1:]):
        print("  %d -> %d: vltool hrv %.2f, Process %.2f, numpy %.2f" % (n0, n1, t1 / t0, p1 / p0, a1 / a0))
    print("goal: vltool hrv at 96,000 intervals at most 2x numpy: %s" % ("met" if rows[-1][1] <= 2 * rows[-1][3] else "NOT met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
