"""The program's end after the arrival sound (arrival_sound_exit): it plays the station's built-in
sound through the real desktop services on a private sound server with a null output, then ends
normally. Each of three runs must end with exit code 0 and no sanitizer report.

Usage: sound_exit_check.py PROGRAM"""

import os
import subprocess
import sys
import tempfile

SOURCE = os.environ.get("VL_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from desktop_session import NullAudio, sanitizer_reports  # noqa: E402


def main():
    program = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix="vl-sound-") as root, NullAudio(root) as audio:
        if audio.server is None:
            print("SKIP: pulseaudio is not installed (Debian pulseaudio)")
            return 0
        env = dict(os.environ, PULSE_SERVER=audio.server, QT_QPA_PLATFORM="offscreen",
                   XDG_RUNTIME_DIR=os.path.join(root, "pulse-server"))
        for run in range(3):
            r = subprocess.run([program], env=env, capture_output=True, text=True, timeout=120)
            reports = sanitizer_reports(r.stderr)
            if r.returncode != 0 or reports:
                failures.append("run %d: exit code %d\n%s" % (run + 1, r.returncode, r.stderr[-4000:]))
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
