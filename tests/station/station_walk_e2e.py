"""The installed station on a user's road, on a private X server: the build is installed with
`cmake --install` into a temporary prefix and the installed command bin/Velstrand runs for a fresh
user (home, runtime, settings and data folders of its own) who has chosen English, with the real
desktop services and a sound server whose output is a null sink. xdotool walks the road:

  1. File -> Path -> New adds an archive folder (typed into the folder dialog);
  2. a recording copied into the folder, and 6 s later one saved there under a temporary name and
     renamed: both are listed and both announced ("New records announced, sound ..." in the
     station's output: the sound went through the desktop services);
  3. the first study of the list is opened (its record turns from New to viewed) and scrolled (the
     signal area changes);
  4. File -> Print shows the strip report, its Print button prints it to a PDF file;
  5. a conclusion is typed (it becomes the record's draft);
  6. F1 asks the desktop's opener (xdg-open; here one that only notes what it is asked, there being
     no browser) for the installed English help page of the main window;
  7. File -> Close.

It passes only if the station ends with exit code 0 and no sanitizer report, and the PDF's traces
stay inside their strips while the recordings' electrode pops (full-scale samples at 1.03 s) show
inside the first strip. Positions are taken from the windows' edges; without a window manager the
windows keep the size they ask for (the preview and the print dialog are given a size, as a window
manager would).

Usage: station_walk_e2e.py BUILD_DIR VLTOOL [--display :N] [--shots FOLDER]"""

import argparse
import datetime
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse

SOURCE = os.environ.get("VL_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "station", "reports"))
from desktop_session import (NullAudio, db_rows, end_programs_in, fresh_user_env, records_in,  # noqa: E402
                             sanitizer_reports, shot, shot_window, start_xvfb, stop, wait_for)
import strip_pages  # noqa: E402

STATION_KEY = "SOFTWARE\\Brantel\\Velstrand"
TITLE = "VL-station (Light)"
CONCLUSION = "Sinus rhythm. One electrode pop at 1 s."


class Walk:
    def __init__(self, env, station, shots):
        self.env, self.station, self.shots = env, station, shots
        self.count = 0

    def xdo(self, *args):
        return subprocess.run(["xdotool", *map(str, args)], env=self.env, check=True, capture_output=True,
                              text=True).stdout

    def window(self, name, seconds=60):
        """The visible window of that title (exact), once it is there."""
        found = wait_for("the window \"%s\"" % name, lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^%s$" % name.replace("(", "\\(").replace(")", "\\)")],
            env=self.env, capture_output=True, text=True).stdout.split(), seconds, [("the station", self.station)])
        return found[0]

    def gone(self, name, seconds=30):
        wait_for("the window \"%s\" to close" % name, lambda: not subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^%s$" % name], env=self.env, capture_output=True,
            text=True).stdout.split(), seconds, [("the station", self.station)])

    def size(self, window):
        geometry = dict(line.split("=", 1) for line in self.xdo("getwindowgeometry", "--shell", window).split())
        return int(geometry["WIDTH"]), int(geometry["HEIGHT"])

    def click(self, window, x, y):
        self.xdo("mousemove", "--window", window, x, y, "click", "1")

    def keys(self, *keys):
        self.xdo("key", "--delay", "150", *keys)

    def shot(self, window, name):
        self.count += 1
        if self.shots:
            shot_window(self.env, window, os.path.join(self.shots, "%02d-%s.png" % (self.count, name)))

    def menu(self, window, *keys):
        """Opens the File menu and picks its item with the keys."""
        self.click(window, 20, 8)
        time.sleep(1.0)
        self.keys(*keys)


def date_time_now():
    """Now as the station stores a date-time: days since 1899-12-30, a little-endian double."""
    days = (datetime.datetime.now() - datetime.datetime(1899, 12, 30)).total_seconds() / 86400
    return struct.pack("<d", days).hex()


