"""Two starts of VelstrandFetcher for one user: the second ends at once and the first shows its
settings window (message 1025). Usage: fetcher_single_instance_check.py VELSTRANDFETCHER"""

import os
import signal
import subprocess
import sys
import tempfile
import threading
import time


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="vlfetcher-two-") as root:
        runtime = os.path.join(root, "runtime")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, HOME=root, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(root, "config"),
                   XDG_DATA_HOME=os.path.join(root, "data"), VELSTRAND_REGISTRY_DIR=os.path.join(root, "registry"),
                   QT_QPA_PLATFORM="offscreen")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        source = os.environ.get("VL_SOURCE_DIR", "")
        if source:
            env.setdefault("LSAN_OPTIONS", "suppressions=" + os.path.join(source, "tests", "lsan.supp"))
        first = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(first.stderr), daemon=True)
        reader.start()
        try:
            socket_file = os.path.join(runtime, "velstrand-TFetcherSettingsForm.sock")
            deadline = time.monotonic() + 60
            while not os.path.exists(socket_file):
                assert first.poll() is None, "the first instance ended: %s" % "".join(lines)
                assert time.monotonic() < deadline, "the first instance never listened"
                time.sleep(0.05)
            second = subprocess.run([program], env=env, capture_output=True, text=True, timeout=60)
            assert second.returncode == 0, (second.returncode, second.stderr)
            deadline = time.monotonic() + 30
            while not any("message 1025: settings window shown" in line for line in lines):
                assert time.monotonic() < deadline, "the first instance did not show its window: %s" % "".join(lines)
                time.sleep(0.05)
            assert first.poll() is None, "the first instance must keep running"
        finally:
            if first.poll() is None:
                first.send_signal(signal.SIGTERM)
                try:
                    first.wait(10)
                except subprocess.TimeoutExpired:
                    first.kill()
                    first.wait()
    print("single instance: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
