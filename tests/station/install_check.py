"""`cmake --install` of the build, as a user or a package would make it:

- into a staging folder (DESTDIR) for the prefix /usr/local: nothing lands outside the prefix;
- into a prefix whose path has a blank and a dollar sign: the programs' folder lib/velstrand with
  the station, its recording library, VLFetcher/ with the fetcher and python/, Example/, the
  update's setup script and language/ with the help page of every help context in the folder
  each language resource names (text 100), or where that is missing in the fallback folder
  velstrand_help_ru, as the build has them beside its programs; bin/ with the two commands; the udev rule under the prefix; a desktop
  entry whose Exec runs the installed command; every library found (the station's run path is
  its own folder); and the installed station starts for a fresh user through bin/Velstrand (its
  data folder and database appear) and leaves the first run's fetcher start to the fetcher
  installed beside it.

Usage: install_check.py BUILD_DIR"""

import os
import re
import subprocess
import sys
import tempfile
import time

SOURCE = os.environ.get("VL_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from desktop_session import end_programs_in, fresh_user_env, sanitizer_reports, stop, wait_for  # noqa: E402

PROGRAM_DIR = os.path.join("lib", "velstrand")
FILES = [
    "bin/Velstrand", "bin/VelstrandFetcher",
    PROGRAM_DIR + "/Velstrand", PROGRAM_DIR + "/libkvflib.so", PROGRAM_DIR + "/velstrand-setup.sh",
    PROGRAM_DIR + "/VLFetcher/VelstrandFetcher", PROGRAM_DIR + "/VLFetcher/python/vlfetcher.py",
    PROGRAM_DIR + "/Example/sample_rec.kvf",
    "lib/udev/rules.d/70-velstrand-recorder.rules",
    "share/applications/velstrand.desktop", "share/icons/hicolor/scalable/apps/velstrand.svg",
]
# The help contexts of the station's windows: main window, start page, archive manager, progress.
HELP_CONTEXTS = (8100, 8200, 8300, 8400)
failures = []


def help_pages(program_dir):
    """Every help page the station may open from program_dir: the folder named by text 100 of each
    language resource, or the fallback folder where that one is missing, one page per help
    context, relative to program_dir."""
    pages = []
    folder = os.path.join(SOURCE, "foundation", "widgets", "lang", "station")
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".xml"):
            continue
        found = re.search(r'<RS100 Value="([^"]+)"', open(os.path.join(folder, name), encoding="utf-8").read())
        if check(found is not None, "%s names no help folder (text 100)" % name):
            help_dir = found.group(1)
            if not os.path.isdir(os.path.join(program_dir, "language", help_dir)):
                help_dir = "velstrand_help_ru"
            pages += ["language/%s/%d.html" % (help_dir, c) for c in HELP_CONTEXTS]
    return pages


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def install(build, prefix, destdir=None):
    env = dict(os.environ)
    if destdir:
        env["DESTDIR"] = destdir
    r = subprocess.run(["cmake", "--install", build, "--prefix", prefix], env=env, capture_output=True, text=True)
    check(r.returncode == 0, "cmake --install %s: %s%s" % (prefix, r.stdout[-2000:], r.stderr[-2000:]))
    return r.returncode == 0


def desktop_exec(entry):
    """The program the entry's Exec runs: the value's escapes first, then the quoting rules (a
    quoted argument takes a backslash before '"', '`', '$' and a backslash)."""
    for line in open(entry, encoding="utf-8"):
        if line.startswith("Exec="):
            value = line[len("Exec="):].rstrip("\n").replace("\\\\", "\\")
            if not value.startswith('"'):
                return value.split(" ")[0]
            program, i = "", 1
            while i < len(value) and value[i] != '"':
                if value[i] == "\\" and i + 1 < len(value) and value[i + 1] in '"`$\\':
                    i += 1
                program += value[i]
                i += 1
            return program
    return None


def main():
    build = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="vl-install-") as root:
        # A package's staging: every installed path under the prefix.
        stage = os.path.join(root, "stage")
        if install(build, "/usr/local", stage):
            for dirpath, _, files in os.walk(stage):
                for name in files:
                    path = os.path.relpath(os.path.join(dirpath, name), stage)
                    check(path.startswith("usr/local/"), "installed outside the prefix: /" + path)

        prefix = os.path.join(root, "opt dir$x", "velstrand")
        if not install(build, prefix):
            return report()
        for f in FILES:
            check(os.path.lexists(os.path.join(prefix, f)), "not installed: " + f)
        for where, program_dir in (("installed", os.path.join(prefix, PROGRAM_DIR)),
                                   ("in the build", os.path.join(build, "bin"))):
            pages = help_pages(program_dir)
            check(len(pages) == 3 * len(HELP_CONTEXTS), "help pages looked for: %r" % pages)
            for page in pages:
                check(os.path.isfile(os.path.join(program_dir, page)), "help page not %s: %s" % (where, page))
        for command, target in (("Velstrand", "Velstrand"), ("VelstrandFetcher", "VLFetcher/VelstrandFetcher")):
            link = os.path.join(prefix, "bin", command)
            check(os.path.islink(link) and not os.path.isabs(os.readlink(link)),
                  "bin/%s is no relative link" % command)
            check(os.path.realpath(link) == os.path.realpath(os.path.join(prefix, PROGRAM_DIR, target)),
                  "bin/%s does not lead to %s/%s" % (command, PROGRAM_DIR, target))
        station = os.path.join(prefix, PROGRAM_DIR, "Velstrand")
        dynamic = subprocess.run(["readelf", "-d", station], capture_output=True, text=True).stdout
        check("[$ORIGIN]" in dynamic, "the station's run path is not $ORIGIN:\n" + dynamic)
        for program in (station, os.path.join(prefix, PROGRAM_DIR, "VLFetcher", "VelstrandFetcher")):
            libs = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
            check("not found" not in libs, "%s misses libraries:\n%s" % (program, libs))
        entry = os.path.join(prefix, "share", "applications", "velstrand.desktop")
        if os.path.exists(entry):
            check(desktop_exec(entry) == os.path.join(prefix, "bin", "Velstrand"),
                  "the desktop entry runs %r" % desktop_exec(entry))

        # The installed station starts for a fresh user, by its command.
        user = os.path.join(root, "user")
        os.mkdir(user)
        env = fresh_user_env(user)
        env["QT_QPA_PLATFORM"] = "offscreen"
        log_name = os.path.join(root, "station.log")
        with open(log_name, "w") as log:
            started = time.monotonic()
            proc = subprocess.Popen([os.path.join(prefix, "bin", "Velstrand")], env=env, stdout=log, stderr=log,
                                    cwd=user)
            database = os.path.join(user, "data", "Velstrand", "VlArchive.sqlite")
            try:
                wait_for("the installed station's database", lambda: os.path.exists(database), 60,
                         [("the installed station", proc)])
                # The first run starts the fetcher from the station's folder; it says why it stays idle.
                wait_for("the fetcher started by the first run",
                         lambda: "fetcher not started" in open(log_name).read(), 30, [("the installed station", proc)])
            except AssertionError as e:
                failures.append(str(e))
            finally:
                stop(proc, "the installed station", log)
        text = open(log_name).read()
        check(not sanitizer_reports(text), "the installed station reported:\n" + text[-3000:])
        if failures:
            print("station output (%.1f s):\n%s" % (time.monotonic() - started, text[-3000:]))
        end_programs_in(prefix)
    return report()


def report():
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
