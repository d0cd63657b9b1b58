"""A small OAuth 2.0 authorization and token server for tests, on 127.0.0.1 over plain HTTP.

    with TokenServer(client_id="vl-test", email="doctor@example.org") as server:
        server.auth_url, server.token_url

GET /authorize with the usual query (response_type=code, client_id, redirect_uri, state,
code_challenge, code_challenge_method=S256) answers 302 to the redirect address with a fresh
code and the same state; the code remembers the challenge. POST /token accepts
grant_type=authorization_code (the code once, the same redirect address, and a code_verifier whose
SHA-256 matches the challenge) and grant_type=refresh_token (a token it issued); it answers an
access token, a refresh token on sign-in and an ID token carrying the e-mail address. Every
request is recorded in server.requests.
"""

import base64
import hashlib
import http.server
import json
import secrets
import threading
import urllib.parse


def _b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


class TokenServer:
    def __init__(self, client_id="vl-test", email="doctor@example.org"):
        self.client_id = client_id
        self.email = email
        self.codes = {}
        self.refresh_tokens = set()
        self.access_tokens = set()
        self.requests = []
        self.lock = threading.Lock()
        self.httpd = None
        self.thread = None

    def __enter__(self):
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                owner._authorize(self)

            def do_POST(self):
                owner._token(self)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        base = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        self.auth_url = base + "/authorize"
        self.token_url = base + "/token"
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()

    def _reply(self, handler, status, body=None, headers=()):
        data = json.dumps(body).encode() if body is not None else b""
        handler.send_response(status)
        for name, value in headers:
            handler.send_header(name, value)
        handler.send_header("Content-Type", "application/json")
        handler.send_header("Content-Length", str(len(data)))
        handler.end_headers()
        handler.wfile.write(data)

    def _authorize(self, handler):
        url = urllib.parse.urlsplit(handler.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        with self.lock:
            self.requests.append(("authorize", query))
        if url.path != "/authorize" or query.get("client_id") != self.client_id \
                or query.get("code_challenge_method") != "S256" or not query.get("code_challenge"):
            return self._reply(handler, 400, {"error": "invalid_request"})
        code = secrets.token_urlsafe(16)
        with self.lock:
            self.codes[code] = (query["code_challenge"], query["redirect_uri"])
        target = query["redirect_uri"] + "?" + urllib.parse.urlencode({"code": code, "state": query.get("state", "")})
        self._reply(handler, 302, headers=[("Location", target)])

    def _token(self, handler):
        length = int(handler.headers.get("Content-Length", "0"))
        form = dict(urllib.parse.parse_qsl(handler.rfile.read(length).decode()))
        with self.lock:
            self.requests.append(("token", form))
        if form.get("client_id") != self.client_id:
            return self._reply(handler, 401, {"error": "invalid_client"})
        grant = form.get("grant_type")
        with self.lock:
            if grant == "authorization_code":
                entry = self.codes.pop(form.get("code", ""), None)
                if entry is None or entry[1] != form.get("redirect_uri"):
                    return self._reply(handler, 400, {"error": "invalid_grant"})
                verifier = form.get("code_verifier", "").encode()
                if _b64url(hashlib.sha256(verifier).digest()) != entry[0]:
                    return self._reply(handler, 400, {"error": "invalid_grant"})
                refresh = secrets.token_urlsafe(16)
                self.refresh_tokens.add(refresh)
            elif grant == "refresh_token":
                if form.get("refresh_token") not in self.refresh_tokens:
                    return self._reply(handler, 400, {"error": "invalid_grant"})
                refresh = None
            else:
                return self._reply(handler, 400, {"error": "unsupported_grant_type"})
            access = secrets.token_urlsafe(16)
            self.access_tokens.add(access)
        body = {"access_token": access, "token_type": "Bearer", "expires_in": 3600}
        if refresh:
            body["refresh_token"] = refresh
            claims = _b64url(json.dumps({"email": self.email}).encode())
            body["id_token"] = "%s.%s.%s" % (_b64url(b'{"alg":"none"}'), claims, "sig")
        self._reply(handler, 200, body)
