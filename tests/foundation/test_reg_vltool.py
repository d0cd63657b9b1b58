#!/usr/bin/env python3
"""vltool reg and vltool version against a temporary store: the commands a developer types."""
import os
import stat
import subprocess
import sys
import tempfile

VLTOOL = sys.argv[1]
VERSION = sys.argv[2]


def run(*args, ok=True):
    r = subprocess.run([VLTOOL, *args], capture_output=True, text=True)
    if ok and r.returncode != 0:
        sys.exit(f"vltool {' '.join(args)} failed ({r.returncode}): {r.stderr}")
    return r


def expect(actual, wanted, what):
    if actual != wanted:
        sys.exit(f"{what}: got {actual!r}, wanted {wanted!r}")


with tempfile.TemporaryDirectory() as tmp:
    folder = os.path.join(tmp, "registry")
    os.environ["VELSTRAND_REGISTRY_DIR"] = folder
    os.umask(0o022)

    run("reg", "set", "HKCU", r"SOFTWARE\Brantel\Velstrand", "LangCode", "dword", "9")
    expect(run("reg", "query", "HKCU", r"software\brantel\velstrand", "langcode").stdout, "9\n", "query")

    # A string stored under an integer name: the programs read their default.
    run("reg", "set", "HKCU", r"\SOFTWARE\Brantel\Velstrand", "SelectedPatient", "sz", "12")
    expect(run("reg", "query", "HKCU", r"SOFTWARE\Brantel\Velstrand", "SelectedPatient").stdout, "12\n",
           "string value")

    run("reg", "set", "HKCU", r"SOFTWARE\Brantel\Velstrand\ArchDefs\b", "Path", "sz", "/data/b")
    run("reg", "set", "HKCU", r"SOFTWARE\Brantel\Velstrand\ArchDefs\A", "Path", "expand", "$HOME/a")
    run("reg", "set", "HKCU", r"SOFTWARE\Brantel\Velstrand", "LastCheckUpdate", "binary", "00 00 00 00 00 00 f0 3f")
    run("reg", "set", "HKCU", r"SOFTWARE\Brantel\Velstrand", "Minus", "dword", "0xFFFFFFFF")
    expect(run("reg", "list", "HKCU", r"SOFTWARE\Brantel\Velstrand").stdout,
           "ArchDefs\\\n"
           "LangCode\tREG_DWORD\t9\n"
           "LastCheckUpdate\tREG_BINARY\t000000000000f03f\n"
           "Minus\tREG_DWORD\t-1\n"
           "SelectedPatient\tREG_SZ\t12\n", "list")
    expect(run("reg", "list", "HKCU", r"SOFTWARE\Brantel\Velstrand\ARCHDEFS").stdout, "A\\\nb\\\n", "subkey order")

    store = os.path.join(folder, "HKCU.reg")
    expect(oct(stat.S_IMODE(os.stat(store).st_mode)), "0o600", "store file mode")
    expect(oct(stat.S_IMODE(os.stat(folder).st_mode)), "0o700", "store folder mode")

    run("reg", "delete", "HKCU", r"SOFTWARE\Brantel\Velstrand", "minus")
    expect(run("reg", "query", "HKCU", r"SOFTWARE\Brantel\Velstrand", "Minus", ok=False).returncode, 1,
           "deleted value")
    run("reg", "delete", "HKCU", r"SOFTWARE\Brantel\Velstrand\ArchDefs")
    expect(run("reg", "list", "HKCU", r"SOFTWARE\Brantel\Velstrand\ArchDefs", ok=False).returncode, 1,
           "deleted key")

    # Bad input is refused with a message and changes nothing.
    before = open(store, "rb").read()
    for args in (["reg", "set", "HKCU", "K", "N", "dword", "12x"],
                 ["reg", "set", "HKCU", "K", "N", "qword", "1"],
                 ["reg", "set", "HKCU", r"A\\B", "N", "sz", "x"],
                 ["reg", "set", "HKXX", "K", "N", "sz", "x"],
                 ["reg", "set", "HKCU", "K", "N", "binary", "0g"]):
        r = run(*args, ok=False)
        if r.returncode == 0 or not r.stderr:
            sys.exit(f"vltool {' '.join(args)} was accepted")
    expect(open(store, "rb").read(), before, "store after refused commands")

    expect(run("version", VLTOOL).stdout, VERSION + "\n", "version of vltool")
    if os.path.exists("/bin/true"):
        expect(run("version", "/bin/true").stdout, "N/A\n", "version of /bin/true")
    expect(run("version", os.path.join(tmp, "missing")).stdout, "N/A\n", "version of a missing file")

print("vltool reg and version: ok")
