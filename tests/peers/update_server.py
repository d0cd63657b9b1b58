"""A fake update server over HTTPS on 127.0.0.1 for the station's tests.

    update_server.py --dir DIR [--certs DIR] [--no-length] [--slow] [--redirect PATH=URL ...]

Serves the files of DIR/www under /update/vl/ (a name with a slash or a leading dot is 404), with
the test CA and certificates of push_server.py (made in --certs, default DIR, when missing).
Prints "PORT <n>" once it listens and writes one JSON line per request to DIR/requests.log
(method and path). --no-length sends the installers (every file but the description and the
signatures) without a Content-Length, ending the body by closing the connection; --slow sends
them in 4 KiB pieces 20 ms apart (a transfer a test can cancel in time). --redirect
answers a GET of /update/vl/PATH with 302 to URL.
"""
import argparse
import http.server
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from push_server import make_certificates  # noqa: E402

PREFIX = "/update/vl/"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--certs")
    p.add_argument("--no-length", action="store_true")
    p.add_argument("--slow", action="store_true")
    p.add_argument("--redirect", nargs="*", default=[])
    a = p.parse_args()
    redirects = dict(r.split("=", 1) for r in a.redirect)
    certs = a.certs or a.dir
    if not os.path.exists(os.path.join(certs, "wrong-host.pem")):
        make_certificates(certs)
    log_lock = threading.Lock()
    www = os.path.join(a.dir, "www")

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def reply(self, status, data, length=True, headers=(), slow=False):
            self.send_response(status)
            for k, v in headers:
                self.send_header(k, v)
            if length:
                self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            step = 4096 if slow else max(1, len(data))
            try:
                for at in range(0, len(data), step):
                    self.wfile.write(data[at:at + step])
                    if slow:
                        self.wfile.flush()
                        time.sleep(0.02)
            except OSError:
                pass  # the client went away (a cancelled download)

        def do_GET(self):
            path = urllib.parse.urlsplit(self.path).path
            with log_lock, open(os.path.join(a.dir, "requests.log"), "a", encoding="utf-8") as f:
                f.write(json.dumps({"method": "GET", "path": path}) + "\n")
            name = path[len(PREFIX):] if path.startswith(PREFIX) else ""
            if name in redirects:
                return self.reply(302, b"", headers=[("Location", redirects[name])])
            file = os.path.join(www, name)
            if not name or "/" in name or name.startswith(".") or not os.path.isfile(file):
                return self.reply(404, b"no such file")
            with open(file, "rb") as f:
                data = f.read()
            installer = not name.endswith(".json") and not name.endswith(".sig")
            self.reply(200, data, length=not (a.no_length and installer), slow=a.slow and installer)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(certs, "good.pem"), os.path.join(certs, "good.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
