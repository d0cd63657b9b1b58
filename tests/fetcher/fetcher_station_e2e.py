"""The road of a mailed study through both programs on an X server: the station runs with the
fetcher's account already stored but its folder not made yet; the fetcher's settings are applied
(keys typed into its window), which makes the folder, tells the station (message 1128) and fetches
the recording mailed to the account from dovecot into the folder; the running station then lists
it: its archive database holds the study's row within seconds.

Usage: fetcher_station_e2e.py VELSTRAND VELSTRANDFETCHER VLTOOL [--display :N] [--shots FOLDER]
Without --display the check runs its own Xvfb. With --shots it saves screenshots of the screen
(both windows) before and after."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE = os.environ.get("VL_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "peers"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
import mail_dovecot  # noqa: E402
from desktop_session import fresh_user_env, records_in, shot, start_xvfb, stop, wait_for  # noqa: E402

SENDER = "studies@telemed.example.org"
PASSWORD = "mail-pass"
FETCHER_KEY = "\\Software\\Brantel\\VelstrandFetcher"
STATION_KEY = "SOFTWARE\\Brantel\\Velstrand"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("station")
    parser.add_argument("fetcher")
    parser.add_argument("vltool")
    parser.add_argument("--display")
    parser.add_argument("--shots")
    args = parser.parse_args()
    args.station, args.fetcher, args.vltool = (os.path.abspath(p) for p in (args.station, args.fetcher, args.vltool))
    for tool in ("xdotool",) + (() if args.display else ("Xvfb",)):
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed" % tool)
            return 0
    if mail_dovecot.dovecot_binary() is None:
        print("SKIP: dovecot is not installed (Debian dovecot-imapd, dovecot-pop3d)")
        return 0

    xvfb = None
    station = fetcher = None
    with tempfile.TemporaryDirectory(prefix="vl-e2e-") as root:
        # A fresh user: home, runtime, settings, data and registry folders of its own.
        env = fresh_user_env(root)
        tool = lambda *a, **kw: subprocess.run([args.vltool, *a], env=env, capture_output=True, text=True, **kw)
        logs = open(os.path.join(root, "programs.log"), "w")
        try:
            if args.display:
                env["DISPLAY"] = args.display
            else:
                xvfb, env["DISPLAY"] = start_xvfb()

            folder = os.path.join(root, "mail-inbox")
            study = os.path.join(root, "mailed_study.kvf")
            made = tool("gen", "--layout", "bip3", "--seconds", "20", "--seed", "38", "--name", "Mailed Patient",
                        "--out", study)
            assert made.returncode == 0, made.stderr
            with open(study, "rb") as f:
                data = f.read()

            with mail_dovecot.MailServer(os.path.join(root, "dovecot")) as server:
                server.add_user("doctor", PASSWORD)
                server.deliver("doctor", mail_dovecot.study_mail(SENDER, data))

                # The account is stored (as the settings window would), the folder is not made yet;
                # the station has run before (no first-run start of the fetcher) and checked for
                # updates just now.
                added = tool("accounts", "add", "--path", folder, "--protocol", "1", "--server", "localhost",
                             "--port", str(server.ports["imaps"]), "--user", "doctor", "--enable", "--pass-stdin",
                             input=PASSWORD + "\n")
                assert added.returncode == 0, added.stderr
                for key, name, kind, value in ((FETCHER_KEY, "SenderAddress", "sz", SENDER),
                                               (FETCHER_KEY, "CaFile", "sz", server.ca_file),
                                               (STATION_KEY, "LangCode", "dword", "9")):
                    r = tool("reg", "set", "HKCU", key, name, kind, value)
                    assert r.returncode == 0, r.stderr
                assert not os.path.exists(folder)

                station = subprocess.Popen([args.station], env=env, stdout=logs, stderr=logs)
                db_file = os.path.join(root, "data", "Velstrand", "VlArchive.sqlite")
                # The first scan lists the program's sample recording.
                program_dir = os.path.dirname(os.path.realpath(args.station))
                sample = os.path.join(program_dir, "Example", "sample_rec.kvf")
                if os.path.exists(sample):
                    wait_for("the sample recording's row", lambda: records_in(db_file, os.path.dirname(sample)), 60,
                             [("the station", station)])

                fetcher = subprocess.Popen([args.fetcher], env=env, stdout=logs, stderr=logs,
                                           cwd=os.path.dirname(args.fetcher))
                # With no tray on a bare X server the settings window stays on screen.
                window = wait_for("the fetcher's window", lambda: subprocess.run(
                    ["xdotool", "search", "--onlyvisible", "--classname", "VelstrandFetcher"], env=env,
                    capture_output=True, text=True).stdout.split(), 60, [("the fetcher", fetcher)])[0]
                time.sleep(1.0)
                if args.shots:
                    os.makedirs(args.shots, exist_ok=True)
                    shot(env, os.path.join(args.shots, "before_apply.png"))
                # Apply: an edit in the folder box enables the button, which is then clicked. With no
                # window manager the window sits at the screen's corner.
                xdo = lambda *a: subprocess.run(["xdotool", *a], env=env, check=True)
                xdo("mousemove", "--window", window, "265", "81", "click", "1")
                time.sleep(0.3)
                xdo("key", "--delay", "100", "End", "x", "BackSpace")
                time.sleep(0.3)
                geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env, check=True,
                                          capture_output=True, text=True).stdout
                size = dict(line.split("=", 1) for line in geometry.split())
                # The buttons keep their place at the bottom right while the window grows with its
                # status text.
                xdo("mousemove", "--window", window, str(int(size["WIDTH"]) - 138), str(int(size["HEIGHT"]) - 23),
                    "click", "1")

                if args.shots:
                    time.sleep(0.5)
                    shot(env, os.path.join(args.shots, "after_apply.png"))
                wait_for("the account folder", lambda: os.path.isdir(folder), 30, [("the fetcher", fetcher)])
                wait_for("the fetched recording", lambda: os.path.exists(os.path.join(folder, "study.kvf")), 60,
                         [("the fetcher", fetcher)])
                started = time.monotonic()
                listed = wait_for("the station's row of the fetched recording", lambda: records_in(db_file, folder),
                                  30, [("the station", station)])
                print("listed %s %.1f s after the fetcher stored it" % (listed, time.monotonic() - started))
                with open(os.path.join(folder, "study.kvf"), "rb") as f:
                    assert f.read() == data
                if args.shots:
                    xdo("windowmove", window, "0", "560")  # both windows in view
                    time.sleep(1.0)
                    shot(env, os.path.join(args.shots, "after_fetch.png"))
        except BaseException:
            logs.flush()
            with open(os.path.join(root, "programs.log")) as f:
                sys.stderr.write(f.read()[-6000:])
            raise
        finally:
            stop(fetcher, "the fetcher", logs)
            stop(station, "the station", logs)
            stop(xvfb, "Xvfb", logs)
            logs.close()
    print("fetcher to station: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
