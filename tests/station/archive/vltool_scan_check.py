"""vltool scan over a tree of three generated recordings and one delivery receipt: the database
holds the three records, the receipt is renamed and its message is marked received, and the
events come in the order the window thread would see them."""

import os
import sqlite3
import subprocess
import sys
import tempfile

vltool = sys.argv[1]


def run(*args):
    done = subprocess.run([vltool, *args], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"vltool {' '.join(args)} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    return done.stdout


with tempfile.TemporaryDirectory() as d:
    data, tree, program = (os.path.join(d, n) for n in ("data", "tree", "program"))
    for folder in (data, os.path.join(tree, "sub"), program):
        os.makedirs(folder)
    for seed, rel in ((1, "a.kvf"), (2, "sub/b.kvf"), (3, "sub/C.KVF")):
        run("gen", "--layout", "bip3", "--seconds", "2", "--seed", str(seed), "--out", os.path.join(tree, rel))

    out = run("scan", "--data", data, "--program", program, tree).splitlines()
    # Four steps: the three recordings and the program's sample recording, which is listed whether
    # it is there or not.
    expected = ["start 0", "progress 0", "progress 25", "progress 50", "progress 75", "end 0", "start 0", "end 0",
                "finished: 3 records"]
    if out != expected:
        sys.exit(f"first scan printed {out}")

    db = os.path.join(data, "VlArchive.sqlite")
    con = sqlite3.connect(db)
    rec_id, rec_n = con.execute("SELECT ID, RecN FROM Record WHERE FileName LIKE '%/a.kvf'").fetchone()
    # RecN keeps the unsigned number's bit pattern in SQLite's signed integer.
    rec_n &= (1 << 64) - 1
    con.execute("INSERT INTO MessageRec (Rec, RecN, MessageNo, Own) VALUES (?, ?, '1', 1)",
                (rec_id, rec_n - (1 << 64) if rec_n >= 1 << 63 else rec_n))
    con.commit()
    con.close()

    receipt = os.path.join(tree, "sub", "a_1.smsg")
    with open(receipt, "w") as f:
        f.write('{"msg_no": "1", "record_no": "%d", "time": "2026-02-01T12:00:00Z"}' % rec_n)
    out = run("scan", "--data", data, "--program", program, tree).splitlines()
    if out[-4:] != ["start 0", "progress 0", "end 0", "finished: 3 records"]:
        sys.exit(f"second scan printed {out}")
    if os.path.exists(receipt) or not os.path.exists(os.path.join(tree, "sub", "a_1.rsmsg")):
        sys.exit("the receipt was not renamed")
    check = subprocess.run(["sqlite3", db, "SELECT Received, ReceivedTime FROM MessageRec; PRAGMA integrity_check;"],
                           capture_output=True, text=True, check=True).stdout.split()
    if check[0].split("|")[0] != "1" or check[-1] != "ok":
        sys.exit(f"message row after the receipt: {check}")
print("ok")
