"""A desktop for the script tests that run the programs as a user would: a private X server
(Xvfb), a fresh user (home, runtime, settings, data and registry folders of its own), a private
sound server with a null output, screenshots, and waiting for a condition while the programs run.

    with tempfile.TemporaryDirectory() as root, NullAudio(root) as audio:
        xvfb, display = start_xvfb()
        env = fresh_user_env(root, display, audio)
        ...
        stop(xvfb, "Xvfb", logs)
"""

import os
import shutil
import signal
import sqlite3
import subprocess
import time

SOURCE = os.environ.get("VL_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def start_xvfb():
    """A private Xvfb on a free display; returns (process, ":N")."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    with os.fdopen(read, "rb") as f:
        while not number.endswith(b"\n"):
            chunk = f.read(1)
            if not chunk:
                break
            number += chunk
    assert number.strip(), "Xvfb did not start"
    display = ":" + number.decode().strip()
    # The server takes connections once it has named its display; one that ended at once (another
    # server on that display) is named here rather than by the program that cannot connect.
    assert xvfb.poll() is None, "Xvfb on %s ended at once (exit code %s)" % (display, xvfb.returncode)
    return xvfb, display


def stop(proc, name, logs):
    """Ends a program with SIGTERM (SIGKILL after 15 s), noting a kill in logs."""
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(15)
    except subprocess.TimeoutExpired:
        print("%s did not end on SIGTERM; killed" % name, file=logs)
        proc.kill()
        proc.wait()


def end_programs_in(folder):
    """Ends (SIGTERM, by process id) the programs run from files below folder, such as a fetcher
    the station started detached from an installed tree; waits up to 15 s for them to go."""
    folder = os.path.realpath(folder) + os.sep
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(os.path.join("/proc", entry, "exe"))
        except OSError:
            continue
        if exe.startswith(folder):
            pids.append(int(entry))
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + 15
    while pids and time.monotonic() < deadline:
        pids = [p for p in pids if os.path.exists("/proc/%d" % p)]
        time.sleep(0.1)


def wait_for(what, check, seconds, procs=()):
    """check()'s first true result within seconds; fails when one of procs (name, process) ends."""
    deadline = time.monotonic() + seconds
    while True:
        result = check()
        if result:
            return result
        for name, proc in procs:
            assert proc.poll() is None, "%s ended while waiting for %s" % (name, what)
        assert time.monotonic() < deadline, "timed out waiting for %s" % what
        time.sleep(0.1)


def shot(env, png):
    """The whole screen as a PNG (xwd through netpbm)."""
    xwd = subprocess.run(["xwd", "-root", "-silent", "-display", env["DISPLAY"]], env=env, check=True,
                         capture_output=True).stdout
    pnm = subprocess.run(["xwdtopnm"], input=xwd, check=True, capture_output=True).stdout
    with open(png, "wb") as f:
        f.write(subprocess.run(["pnmtopng"], input=pnm, check=True, capture_output=True).stdout)


def shot_window(env, window, png):
    """One window as a PNG. The root window cannot stand in for it: the contents of a window whose
    visual differs from the root's are undefined in a capture of the root."""
    xwd = subprocess.run(["xwd", "-id", str(window), "-silent", "-display", env["DISPLAY"]], env=env, check=True,
                         capture_output=True).stdout
    pnm = subprocess.run(["xwdtopnm"], input=xwd, check=True, capture_output=True).stdout
    with open(png, "wb") as f:
        f.write(subprocess.run(["pnmtopng"], input=pnm, check=True, capture_output=True).stdout)


def db_rows(db_file, sql, args=()):
    """The rows of a query on the station's archive database, read-only; [] while it cannot be read."""
    if not os.path.exists(db_file):
        return []
    try:
        con = sqlite3.connect("file:%s?mode=ro" % db_file, uri=True, timeout=2)
        try:
            return con.execute(sql, args).fetchall()
        finally:
            con.close()
    except sqlite3.Error:
        return []


def records_in(db_file, folder):
    """The file names of the archive's records in folder."""
    return [r[0] for r in db_rows(db_file, "SELECT FileName FROM Record") if r[0].startswith(folder + "/")]


def fresh_user_env(root, display=None, audio=None):
    """The environment of a user who never ran the programs, with everything under root."""
    runtime = os.path.join(root, "runtime")
    os.makedirs(runtime, 0o700, exist_ok=True)
    env = dict(os.environ, HOME=root, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb")
    for name, sub in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"), ("VELSTRAND_REGISTRY_DIR", "registry")):
        env[name] = os.path.join(root, sub)
    for name in ("DBUS_SESSION_BUS_ADDRESS", "VELSTRAND_RUNTIME_DIR", "QT_QPA_PLATFORMTHEME", "PULSE_SERVER"):
        env.pop(name, None)
    env.setdefault("LSAN_OPTIONS", "suppressions=" + os.path.join(SOURCE, "tests", "lsan.supp"))
    # The X keyboard library hands strndup a name that is not NUL-terminated (within its bound);
    # strict string checks would stop the programs when they connect to the X server.
    env["ASAN_OPTIONS"] = ":".join(filter(None, (env.get("ASAN_OPTIONS"), "strict_string_checks=0")))
    if display:
        env["DISPLAY"] = display
    if audio is not None and audio.server:
        env["PULSE_SERVER"] = audio.server
    return env


def sanitizer_reports(text):
    """The lines of a program's output that tell of a sanitizer's finding."""
    marks = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "AddressSanitizer:DEADLYSIGNAL",
             "WARNING: ThreadSanitizer")
    return [line for line in text.splitlines() if any(m in line for m in marks)]


class NullAudio:
    """A private PulseAudio server whose only output is a null sink, so the programs play their
    sounds through a real sound server on a machine without sound hardware. server is the address
    for PULSE_SERVER, or None when pulseaudio is not installed."""

    def __init__(self, root):
        self.folder = os.path.join(root, "pulse-server")
        self.server = None
        self.proc = None

    def __enter__(self):
        if shutil.which("pulseaudio") is None:
            return self
        os.makedirs(self.folder, 0o700, exist_ok=True)
        socket = os.path.join(self.folder, "native")
        env = dict(os.environ, HOME=self.folder, XDG_RUNTIME_DIR=self.folder)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.log = open(os.path.join(self.folder, "log"), "w")
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr",
             "-L", "module-native-protocol-unix socket=%s auth-anonymous=1" % socket,
             "-L", "module-null-sink sink_name=null"],
            env=env, stdout=self.log, stderr=self.log)
        wait_for("the sound server", lambda: os.path.exists(socket), 20, [("pulseaudio", self.proc)])
        self.server = "unix:" + socket
        return self

    def __exit__(self, *exc):
        if self.proc is not None:
            stop(self.proc, "pulseaudio", self.log)
            self.log.close()
        return False
