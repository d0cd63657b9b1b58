#!/usr/bin/env python3
"""The station's synchronise action on an X server, through the fake libusb and a simulated
recorder process holding three studies: the station starts with one empty archive, the action is
clicked, the progress dialog is photographed while it runs, and the main window once the run and
its rescan are over, with a row per downloaded study.

Usage: sync_shot.py VELSTRAND VLTOOL LIBFAKEUSB RECORDER_SIM OUT_FOLDER [--display :N] [--lang N]
                   [--sync-at X,Y] [--usb-fail claim|open] [--sim-args "ARGS"]
With --usb-fail (the recorder cannot be opened) or --sim-args (more simulator options, such as
"--delete-result 07" for a recorder that will not delete its files) it photographs the message the
run ends with instead (end.png), with short studies.
Without --display it runs its own Xvfb. Needs xdotool, xwd and netpbm (tools/install-deps)."""

import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fetcher"))
from fetcher_station_e2e import records_in, start_xvfb, stop, wait_for  # noqa: E402


def xdo(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.split()


def pnm_of(env, args):
    xwd = subprocess.run(["xwd", "-silent", "-display", env["DISPLAY"]] + args, env=env, check=True,
                         capture_output=True).stdout
    return subprocess.run(["xwdtopnm"], input=xwd, check=True, capture_output=True).stdout


def shot(env, png):
    """The screen as a PNG. A grab of the root leaves the program's further top-level windows
    (dialogs, menus) black on this server, so each of them is grabbed on its own and pasted over
    the root's picture at its place, in stacking order."""
    image = pnm_of(env, ["-root"])
    for window in xdo(env, "search", "--onlyvisible", "--class", "Velstrand"):
        info = subprocess.run(["xwininfo", "-id", window], env=env, capture_output=True, text=True).stdout
        x = int(info.split("Absolute upper-left X:")[1].split()[0])
        y = int(info.split("Absolute upper-left Y:")[1].split()[0])
        with tempfile.NamedTemporaryFile(suffix=".pnm") as part:
            part.write(pnm_of(env, ["-id", window]))
            part.flush()
            image = subprocess.run(["pnmpaste", part.name, str(x), str(y)], input=image, check=True,
                                   capture_output=True).stdout
    with open(png, "wb") as f:
        f.write(subprocess.run(["pnmtopng"], input=image, check=True, capture_output=True).stdout)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("velstrand")
    p.add_argument("vltool")
    p.add_argument("fakeusb")
    p.add_argument("sim")
    p.add_argument("out")
    p.add_argument("--display")
    p.add_argument("--lang", default="9")
    # Where the synchronise button is on the screen: the last button of the main tool bar, with
    # the window at the corner (no window manager) in the size a fresh user's layout gives it.
    # The tool bar's texts differ by language, and so does this place (Ukrainian: 723,38).
    p.add_argument("--sync-at", default="734,38")
    p.add_argument("--usb-fail", choices=["claim", "open"])
    p.add_argument("--sim-args", default="")
    a = p.parse_args()
    end_message = bool(a.usb_fail or a.sim_args)
    os.makedirs(a.out, exist_ok=True)
    xvfb = None
    display = a.display
    if not display:
        xvfb, display = start_xvfb()
    station = None
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, HOME=tmp, XDG_DATA_HOME=f"{tmp}/data", XDG_CONFIG_HOME=f"{tmp}/config",
                   VELSTRAND_REGISTRY_DIR=f"{tmp}/registry", VELSTRAND_RUNTIME_DIR=f"{tmp}/runtime",
                   VL_LIBUSB_PATH=a.fakeusb, VL_FAKEUSB_CONFIG=f"{tmp}/usb.conf", DISPLAY=display)
        env.pop("QT_QPA_PLATFORM", None)
        os.makedirs(f"{tmp}/runtime", mode=0o700)
        try:
            studies = []
            for seed, name in ((11, "Bondar Hanna"), (12, "Koval Ivan"), (13, "Melnyk Petro")):
                path = f"{tmp}/gen{seed}.kvf"
                subprocess.run([a.vltool, "gen", "--layout", "bip3-adpcm", "--seconds", "60" if end_message else "7200",
                                "--seed", str(seed),
                                "--name", name, "--no-cue-index", "--out", path], env=env, check=True,
                               capture_output=True)
                studies.append(path)
            sim_args = " ".join(["--crc0"] + [f"--file S{i}.KVF={p}" for i, p in enumerate(studies)] + [a.sim_args])
            with open(f"{tmp}/usb.conf", "w") as conf:
                conf.write(f"sim\t{a.sim}\n")
                conf.write(f"device\t001\t002\t1915\t520F\tVL-3 Holter\t{sim_args}\n")
                if a.usb_fail:
                    conf.write(f"fail\t001/002\t{a.usb_fail}\n")
            archive = f"{tmp}/archive"
            os.makedirs(archive)
            subprocess.run([a.vltool, "archives", "add", archive, "--title", "Clinic"], env=env, check=True,
                           capture_output=True)
            subprocess.run([a.vltool, "reg", "set", "HKCU", "SOFTWARE\\Brantel\\Velstrand", "LangCode", "dword",
                            a.lang], env=env, check=True, capture_output=True)
            station = subprocess.Popen([a.velstrand], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_for("the main window", lambda: xdo(env, "search", "--onlyvisible", "--class", "Velstrand"), 30)
            time.sleep(3)  # the splash has gone and the first scan has ended
            shot(env, f"{a.out}/before.png")
            before = set(xdo(env, "search", "--onlyvisible", "--class", "Velstrand"))
            xdo(env, "mousemove", *a.sync_at.split(","), "click", "1")
            if end_message:
                # The run ends within a few seconds; its message stays until it is answered.
                wait_for("the end message", lambda: [w for w in xdo(env, "search", "--onlyvisible", "--class", "Velstrand")
                                                     if w not in before], 20)
                time.sleep(5)
                shot(env, f"{a.out}/end.png")
                return
            wait_for("the progress dialog",
                              lambda: [w for w in xdo(env, "search", "--onlyvisible", "--class", "Velstrand")
                                       if w not in before], 20)
            time.sleep(1)
            shot(env, f"{a.out}/progress.png")
            database = f"{tmp}/data/Velstrand/VlArchive.sqlite"
            wait_for("the end of the run and the three studies in the archive",
                     lambda: not set(xdo(env, "search", "--onlyvisible", "--class", "Velstrand")) - before
                     and len(records_in(database, archive)) == 3, 120, [("Velstrand", station)])
            time.sleep(2)
            shot(env, f"{a.out}/after.png")
            print("\n".join(sorted(os.listdir(archive))))
        finally:
            stop(station, "Velstrand", sys.stderr)
            stop(xvfb, "Xvfb", sys.stderr)


if __name__ == "__main__":
    main()
