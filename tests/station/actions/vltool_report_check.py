#!/usr/bin/env python3
"""vltool report over a small archive: twelve studies, three of them registered on the chosen day
(at its first and last second among them). The file must be a compound document; xlrd must read
13 columns with the three studies at their list positions (newest registration first) and dates as
dates; gnumeric's ssconvert and LibreOffice (when installed) must convert it to the same cells.

Usage: vltool_report_check.py VLTOOL
"""
import csv
import io
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

VLTOOL = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
XLS_CELLS = os.path.join(HERE, "..", "reports", "xls_cells.py")

# Registrations, oldest first; the chosen day is 2026-03-05.
REGISTRATIONS = [
    "2026-03-01T10:00:00", "2026-03-04T23:59:59", "2026-03-05T00:00:00", "2026-03-05T12:30:15",
    "2026-03-05T23:59:59", "2026-03-06T00:00:00", "2026-03-07T08:00:00", "2026-03-08T09:00:00",
    "2026-03-09T10:00:00", "2026-03-10T11:00:00", "2026-03-11T12:00:00", "2026-03-12T13:00:00",
]
ON_THE_DAY = {"2026-03-05T00:00:00", "2026-03-05T12:30:15", "2026-03-05T23:59:59"}


def run(args, **kw):
    r = subprocess.run(args, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        sys.exit("%s failed (%d): %s%s" % (args[0], r.returncode, r.stdout, r.stderr))
    return r.stdout


def fill(db_file):
    con = sqlite3.connect(db_file)
    cur = con.cursor()
    cur.execute("INSERT INTO Doctor (Organization, DoctorName) VALUES ('Клиника №1', 'Dr Brook')")
    doctor = cur.lastrowid
    cur.execute("INSERT INTO Patient (Doctor, Name) VALUES (?, 'ІВАНЕНКО Їжак')", (doctor,))
    patient = cur.lastrowid
    cur.execute("INSERT INTO Inv (Doctor, Patient) VALUES (?, ?)", (doctor, patient))
    inv = cur.lastrowid
    for i, reg in enumerate(REGISTRATIONS):
        cur.execute(
            "INSERT INTO Record (Inv, FileName, Registration, Duration, RecorderModel, RecorderNo, New, RecN,"
            " CableCode, StartCode, Loaded, Priority, Mark, Received) VALUES (?, ?, ?, ?, 'VL-3', ?, ?, ?, 1, 1, 0,"
            " ?, ?, ?)",
            (inv, "/archive/s%02d.kvf" % i, reg, 3600 + i, "%04d" % (100 + i), i % 2, 1000 + i, i * 10,
             i % 2, reg[:10] + "T18:00:00"))
    con.commit()
    con.close()


def main():
    tmp = tempfile.mkdtemp(prefix="vl_report_")
    try:
        data = os.path.join(tmp, "data")
        os.mkdir(data)
        db_file = run([VLTOOL, "db", "--data", data, "init"]).strip()
        fill(db_file)
        out = os.path.join(tmp, "Report.xls")
        said = run([VLTOOL, "report", "--data", data, "--lang", "9", "--from", "2026-03-05", "--to", "2026-03-05",
                    "--out", out])
        assert said.strip() == "12 lines, 3 in the interval", said

        kind = run(["file", "-b", out])
        # A compound document ("CDFV2" when file recognises the workbook in it).
        assert "CDFV2" in kind or "Composite Document File" in kind, kind

        book = json.loads(run(["/usr/bin/python3", XLS_CELLS, out]))
        rows = book["rows"]
        newest_first = list(reversed(REGISTRATIONS))
        # Readers drop the empty lines at the end of a sheet; the filled ones keep their positions.
        assert len(rows) <= len(newest_first), len(rows)
        filled = [i for i, row in enumerate(rows) if any(c is not None for c in row)]
        assert filled == [i for i, reg in enumerate(newest_first) if reg in ON_THE_DAY], filled
        for i in filled:
            row = rows[i]
            assert len(row) == 13, row
            reg = newest_first[i]
            y, mo, d = (int(x) for x in reg[:10].split("-"))
            h, mi, s = (int(x) for x in reg[11:].split(":"))
            assert row[1] == ["date", [y, mo, d, h, mi, s]], row
            assert row[0] == ["date", [y, mo, d, 18, 0, 0]], row
            assert row[2] == ["text", "Клиника №1"] and row[4] == ["text", "ІВАНЕНКО Їжак"], row
            n = REGISTRATIONS.index(reg)
            assert row[5] == ["text", "01:00:%02d" % n], row
            assert row[8] == ["text", "VL-3 No %04d" % (100 + n)], row
            assert row[6][0] == "text" and row[6][1].startswith("ECG "), row
            assert row[7] == ["text", "Button"], row
            assert row[9] == ["text", "New" if n % 2 else "Viewed"], row
            assert row[10] == ["text", "-"], row
            assert row[11] == ["number", n * 10], row
            assert row[12] == ["bool", n % 2 == 1], row

        # The spreadsheet programs read the same cells (text as shown; the dates in their format).
        def cells_of(csv_text):
            return [r for r in csv.reader(io.StringIO(csv_text))]

        gnumeric_csv = os.path.join(tmp, "gnumeric.csv")
        run(["ssconvert", out, gnumeric_csv])
        with open(gnumeric_csv, encoding="utf-8") as f:
            gnumeric = cells_of(f.read())
        # gnumeric writes the used area only: its first line is the sheet's first filled line.
        gnumeric = [[]] * filled[0] + gnumeric
        gnumeric_filled = [i for i, r in enumerate(gnumeric) if any(r)]
        assert gnumeric_filled == filled, (gnumeric_filled, filled)
        for i in filled:
            assert len(gnumeric[i]) == 13, gnumeric[i]
            assert gnumeric[i][2] == "Клиника №1" and gnumeric[i][8].startswith("VL-3 No "), gnumeric[i]
            assert gnumeric[i][12] == ("TRUE" if rows[i][12][1] else "FALSE"), gnumeric[i]

        soffice = shutil.which("soffice")
        if soffice is None:
            print("soffice is not installed: the LibreOffice conversion was not checked")
            return
        office_dir = os.path.join(tmp, "office")
        os.mkdir(office_dir)
        profile = "file://" + os.path.join(tmp, "office-profile")
        run([soffice, "-env:UserInstallation=" + profile, "--headless", "--convert-to",
             "csv:Text - txt - csv (StarCalc):44,34,76", "--outdir", office_dir, out],
            env=dict(os.environ, HOME=tmp))
        with open(os.path.join(office_dir, "Report.csv"), encoding="utf-8") as f:
            office = cells_of(f.read())
        office_filled = [i for i, r in enumerate(office) if any(r)]
        assert office_filled == filled, (office_filled, filled)
        for i in filled:
            # Texts and numbers as gnumeric gives them; dates shown in the sheet's own format.
            for c in range(2, 12):
                assert office[i][c] == gnumeric[i][c], (c, office[i], gnumeric[i])
            # LibreOffice shows a Boolean cell of the general format as 1 or 0.
            assert office[i][12] == ("1" if rows[i][12][1] else "0"), office[i]
            reg = newest_first[i]
            assert office[i][1] == "%s.%s.%s %s" % (reg[8:10], reg[5:7], reg[0:4], reg[11:]), office[i]
        print("xlrd, ssconvert and soffice read the same report")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