def announcements(log_name):
    with open(log_name, errors="replace") as f:
        return [line for line in f if line.startswith("New records announced")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("vltool")
    parser.add_argument("--display")
    parser.add_argument("--shots")
    args = parser.parse_args()
    build, vltool = os.path.abspath(args.build), os.path.abspath(args.vltool)
    for tool in ("xdotool", "xwd", "pdftoppm") + (() if args.display else ("Xvfb",)):
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed" % tool)
            return 0
    if args.shots:
        shutil.rmtree(args.shots, ignore_errors=True)
        os.makedirs(args.shots)

    xvfb = station = None
    with tempfile.TemporaryDirectory(prefix="vl-walk-") as root, NullAudio(root) as audio:
        prefix = os.path.join(root, "prefix")
        r = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True)
        assert r.returncode == 0, "cmake --install: " + r.stdout + r.stderr
        home = os.path.join(root, "home")
        os.mkdir(home)
        env = fresh_user_env(home, audio=audio)
        # The desktop's opener: notes what it is asked to open.
        opener_dir = os.path.join(root, "opener")
        os.mkdir(opener_dir)
        opened = os.path.join(root, "opened.txt")
        with open(os.path.join(opener_dir, "xdg-open"), "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s"\n' % opened)
        os.chmod(os.path.join(opener_dir, "xdg-open"), 0o755)
        env["PATH"] = opener_dir + os.pathsep + env.get("PATH", "")
        if audio.server is None:
            print("note: pulseaudio is not installed; the sound has no server to go to")
        tool = lambda *a: subprocess.run([vltool, *a], env=env, capture_output=True, text=True, check=True)
        # The user chose English before; the update check ran just now.
        tool("reg", "set", "HKCU", STATION_KEY, "LangCode", "dword", "9")
        tool("reg", "set", "HKCU", STATION_KEY, "LastCheckUpdate", "binary", date_time_now())
        incoming = os.path.join(root, "incoming")
        os.mkdir(incoming)
        made = {}
        for name, seed, patient in (("copied", 81, "Copied Patient"), ("renamed", 82, "Renamed Patient")):
            made[name] = os.path.join(incoming, name + ".kvf")
            tool("gen", "--layout", "bip3", "--seconds", "30", "--seed", str(seed), "--spike", "1.03", "--name", patient,
                 "--out", made[name])
        archive = os.path.join(home, "archive")
        os.mkdir(archive)
        db_file = os.path.join(home, "data", "Velstrand", "VlArchive.sqlite")
        log_name = os.path.join(root, "station.log")
        logs = open(log_name, "w")
        try:
            if args.display:
                env["DISPLAY"] = args.display
            else:
                xvfb, env["DISPLAY"] = start_xvfb()
            station = subprocess.Popen([os.path.join(prefix, "bin", "Velstrand")], env=env, stdout=logs, stderr=logs,
                                       cwd=home)
            walk = Walk(env, station, args.shots)
            main_window = walk.window(TITLE)
            sample = os.path.join(prefix, "lib", "velstrand", "Example")
            wait_for("the sample recording's row", lambda: records_in(db_file, sample), 60, [("the station", station)])
            time.sleep(1.0)
            walk.shot(main_window, "started")
            width, height = walk.size(main_window)

            # 1. An archive folder: File -> Path, New, the folder typed into the folder dialog.
            walk.menu(main_window, "Down", "Return")
            archives = walk.window("Archives")
            time.sleep(1.0)
            walk.click(archives, 125, 19)  # New
            walk.window("Choose Directory")
            time.sleep(1.0)
            walk.xdo("type", "--delay", "30", archive)
            walk.keys("Return")
            walk.gone("Choose Directory")
            time.sleep(1.0)
            walk.shot(archives, "archive-added")
            walk.keys("Escape")
            walk.gone("Archives")
            time.sleep(1.5)

            # 2. Arrivals: a copy, then (after the 5 s in which one announcement covers all) a rename.
            shutil.copy(made["copied"], os.path.join(archive, "a.kvf"))
            wait_for("the copied recording's row", lambda: os.path.join(archive, "a.kvf") in records_in(db_file, archive),
                     30, [("the station", station)])
            wait_for("the first announcement", lambda: len(announcements(log_name)) == 1, 10, [("the station", station)])
            time.sleep(6.0)
            part = os.path.join(archive, ".b.kvf.part")
            shutil.copy(made["renamed"], part)
            os.rename(part, os.path.join(archive, "b.kvf"))
            wait_for("the renamed recording's row", lambda: os.path.join(archive, "b.kvf") in records_in(db_file, archive),
                     30, [("the station", station)])
            wait_for("the second announcement", lambda: len(announcements(log_name)) == 2, 10, [("the station", station)])
            time.sleep(1.0)
            walk.shot(main_window, "arrivals")

            # 3. The first study of the list, opened and scrolled.
            walk.click(main_window, 450, 83)
            wait_for("the opened study to be viewed", lambda: db_rows(
                db_file, "SELECT FileName FROM Record WHERE New = 0 AND FileName LIKE ?", (archive + "/%",)), 30,
                [("the station", station)])
            time.sleep(1.5)
            walk.shot(main_window, "opened")
            before = subprocess.run(["xwd", "-id", main_window, "-silent"], env=env, capture_output=True).stdout
            walk.click(main_window, width - 433, height - 165)  # the signal area's ">" (one page on)
            time.sleep(2.0)
            after = subprocess.run(["xwd", "-id", main_window, "-silent"], env=env, capture_output=True).stdout
            assert before != after, "scrolling changed nothing on the screen"
            walk.shot(main_window, "scrolled")

            # 4. File -> Print: the preview (maximised, as a window manager would), its Print button,
            # the print dialog's default printer (a PDF file in the home folder).
            walk.menu(main_window, "Down", "Down", "Down", "Return")
            preview = walk.window("Preview")
            walk.xdo("windowmove", preview, 0, 0)
            walk.xdo("windowsize", preview, 1280, 800)
            time.sleep(3.0)
            walk.shot(preview, "preview")
            walk.click(preview, 45, 15)
            dialog = walk.window("Print")
            walk.xdo("windowsize", dialog, 700, 500)
            time.sleep(2.0)
            walk.shot(dialog, "print-dialog")
            walk.keys("Return")
            pdf = os.path.join(home, "print.pdf")
            wait_for("the printed PDF", lambda: os.path.exists(pdf) and subprocess.run(
                ["pdfinfo", pdf], capture_output=True).returncode == 0, 60, [("the station", station)])
            walk.gone("Print")
            time.sleep(1.0)
            walk.keys("Escape")
            walk.gone("Preview")

            # 5. A conclusion, typed into the conclusion page's box: it becomes the record's draft.
            walk.click(main_window, width - 229, height - 280)  # the "Conclusion" tab
            time.sleep(1.0)
            walk.click(main_window, width - 180, height - 80)  # its input box
            walk.keys("ctrl+a")  # in place of the recording's stored conclusion
            walk.xdo("type", "--delay", "40", CONCLUSION)
            wait_for("the conclusion's draft", lambda: any(
                ('"%s"' % CONCLUSION) in (r[0] or "") for r in db_rows(db_file,
                                                                        "SELECT Text FROM MessageRec WHERE Draft = 1")),
                30, [("the station", station)])
            time.sleep(1.0)
            walk.shot(main_window, "conclusion")

            # 6. F1: the main window's help page, the installed English one.
            walk.keys("F1")
            wait_for("the help page asked of the desktop", lambda: os.path.exists(opened), 30,
                     [("the station", station)])
            time.sleep(0.5)

            # 7. File -> Close (the menu's last item).
            walk.menu(main_window, "Up", "Return")
            code = station.wait(90)
            station = None
        except BaseException:
            logs.flush()
            with open(log_name, errors="replace") as f:
                sys.stderr.write(f.read()[-6000:])
            if xvfb is not None and xvfb.poll() is not None:
                sys.stderr.write("Xvfb on %s has ended (exit code %s)\n" % (env.get("DISPLAY"), xvfb.returncode))
            if xvfb is not None and xvfb.poll() is None and args.shots:
                try:
                    shot(env, os.path.join(args.shots, "failed-screen.png"))
                except subprocess.CalledProcessError:
                    pass
            raise
        finally:
            stop(station, "the station", logs)
            end_programs_in(prefix)
            stop(xvfb, "Xvfb", logs)
            logs.close()

        with open(log_name, errors="replace") as f:
            output = f.read()
        failures = []
        if code != 0:
            failures.append("the station ended with exit code %d" % code)
        reports = sanitizer_reports(output)
        if reports:
            failures.append("sanitizer report: " + "\n".join(reports))
        if len(announcements(log_name)) != 2:
            failures.append("announcements: %r" % announcements(log_name))
        help_page = os.path.join(prefix, "lib", "velstrand", "language", "velstrand_help_en", "8100.html")
        asked = [line.strip() for line in open(opened)] if os.path.exists(opened) else []
        asked = [urllib.parse.unquote(a[len("file://"):]) if a.startswith("file://") else a for a in asked]
        if asked != [help_page] or not os.path.isfile(help_page):
            failures.append("F1 asked the desktop for %r, not the installed page %s" % (asked, help_page))
        pages = strip_pages.strips_of(pdf)
        if not pages or not pages[0].grids:
            failures.append("the PDF shows no strip on page 1")
        for page in pages:
            for x, top, bottom in page.outside():
                failures.append("page %d: a line outside the strips at x %d, y %d..%d (pixels at %d dpi)"
                                % (page.number, x, top, bottom, strip_pages.DPI))
        if pages and not pages[0].pops():
            failures.append("the electrode pop does not show inside the first strip")
        if args.shots:
            shutil.copy(pdf, os.path.join(args.shots, "print.pdf"))
        if failures:
            print(output[-6000:])
            for f in failures:
                print("FAIL:", f)
            return 1
    print("the installed station's road: ok (%d page(s) printed)" % len(pages))
    return 0


if __name__ == "__main__":
    sys.exit(main())
