#!/usr/bin/env python3
"""vltool strip: the strip report of a generated recording as a PDF. The pages are A4 and carry
the scale and speed, the page label, the doctor, the clinic and the patient; without the
information block the page header opens the first page; the first sample's time and the numbers
follow the user's locale (US English and Ukrainian), the texts the chosen language; a speed off
the list and an empty duration are refused with a message naming the option, leaving no file."""
import os
import shutil
import subprocess
import sys
import tempfile

VLTOOL = sys.argv[1]
SUPP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "lsan.supp"))
os.environ.setdefault("LSAN_OPTIONS", "suppressions=" + SUPP)
failures = []


def run(*args, locale="en_US.UTF-8"):
    env = dict(os.environ, LANG=locale, LC_ALL=locale)
    return subprocess.run([VLTOOL, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120,
                          env=env)


def pdf_text(path, page):
    return subprocess.run(["pdftotext", "-f", str(page), "-l", str(page), path, "-"], stdout=subprocess.PIPE,
                          text=True, check=True).stdout


with tempfile.TemporaryDirectory() as tmp:
    kvf = os.path.join(tmp, "rec.kvf")
    r = run("gen", "--layout", "bip3", "--seconds", "12", "--seed", "4", "--out", kvf)
    if r.returncode != 0:
        sys.exit("gen failed: " + r.stderr)
    have_poppler = shutil.which("pdftotext") and shutil.which("pdfinfo")

    # The information block and 12 s at 50 mm/s: four strips.
    pdf = os.path.join(tmp, "strips.pdf")
    r = run("strip", kvf, "--out", pdf)
    if r.returncode != 0:
        failures.append("strip: " + r.stderr)
    elif "4 strip(s)" not in r.stdout:
        failures.append("strip: printed " + r.stdout)
    elif open(pdf, "rb").read(5) != b"%PDF-":
        failures.append("strip: not a PDF")
    elif have_poppler:
        info = subprocess.run(["pdfinfo", pdf], stdout=subprocess.PIPE, text=True).stdout
        if "(A4)" not in info:
            failures.append("pdfinfo: not A4: " + info)
        pages = int([l for l in info.splitlines() if l.startswith("Pages:")][0].split()[1])
        first = pdf_text(pdf, 1)
        for want in ["Scale 10 mm/mV", "Speed 50 mm/s", f"Page: 1 from {pages}", "Коваленко Олена", "Клініка",
                     "Петренко Іван", "Conclusion:", "Doctor"]:
            if want not in first:
                failures.append(f"page 1 lacks {want!r}")
        if "Clinic:" in first:
            failures.append("page 1 has the page header beside the information block")

    # No block, 200 mm/s, 2.5 mm/mV, two seconds from 3 s: the header on page 1, three strips.
    r = run("strip", kvf, "--no-title", "--speed", "200", "--scale", "2.5", "--at", "3", "--duration", "2",
            "--out", pdf)
    if r.returncode != 0 or "3 strip(s)" not in r.stdout:
        failures.append("strip --no-title: " + r.stdout + r.stderr)
    elif have_poppler:
        first = pdf_text(pdf, 1)
        for want in ["Clinic:", "Speed 200 mm/s", "Scale 2.5 mm/mV", "9:30:03 AM"]:
            if want not in first:
                failures.append(f"--no-title page 1 lacks {want!r}")

    # The same in Ukrainian for a Ukrainian user: the texts, the decimal comma, the 24-hour time.
    r = run("strip", kvf, "--no-title", "--speed", "200", "--scale", "2.5", "--at", "3", "--duration", "2",
            "--lang", "22", "--out", pdf, locale="uk_UA.UTF-8")
    if r.returncode != 0:
        failures.append("strip --lang 22: " + r.stdout + r.stderr)
    elif have_poppler:
        first = pdf_text(pdf, 1)
        for want in ["Масштаб 2,5 мм/мВ", "Швидкість 200 мм/с", "09:30:03"]:
            if want not in first:
                failures.append(f"--lang 22 page 1 lacks {want!r}")

    # Refused, with a message naming what, and no output file.
    bad = os.path.join(tmp, "bad.pdf")
    for args, name in [(["--speed", "30"], "--speed"), (["--duration", "0"], "--duration")]:
        r = run("strip", kvf, *args, "--out", bad)
        if r.returncode == 0 or name not in r.stderr:
            failures.append(f"strip {args}: exit {r.returncode}, stderr {r.stderr!r}")
    if os.path.exists(bad):
        failures.append("a refused command left " + bad)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
