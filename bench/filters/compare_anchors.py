#!/usr/bin/python3
"""Runs the numerical anchors (scipy sosfilt, numpy convolve, scipy lfilter) and bench_filters
in one run and prints each filter's ratio to its anchor and to a plain C loop of its own
arithmetic (built with the project's flags, in bench_filters; goal at least 1), the chain's rate and the screen-request
ratios (cold requests also against an unfiltered request from a record file opened anew, nothing
decoded yet). With --cpu both run on that one core, so the side-by-side request has no helpers
to run on.

Usage: compare_anchors.py path/to/bench_filters [--cpu N]
Build bench_filters in a Release tree first.
"""

import argparse
import json
import os
import subprocess
import sys
import time

import numpy as np
from scipy import signal

SAMPLES = 1 << 20


def rate(function, samples=SAMPLES, min_time=1.0):
    """Samples per second of function(), the best of several timed rounds, in processor time (as
    bench_filters counts its rates), so a busy machine slows neither side's figure."""
    function()  # warm
    best = float("inf")
    spent = 0.0
    while spent < min_time:
        start = time.process_time()
        function()
        elapsed = time.process_time() - start
        best = min(best, elapsed) if elapsed > 0 else best
        spent += max(elapsed, 1e-3)
    return samples / best


def anchors():
    rng = np.random.default_rng(1)
    x = (1000 + 400 * np.sin(np.arange(SAMPLES) * 0.05) + rng.normal(0, 30, SAMPLES)).astype(np.float64)
    # The two-section 50 Hz notch at 250 Hz as second-order sections.
    notch_b, notch_a = signal.iirnotch(50.0, 30.0, fs=250.0)
    sos = np.vstack([np.concatenate([notch_b, notch_a])] * 2)
    taps = np.array([-1, -1, 0, 2, 5, 7, 8, 7, 5, 2, 0, -1, -1], dtype=np.float64) / 32.0
    b, a = [1.0, -1.0], [1.0, -0.999]  # the first-order high-pass
    return {
        "notch": rate(lambda: signal.sosfilt(sos, x)),
        "low-pass": rate(lambda: np.convolve(x, taps, mode="same")),
        "baseline": rate(lambda: signal.lfilter(b, a, x)),
    }


def bench(path, cpu):
    command = [path, "--benchmark_format=json", "--benchmark_min_time=0.5"]
    if cpu is not None:
        command = ["taskset", "-c", str(cpu)] + command
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    results = {}
    for b in json.loads(out)["benchmarks"]:
        results[b["name"]] = b
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bench_filters")
    parser.add_argument("--cpu", type=int, default=None, help="pin both to this core")
    args = parser.parse_args()
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})
    anchor = anchors()
    results = bench(args.bench_filters, args.cpu)

    def items(name):
        return results[name]["items_per_second"]

    def cpu_time(name):
        return results[name]["cpu_time"]

    print("%-34s %12s %12s %8s" % ("filter (block path)", "ours M/s", "anchor M/s", "ratio"))
    for ours, anchor_name, label in [("RunBlock/Notch/4096", "notch", "notch vs sosfilt"),
                                     ("RunBlock/LowPass/4096", "low-pass", "low-pass vs convolve"),
                                     ("RunBlock/Baseline/4096", "baseline", "baseline vs lfilter")]:
        print("%-34s %12.1f %12.1f %8.2f" % (label, items(ours) / 1e6, anchor[anchor_name] / 1e6,
                                             items(ours) / anchor[anchor_name]))
    print()
    print("%-34s %12s %12s %8s" % ("filter (block path), one channel", "ours M/s", "plain C M/s", "ratio"))
    for ours, plain, label in [("RunBlock/Notch/4096", "RunPlainNotch/4096", "notch vs plain C loop"),
                               ("RunBlock/LowPass/4096", "RunPlainLowPass/4096/0", "low-pass vs plain C, no gap look"),
                               ("RunBlock/LowPass/4096", "RunPlainLowPass/4096/1", "low-pass vs plain C, gap look")]:
        print("%-34s %12.1f %12.1f %8.2f" % (label, items(ours) / 1e6, items(plain) / 1e6, items(ours) / items(plain)))
    print()
    print("%-34s %12.1f %12s %8s" % ("three filters chained", items("RunBlock/WholeChain/4096") / 1e6, "goal 40", ""))
    print("%-34s %12s %12s %8s" % ("per sample (Add)", "M/s", "", ""))
    for name in ["Notch", "LowPass", "Baseline", "WholeChain"]:
        print("%-34s %12.1f" % ("  " + name, items("RunAdd/" + name) / 1e6))
    print()
    # The side-by-side request runs on several threads: its wall time is what a user waits.
    def request_time(mode, source):
        name = "ScreenRequest/%s/%s" % (mode, source)
        if mode in ("FilteredColdTogether", "FilteredScrollTogether"):
            name += "/real_time"
            return results[name]["real_time"]
        return cpu_time(name)

    for source, label, modes in [
            ("0", "record file (reader kept)", ["FilteredWarm", "FilteredScroll", "FilteredCold", "FilteredColdTogether"]),
            ("1", "memory", ["FilteredWarm", "FilteredScroll", "FilteredCold", "FilteredColdTogether"]),
            ("2", "record file opened anew", ["FilteredCold", "FilteredColdTogether", "ColdSpanUnfiltered"])]:
        unfiltered = request_time("Unfiltered", source)
        print("10 s x 12 channels from %s: unfiltered %.3f ms" % (label, unfiltered / 1e6))
        for mode in modes:
            t = request_time(mode, source)
            print("  %-22s %9.3f ms  %8.1f x unfiltered" % (mode, t / 1e6, t / unfiltered))
        if source != "2":
            # A scroll asks a new screen each time: its anchor is the unfiltered scroll.
            plain = request_time("UnfilteredScroll", source)
            print("  scroll by one screen: unfiltered %.3f ms" % (plain / 1e6))
            for mode in ["FilteredScroll", "FilteredScrollTogether"]:
                t = request_time(mode, source)
                print("  %-22s %9.3f ms  %8.1f x unfiltered scroll" % (mode, t / 1e6, t / plain))
    return 0


if __name__ == "__main__":
    sys.exit(main())
