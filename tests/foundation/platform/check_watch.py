#!/usr/bin/env python3
"""vltool watch prints the changes that cp, mv and rm make in a watched folder, in order, and
ends cleanly on SIGINT. Usage: check_watch.py VLTOOL"""
import os
import queue
import signal
import subprocess
import sys
import tempfile
import threading


def main():
    vltool = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="vl_watch_") as tmp:
        watched = os.path.join(tmp, "watched")
        os.mkdir(watched)
        source = os.path.join(tmp, "source.kvf")
        with open(source, "wb") as f:
            f.write(b"KVFC" + bytes(5000))
        proc = subprocess.Popen([vltool, "watch", watched, "--wait-free"], stdout=subprocess.PIPE, text=True)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(l.rstrip("\n")) for l in proc.stdout], daemon=True).start()

        def expect(line):
            seen = []
            while True:
                try:
                    got = lines.get(timeout=20)
                except queue.Empty:
                    sys.exit("timed out waiting for %r; got %r" % (line, seen))
                seen.append(got)
                if got == line:
                    return seen

        expect("watching " + watched + "/")
        a = os.path.join(watched, "a.kvf")
        b = os.path.join(watched, "b.kvf")
        subprocess.run(["cp", source, a], check=True)
        got = expect("free " + a)
        subprocess.run(["mv", a, b], check=True)
        got += expect("renamed %s -> %s" % (a, b))
        got += expect("change " + b)
        subprocess.run(["rm", b], check=True)
        got += expect("deleted " + b)
        got += expect("change " + b)
        proc.send_signal(signal.SIGINT)
        if proc.wait(timeout=20) != 0:
            sys.exit("vltool watch exited with %d" % proc.returncode)
        # Repeated writes are folded by the kernel, so "modified" lines are counted out.
        folded = [l for l in got if not l.startswith("modified ")]
        expected = ["created " + a, "free " + a, "change " + a,
                    "change " + a, "renamed %s -> %s" % (a, b), "change " + b,
                    "deleted " + b, "change " + b]
        if folded != expected:
            sys.exit("events out of order:\n  got      %r\n  expected %r" % (folded, expected))
        if not any(l == "modified " + a for l in got):
            sys.exit("the copy's writes were not reported: %r" % got)
        # Bad input: a clear message naming what was wrong, exit code 1, nothing watched.
        for args, part in ((["watch"], "usage"),
                           (["watch", watched, "--bogus"], "--bogus"),
                           (["watch", os.path.join(tmp, "missing")], "no folder could be watched")):
            r = subprocess.run([vltool] + args, capture_output=True, text=True, timeout=20)
            if r.returncode != 1 or part not in r.stderr:
                sys.exit("vltool %s: exit %d, stderr %r" % (" ".join(args[1:]), r.returncode, r.stderr))
    print("vltool watch: cp, mv and rm reported in order; bad input refused")


if __name__ == "__main__":
    main()
