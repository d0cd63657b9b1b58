#!/usr/bin/python3
"""`vltool dump --via-lib` against `vltool dump`: the recording library reads what the record file
reads (header up to the documented differences, channels, beats, quality, battery; buttons in
milliseconds); a 2,000-character conclusion set through the library round-trips; setting the same
flip twice leaves the file's bytes, size and modification time alone."""

import json
import os
import shutil
import subprocess
import sys
import tempfile

VLTOOL = sys.argv[1]
# Values the library's header record does not carry, and what --via-lib prints for them.
DOCUMENTED = {"data_channel_count", "reconstruction_method", "resp_enable", "start_record_time_valid"}
failures = []


def run(*args):
    r = subprocess.run([VLTOOL, *args], capture_output=True, text=True, encoding="utf-8")
    if r.returncode != 0:
        raise RuntimeError(f"vltool {' '.join(args)} failed: {r.stderr}")
    return r.stdout


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def header(path, *via):
    return json.loads(run("dump", path, "--header", *via))


def compare_reads(path, label):
    rf, lib = header(path), header(path, "--via-lib")
    for key in rf:
        if key not in DOCUMENTED:
            check(rf[key] == lib[key], f"{label}: {key}: {rf[key]!r} != {lib[key]!r}")
    check(lib["data_channel_count"] == lib["ecg_channel_count"], f"{label}: data_channel_count mapping")
    check(lib["reconstruction_method"] == 0 and lib["resp_enable"] is False, f"{label}: documented fields")
    check(lib["start_record_time_valid"] == rf["start_record_time_valid"], f"{label}: start time validity")
    ecg, ecg_lib = run("dump", path, "--ecg", "all"), run("dump", path, "--ecg", "all", "--via-lib")
    check(ecg.count("channel ") == rf["ecg_channel_count"], f"{label}: ECG channel count")
    check(ecg == ecg_lib, f"{label}: ECG channels")
    for what in (["--beats"], ["--battery"], ["--quality", "0"], ["--quality", "2"],
                 ["--ecg", "0", "--from", "1000", "--count", "777"]):
        check(run("dump", path, *what) == run("dump", path, *what, "--via-lib"), f"{label}: {' '.join(what)}")
    # Button events in milliseconds from both readers.
    ms = [int(x) for x in run("dump", path, "--buttons").split()]
    ms_lib = [int(x) for x in run("dump", path, "--buttons", "--via-lib").split()]
    check(ms == ms_lib and len(ms) > 0, f"{label}: buttons {ms_lib} vs {ms}")


def main():
    tmp = tempfile.mkdtemp(prefix="vl_kvflib_dump_")
    try:
        for layout in ("bip3", "bip3-adpcm", "mono12-m1", "mono12-adpcm"):
            for index in (True, False):
                path = os.path.join(tmp, f"{layout}{'' if index else '_noidx'}.kvf")
                run("gen", "--layout", layout, "--seconds", "150", "--seed", "21", "--out", path,
                    *([] if index else ["--no-cue-index"]))
                compare_reads(path, f"{layout} index={index}")

        path = os.path.join(tmp, "bip3.kvf")
        text = "".join(f"Висновок {i}: ритм синусовий. " for i in range(200))[:1999] + "."
        run("dump", path, "--via-lib", "--set-conclusion", text)
        check(header(path)["conclusion"] == text, "conclusion read by the record file")
        check(header(path, "--via-lib")["conclusion"] == text, "conclusion read by the library")
        compare_reads(path, "after the conclusion")

        run("dump", path, "--via-lib", "--set-flip", "1")
        check(header(path)["flip"] is True, "flip set through the library")
        with open(path, "rb") as f:
            before = f.read()
        st = os.stat(path)
        os.utime(path, ns=(st.st_atime_ns - 60 * 10**9, st.st_mtime_ns - 60 * 10**9))
        aged = os.stat(path)
        for _ in range(2):
            run("dump", path, "--via-lib", "--set-flip", "1")
        after = os.stat(path)
        with open(path, "rb") as f:
            check(f.read() == before, "the same flip changed bytes")
        check(after.st_size == aged.st_size and after.st_mtime_ns == aged.st_mtime_ns,
              "the same flip changed size or modification time")

        run("dump", path, "--via-lib", "--set-patient", "Шевченко Тарас")
        check(header(path)["patient"]["name"] == "Шевченко Тарас", "patient name through the library")
        check(header(path)["flip"] is True, "flip kept by a later header write")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print(f"{len(failures)} failure(s)")
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
