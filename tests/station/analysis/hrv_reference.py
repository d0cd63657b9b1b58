#!/usr/bin/python3
"""Checks `vltool hrv` against a numpy re-implementation of the HRV processor on generated RR
series: a regular one, one with ectopic beats to correct, 2,000 intervals. The reference keeps
every value and every partial sum in single precision and takes products, divisions and the
cosine in double precision before storing them, as the processor does (in extended precision);
the results agree to a few units of the last single-precision digit.

It also checks the RR-file errors: a non-number, a zero or negative interval and too few values
give a message naming the line or the count, and no numbers.
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

VLTOOL = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.environ["VL_BINARY_DIR"], "bin", "vltool")
f32 = np.float32
failures = []


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + (" " + detail if detail else ""))
    if not ok:
        failures.append(name)


def acc(values):
    """A sum whose partial sums are stored in single precision."""
    s = f32(0)
    for v in values:
        s = f32(np.float64(s) + np.float64(v))
    return s


def statistics(rr):
    n = len(rr)
    rrm = f32(np.float64(acc(rr)) / n)
    disp = f32(np.float64(acc((np.float64(rrm) - rr.astype(np.float64)) ** 2)) / n)
    return rrm, disp, f32(np.sqrt(np.float64(disp)))


def correction(rr, nsig=3):
    rr = rr.copy()
    rrm, disp, _ = statistics(rr)
    limit = f32(nsig * np.float64(f32(np.sqrt(np.float64(disp)))))
    if abs(np.float64(rr[0]) - np.float64(rrm)) > limit:
        rr[0] = rrm
    for i in range(1, len(rr)):
        if abs(np.float64(rr[i]) - np.float64(rrm)) > limit:
            rr[i] = rr[i - 1]
    return rr


def process(rr):
    n = len(rr)
    res = {}
    d = (rr[1:].astype(np.float64) - rr[:-1]).astype(f32)
    m = f32(np.float64(acc(d)) / (n - 1))
    res["RMSSD"] = f32(np.sqrt(np.float64(acc((np.float64(m) - d.astype(np.float64)) ** 2)) / (n - 1)))
    res["pNN50"] = f32(np.count_nonzero(np.abs(d) > 50) * 100.0 / (n - 1))
    rrm, disp, sdnn = statistics(rr)
    res["RRm"], res["SDNN"] = rrm, sdnn
    lags = n // 4 if n >= 4 else 0
    c = rr.astype(np.float64) - np.float64(rrm)
    r = np.array([f32(np.float64(acc(c[: n - k - 1] * c[k + 1:])) / n) for k in range(lags)], dtype=f32)
    g = np.zeros(100, dtype=f32)
    f = f32(0)
    for i in range(100):
        f = f32(np.float64(f) + 0.005)
        w = f32(np.float64(f32(6.2831855)) * np.float64(f))
        s = acc(np.cos(np.arange(1, lags + 1, dtype=np.float64) * np.float64(w)) * r.astype(np.float64))
        g[i] = f32(abs((2 * np.float64(s) + np.float64(disp)) * 2))

    def band(a, b):
        return f32(0.005 * np.float64(acc(g[a:b + 1])))

    res["TP"], res["VLF"], res["LF"], res["HF"] = band(0, 79), band(0, 6), band(7, 29), band(30, 79)
    dd = f32(np.float64(res["TP"]) - np.float64(res["VLF"]))
    res["LFn"] = f32(100 * np.float64(res["LF"]) / np.float64(dd))
    res["HFn"] = f32(np.float64(res["HF"]) / np.float64(dd) * 100)
    res["LF_HF"] = f32(np.float64(res["LF"]) / np.float64(res["HF"]))
    return res


def resume(value, low, high):
    if np.isnan(value) or value > high:
        return "rtHigh"
    return "rtLow" if value < low else "rtNorm"


def run(args):
    return subprocess.run([VLTOOL, "hrv"] + args, capture_output=True, text=True)


def series(kind, n=2000, seed=3):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    # Respiratory and slower waves over a mean of 850 ms, with noise.
    rr = 850 + 40 * np.sin(2 * np.pi * 0.25 * t) + 25 * np.sin(2 * np.pi * 0.07 * t) + rng.normal(0, 12, n)
    if kind == "ectopic":
        for i in rng.choice(n - 1, 40, replace=False):
            rr[i], rr[i + 1] = rr[i] * 0.55, rr[i] * 1.45  # a premature beat and its pause
    return np.round(rr).astype(np.int64)


with tempfile.TemporaryDirectory() as tmp:
    for kind, corrections in [("regular", 0), ("ectopic", 1), ("ectopic", 2)]:
        rr = series(kind)
        path = os.path.join(tmp, kind + ".rr")
        with open(path, "w") as out:
            out.write("\n".join(str(v) for v in rr) + "\n")
        p = run(["--rr-file", path, "--json", "--corrections", str(corrections)])
        check("%s x%d runs" % (kind, corrections), p.returncode == 0, p.stderr.strip())
        if p.returncode != 0:
            continue
        got = json.loads(p.stdout)
        values = rr.astype(f32)
        for _ in range(corrections):
            values = correction(values)
        want = process(values)
        check("%s x%d N" % (kind, corrections), got["N"] == len(rr))
        changed = int(np.count_nonzero(values != rr.astype(f32)))
        check("%s x%d corrected_count" % (kind, corrections), got["corrected_count"] == changed,
              "%s vs %d" % (got["corrected_count"], changed))
        if kind == "ectopic":
            check("%s x%d corrects something" % (kind, corrections), changed > 0)
        for name, value in want.items():
            ok = got[name] is not None and abs(got[name] - float(value)) <= 1e-5 * max(abs(float(value)), 1e-3)
            check("%s x%d %s" % (kind, corrections, name), ok, "%r vs %r" % (got[name], float(value)))
        expected = {"Variability": resume(want["SDNN"], 10, 60), "Parasympathetic": resume(want["HF"], 300, 1000),
                    "Sympathetic": resume(want["LF_HF"], 1, 3), "Baroreflex": resume(want["LF"], 300, 2000)}
        check("%s x%d assessments" % (kind, corrections), got["assessments"] == expected,
              "%r vs %r" % (got["assessments"], expected))

    # Bad RR files: the message names the line or the count; nothing is printed on stdout.
    bad = [("word.rr", "800\n81x\n790\n", "line 2"), ("zero.rr", "800\n\n0\n790\n", "line 3"),
           ("negative.rr", "800\n-5\n", "line 2"), ("short.rr", "800\n", "has 1")]
    for name, text, needle in bad:
        path = os.path.join(tmp, name)
        with open(path, "w") as out:
            out.write(text)
        p = run(["--rr-file", path, "--json"])
        check("refuses " + name, p.returncode != 0 and needle in p.stderr and p.stdout == "",
              "rc %d, stderr %r" % (p.returncode, p.stderr.strip()))

if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all checks passed")
