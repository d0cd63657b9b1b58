"""A fake push service over HTTPS on 127.0.0.1 for the station's tests.

    push_server.py --dir DIR [--certs DIR] [--keys NAME=KEY ...] [--send-status N] [--send-body TEXT]
                   [--cert good|wrong-host] [--hang] [--redirect URL]

Makes, in the --certs folder (default DIR; kept when it already holds them), a test CA (ca.pem), a certificate for 127.0.0.1 signed by it and one for another
host name, serves with the one --cert names, prints "PORT <n>" once it listens, and writes one
JSON line per request to DIR/requests.log (method, path, query, headers, body as text).

Replies: GET /fcm/notification?notification_key_name=NAME answers {"notification_key": KEY} for a
name given with --keys, else 400 {"error": "notification_key not found"}. POST /fcm/send answers
--send-status (default 200) with --send-body (default {"success": 1, "failure": 0}). --hang never
answers; --redirect answers every request with 302 to URL.
"""
import argparse
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(folder):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
            "-subj", "/CN=Velstrand test CA", "-keyout", "ca.key", "-out", "ca.pem", cwd=folder)
    for name, san in (("good", "IP:127.0.0.1"), ("wrong-host", "DNS:push.other.example")):
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-subj", f"/CN={name}", "-keyout", f"{name}.key", "-out", f"{name}.csr", cwd=folder)
        with open(os.path.join(folder, f"{name}.ext"), "w") as f:
            f.write(f"subjectAltName={san}\n")
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-days", "2", "-extfile", f"{name}.ext", "-out", f"{name}.pem", cwd=folder)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--certs")
    p.add_argument("--keys", nargs="*", default=[])
    p.add_argument("--send-status", type=int, default=200)
    p.add_argument("--send-body", default='{"success": 1, "failure": 0}')
    p.add_argument("--cert", default="good", choices=["good", "wrong-host"])
    p.add_argument("--hang", action="store_true")
    p.add_argument("--redirect")
    a = p.parse_args()
    keys = dict(k.split("=", 1) for k in a.keys)
    certs = a.certs or a.dir
    if not os.path.exists(os.path.join(certs, "wrong-host.pem")):
        make_certificates(certs)
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def record(self, body):
            url = urllib.parse.urlsplit(self.path)
            entry = {"method": self.command, "path": url.path, "query": urllib.parse.parse_qs(url.query),
                     "headers": {k.lower(): v for k, v in self.headers.items()}, "body": body}
            with log_lock, open(os.path.join(a.dir, "requests.log"), "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

        def reply(self, status, body, headers=()):
            data = body.encode("utf-8")
            self.send_response(status)
            for k, v in headers:
                self.send_header(k, v)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def handle_any(self, body):
            self.record(body)
            if a.hang:
                time.sleep(3600)
            if a.redirect:
                return self.reply(302, "{}", [("Location", a.redirect)])
            url = urllib.parse.urlsplit(self.path)
            if self.command == "GET" and url.path == "/fcm/notification":
                name = urllib.parse.parse_qs(url.query).get("notification_key_name", [""])[0]
                if name in keys:
                    return self.reply(200, json.dumps({"notification_key": keys[name]}))
                return self.reply(400, json.dumps({"error": "notification_key not found"}))
            if self.command == "POST" and url.path == "/fcm/send":
                return self.reply(a.send_status, a.send_body)
            return self.reply(404, json.dumps({"error": "no such path"}))

        def do_GET(self):
            self.handle_any("")

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            raw = self.rfile.read(length)
            try:
                body = raw.decode("ascii")
            except UnicodeDecodeError:
                body = "NOT ASCII: " + raw.decode("utf-8", "replace")
            self.handle_any(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(certs, f"{a.cert}.pem"), os.path.join(certs, f"{a.cert}.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
