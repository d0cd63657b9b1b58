"""vltool update-check against the fake update server: a newer version is reported (and only
reported without --yes), downloaded, verified and run with --yes, a tampered signature ends with
exit 1 and runs nothing, and the same version reports result 0."""
import json
import os
import subprocess
import sys
import tempfile
import time

vltool = sys.argv[1]
peers = os.path.join(os.environ["VL_SOURCE_DIR"], "tests", "peers")


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


with tempfile.TemporaryDirectory() as d:
    www = os.path.join(d, "www")
    os.mkdir(www)
    key, pub = os.path.join(d, "key.pem"), os.path.join(d, "pub.pem")
    openssl("genpkey", "-algorithm", "ed25519", "-out", key)
    openssl("pkey", "-in", key, "-pubout", "-out", pub)
    marker = os.path.join(d, "installed")
    installer = os.path.join(www, "Setup.run")
    with open(installer, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s' \"$1\" > '{marker}'\n")
    openssl("pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", installer, "-out", installer + ".sig")
    with open(os.path.join(www, "velstrand_info.json"), "w") as f:
        json.dump([{"type": "setup", "setupInfo": {"versionName": "1.2.10.0"}, "path": "Setup.run"}], f)
    server = subprocess.Popen([sys.executable, os.path.join(peers, "update_server.py"), "--dir", d],
                              stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline().split()[1])
        setup = os.path.join(d, "setup")
        base = [vltool, "update-check", "--base", f"https://127.0.0.1:{port}", "--ca", os.path.join(d, "ca.pem"),
                "--pubkey", pub, "--setup-dir", setup]

        ask = subprocess.run(base + ["--current", "1.2.9.5"], capture_output=True, text=True)
        assert ask.returncode == 0, ask
        assert ask.stdout == "stage 0: result 1, version 1.2.10.0\nstage 2: result 0\n", ask

        same = subprocess.run(base + ["--current", "1.2.10.0"], capture_output=True, text=True)
        assert same.returncode == 0 and same.stdout.startswith("stage 0: result 0,"), same

        with open(installer + ".sig", "rb") as f:
            good = f.read()
        with open(installer + ".sig", "wb") as f:
            f.write(bytes([good[0] ^ 1]) + good[1:])
        bad = subprocess.run(base + ["--current", "1.0", "--yes"], capture_output=True, text=True)
        assert bad.returncode == 1 and "signature" in bad.stderr, bad
        assert "stage 2: result 0" in bad.stdout and os.listdir(setup) == [], (bad, os.listdir(setup))

        with open(installer + ".sig", "wb") as f:
            f.write(good)
        ok = subprocess.run(base + ["--current", "1.0", "--yes"], capture_output=True, text=True)
        assert ok.returncode == 0, ok
        lines = ok.stdout.splitlines()
        assert lines[:2] == ["stage 0: result 1, version 1.2.10.0", "stage 1: downloading"], ok
        assert "progress 100%" in lines and lines[-2:] == ["progress end", "stage 2: result 1"], ok
        for _ in range(200):
            if os.path.exists(marker) and os.listdir(setup) == []:
                break
            time.sleep(0.05)
        with open(marker) as f:
            assert f.read() == "--silent"
        assert os.listdir(setup) == [], os.listdir(setup)
    finally:
        server.kill()
        server.wait()
print("ok")
