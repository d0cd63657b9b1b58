"""vltool push against the fake push service: a message is looked up and sent (exit 0, "sent"),
an unknown address ends with the service's error and exit 1, a missing key file is named."""
import json
import os
import subprocess
import sys
import tempfile

vltool = sys.argv[1]
peers = os.path.join(os.environ["VL_SOURCE_DIR"], "tests", "peers")
with tempfile.TemporaryDirectory() as d:
    server = subprocess.Popen([sys.executable, os.path.join(peers, "push_server.py"), "--dir", d,
                               "--keys", "doctor@example.org=group-7"], stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline().split()[1])
        key_file = os.path.join(d, "key")
        with open(key_file, "w") as f:
            f.write("AAAAbcdEf01:" + "y" * 162 + "\n")
        base = [vltool, "push", "--endpoint", f"https://127.0.0.1:{port}", "--ca", os.path.join(d, "ca.pem"),
                "--key-file", key_file, "--sender", "123456789012", "--data", '{"msg_type":"2","record_nos":"5"}']
        ok = subprocess.run(base + ["--to", "doctor@example.org"], capture_output=True, text=True)
        assert ok.returncode == 0 and ok.stdout == "sent\n", ok
        bad = subprocess.run(base + ["--to", "stranger@example.org"], capture_output=True, text=True)
        assert bad.returncode == 1 and "notification_key not found" in bad.stderr, bad
        nokey = subprocess.run([a if a != key_file else key_file + ".none" for a in base] + ["--to", "x"],
                               capture_output=True, text=True)
        assert nokey.returncode == 1 and "key.none" in nokey.stderr, nokey
        with open(os.path.join(d, "requests.log")) as f:
            log = [json.loads(line) for line in f]
        assert [r["path"] for r in log] == ["/fcm/notification", "/fcm/send", "/fcm/notification"], log
        assert json.loads(log[1]["body"]) == {"to": "group-7", "data": {"msg_type": "2", "record_nos": "5"}}
    finally:
        server.kill()
        server.wait()
print("ok")
