"""Fetching of recordings that the telemedicine service delivers by e-mail.

The fetcher program runs this module on its worker thread:

    fetcher = Fetcher(home, options={...})
    fetcher.start_fetcher(account_id, protocol, folder, interval, server, port, use_ssl, user,
                          password, sender, delete_after_fetch)

start_fetcher polls the mailbox every `interval` seconds (one pass when interval <= 0) and returns
when stop_all() is called from another thread. Mails whose From address is exactly the sender
address give up their attachments ending in .kvf or .smsg, which are written into the account's
folder under a temporary name and renamed when complete. Every mail that was looked at is
remembered (per mailbox, in the home folder), so a mail is fetched once; a mail whose transfer
broke is not remembered and is fetched on the next pass.

Connections are TLS with certificate and host name verification: implicit TLS when use_ssl is
set, else STARTTLS (IMAP) or STLS (POP3); a plain connection is accepted only to a loopback
address. With protocol "imap" and an empty password the mailbox is signed in through OAuth 2.0
(authorization code with PKCE, state check and a loopback redirect, in the system browser); the
refresh token is kept in a 0600 file under the home folder.

The program's callbacks come from the built-in module callback_module; without it (a plain
interpreter) they write to standard output. Standard library only.
"""

import base64
import binascii
import email
import email.parser
import email.policy
import email.utils
import hashlib
import imaplib
import ipaddress
import json
import os
import poplib
import re
import secrets
import socket
import ssl
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

__all__ = ["Fetcher", "FetchError"]

STATE_IDLE = 0
STATE_WAITING = 2
STATE_FETCHING = 3
STATE_ERROR = -1

EXTENSIONS = (".kvf", ".smsg")
DEFAULT_MAX_MESSAGE_BYTES = 128 * 1024 * 1024
SOCKET_TIMEOUT = 60.0
SIGN_IN_TIMEOUT = 300.0
MAX_NAME_BYTES = 180
DEFAULT_OAUTH = {
    "imap_server": "imap.gmail.com",
    "auth_url": "https://accounts.google.com/o/oauth2/v2/auth",
    "token_url": "https://oauth2.googleapis.com/token",
    "scope": "https://mail.google.com/ openid email",
    "client_id": "",
    "client_secret": "",
}


class FetchError(Exception):
    """A failure the user is told about in one line."""


class Stopped(Exception):
    """stop_all() was called while a pass ran."""


class _PrintCallbacks:
    """Stand-in for the program's callbacks in a plain interpreter."""

    def print_log(self, msg):
        print(msg, flush=True)

    def error_msg(self, msg):
        print("error:", msg, flush=True)

    def state(self, s):
        pass

    def save_username(self, account_id, name):
        pass

    def file_stored(self, name):
        pass


def _program_callbacks():
    try:
        import callback_module
        return callback_module
    except ImportError:
        return _PrintCallbacks()


def _is_loopback(host):
    if host in ("localhost",):
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def _check_web_address(url, what):
    parts = urllib.parse.urlsplit(url)
    if parts.scheme == "https" and parts.hostname:
        return
    if parts.scheme == "http" and parts.hostname and _is_loopback(parts.hostname):
        return
    raise FetchError("%s must be an https address: %r" % (what, url))


def safe_file_name(name):
    """The last component of an attachment's name, fit to be created inside a folder, or None
    when nothing usable is left or the extension is not one we take."""
    if not name:
        return None
    name = name.replace("\\", "/").split("/")[-1]
    name = "".join(c for c in name if c.isprintable() and c not in '<>:"|?*')
    name = name.strip().lstrip(".").strip()
    if not name or name in (".", ".."):
        return None
    stem, ext = os.path.splitext(name)
    if ext.lower() not in EXTENSIONS:
        return None
    while len(stem.encode("utf-8")) > MAX_NAME_BYTES:
        stem = stem[:-1]
    if not stem:
        stem = "recording"
    return stem + ext.lower()


def _write_new_file(folder, name, data):
    """Writes data as folder/name (or name (N) when another file holds that name) through a
    temporary file renamed when complete. Returns the final path, or the existing file's path when
    it already holds the same bytes."""
    real_folder = os.path.realpath(folder)
    stem, ext = os.path.splitext(name)
    fd, temp = tempfile.mkstemp(prefix=".vlfetch-", suffix=".part", dir=real_folder)
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
        os.chmod(temp, 0o644)
        for n in range(0, 1000):
            candidate = name if n == 0 else "%s (%d)%s" % (stem, n, ext)
            path = os.path.join(real_folder, candidate)
            if os.path.dirname(os.path.realpath(path)) != real_folder:
                raise FetchError("attachment name leaves the folder: %r" % name)
            try:
                os.link(temp, path)  # never replaces an existing file
            except FileExistsError:
                try:
                    with open(path, "rb") as existing:
                        if existing.read(len(data) + 1) == data:
                            return path
                except OSError:
                    pass
                continue
            return path
        raise FetchError("no free name for %r" % name)
    finally:
        try:
            os.unlink(temp)
        except OSError:
            pass


class _SeenIds:
    """The ids of the mails of one mailbox that were already handled, kept in the home folder."""

    def __init__(self, home, key):
        digest = hashlib.sha256(key.encode("utf-8")).hexdigest()[:24]
        self.path = os.path.join(home, "fetcher-seen-%s.json" % digest)
        self.scope = ""
        self.ids = set()
        try:
            with open(self.path, "r", encoding="utf-8") as f:
                data = json.load(f)
            self.scope = str(data.get("scope", ""))
            self.ids = set(str(i) for i in data.get("ids", []))
        except (OSError, ValueError, AttributeError, TypeError):
            pass

    def set_scope(self, scope):
        if scope != self.scope:
            self.scope = scope
            self.ids = set()

    def add(self, mail_id):
        self.ids.add(str(mail_id))

    def keep_only(self, present):
        self.ids &= set(str(i) for i in present)

    def save(self):
        # Not synced: a list lost in a crash costs a second download, which finds the same bytes
        # already stored and adds no file.
        _write_private_json(self.path, {"scope": self.scope, "ids": sorted(self.ids)}, durable=False)


def _write_private_json(path, value, durable=True):
    folder = os.path.dirname(path)
    fd, temp = tempfile.mkstemp(prefix=".vlfetch-", suffix=".tmp", dir=folder)
    try:
        os.fchmod(fd, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as out:
            json.dump(value, out)
            out.flush()
            if durable:
                os.fsync(out.fileno())
        os.replace(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


MAX_MIME_DEPTH = 8


def mime_leaves(raw, start=0, end=None, depth=0):
    """The (headers, body) of every leaf part of a MIME message, the body a memoryview of raw. Only
    the headers go through the e-mail parser; bodies are found by their boundaries and never
    copied or parsed line by line, so a recording of megabytes costs little."""
    end = len(raw) if end is None else end
    body_start = _head_end(raw, start, end)
    headers = email.parser.BytesHeaderParser(policy=email.policy.default).parsebytes(raw[start:body_start])
    if headers.get_content_type() == "message/rfc822" and depth < MAX_MIME_DEPTH:
        return mime_leaves(raw, body_start, end, depth + 1)  # a forwarded mail
    boundary = headers.get_boundary() if headers.get_content_maintype() == "multipart" else None
    if boundary is None or depth >= MAX_MIME_DEPTH:
        return [(headers, memoryview(raw)[body_start:end])]
    leaves = []
    for part_start, part_end in _multipart_ranges(raw, body_start, end, boundary.encode("utf-8", "replace")):
        leaves.extend(mime_leaves(raw, part_start, part_end, depth + 1))
    return leaves


def _head_end(raw, start, end):
    """Where the body begins: after the first empty line (the whole range when there is none)."""
    for sep in (b"\r\n", b"\n"):
        if raw.startswith(sep, start):
            return start + len(sep)
    for limit in (min(end, start + 256 * 1024), end):
        found = [(at, len(sep)) for sep in (b"\r\n\r\n", b"\n\n") for at in (raw.find(sep, start, limit),)
                 if at != -1]
        if found:
            at, size = min(found)
            return at + size
    return end


def _multipart_ranges(raw, start, end, boundary):
    """The (start, end) of each part between the delimiter lines "--boundary", up to the closing
    "--boundary--"; the line break before a delimiter belongs to it."""
    marker = b"\n--" + boundary
    if raw.startswith(marker[1:], start):
        at, after = start, start + len(marker) - 1
    else:
        at = raw.find(marker, start, end)
        after = at + len(marker)
    ranges = []
    while at != -1:
        if raw[after:after + 2] == b"--":
            break
        line_end = raw.find(b"\n", after, end)
        if line_end == -1:
            break
        following = raw.find(marker, line_end, end)
        part_end = following if following != -1 else end
        if part_end > line_end + 1 and raw[part_end - 1:part_end] == b"\r":
            part_end -= 1
        ranges.append((line_end + 1, part_end))
        at, after = following, following + len(marker)
    return ranges


def _decoded_body(headers, body):
    encoding = str(headers.get("Content-Transfer-Encoding", "")).strip().lower()
    if encoding == "base64":
        return binascii.a2b_base64(body)
    if encoding == "quoted-printable":
        return binascii.a2b_qp(body)
    return bytes(body)


def _pop3_capabilities(conn):
    try:
        return conn.capa()
    except poplib.error_proto:
        return {}


def _sender_address(header_value):
    name, address = email.utils.parseaddr(header_value or "")
    return address.strip().lower()


class Fetcher:
    def __init__(self, home, options=None, callbacks=None):
        self.home = str(home)
        options = dict(options or {})
        self.cafile = options.get("cafile") or None
        self.max_message_bytes = int(options.get("max_message_bytes") or DEFAULT_MAX_MESSAGE_BYTES)
        self.oauth = dict(DEFAULT_OAUTH)
        for key in DEFAULT_OAUTH:
            if options.get("oauth_" + key):
                self.oauth[key] = str(options["oauth_" + key])
        self.cb = callbacks if callbacks is not None else _program_callbacks()
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self._sockets = set()
        self._password = ""

    # ----- the interface the program calls -----

    def start_fetcher(self, account_id, protocol, folder, interval, server, port, use_ssl, user,
                      password, sender, delete_after_fetch):
        account_id = str(account_id)
        protocol = str(protocol).lower()
        if protocol not in ("imap", "pop3"):
            raise FetchError("unknown protocol %r" % protocol)
        self._password = password or ""
        job = {
            "account_id": account_id, "protocol": protocol, "folder": str(folder),
            "server": str(server), "port": int(port) if port else None, "use_ssl": bool(use_ssl),
            "user": str(user or ""), "password": self._password,
            "sender": _sender_address(str(sender or "")), "delete": bool(delete_after_fetch),
        }
        if not job["sender"]:
            raise FetchError("no sender address is configured: set SenderAddress in the fetcher's settings")
        once = not interval or float(interval) <= 0
        while not self._stop.is_set():
            self.cb.state(STATE_FETCHING)
            try:
                self.fetch_pass(job)
                self.cb.state(STATE_WAITING)
            except Stopped:
                break
            except Exception as e:
                if self._stop.is_set():
                    break
                text = self._scrub("%s: %s" % (type(e).__name__, e))
                self.cb.print_log("fetch failed: " + text)
                self.cb.error_msg(text)
                self.cb.state(STATE_ERROR)
                if once:
                    raise FetchError(text) from None
            if once:
                break
            self._stop.wait(float(interval))
        self.cb.state(STATE_IDLE)

    def stop_all(self):
        self._stop.set()
        with self._lock:
            sockets = list(self._sockets)
        for sock in sockets:
            try:
                socket.socket.shutdown(sock, socket.SHUT_RDWR)
            except OSError:
                pass

    def disconnect_account(self, account_id):
        account_id = str(account_id)
        try:
            os.unlink(self._token_path(account_id))
        except FileNotFoundError:
            pass
        self.cb.save_username(account_id, "")
        self.cb.print_log("account %s signed out" % account_id)

    # ----- one pass -----

    def fetch_pass(self, job):
        folder = job["folder"]
        if not os.path.isdir(folder):
            raise FetchError("the archive folder does not exist: %s" % folder)
        if job["protocol"] == "imap":
            self._imap_pass(job)
        else:
            self._pop3_pass(job)

    def _ssl_context(self):
        context = ssl.create_default_context(cafile=self.cafile)
        context.check_hostname = True
        context.verify_mode = ssl.CERT_REQUIRED
        return context

    def _track(self, sock):
        with self._lock:
            self._sockets.add(sock)
        if self._stop.is_set():
            raise Stopped()

    def _untrack(self, sock):
        with self._lock:
            self._sockets.discard(sock)

    def _check_stop(self):
        if self._stop.is_set():
            raise Stopped()

    def _plain_allowed(self, server, what):
        if not _is_loopback(server):
            raise FetchError("%s offers no %s; a plain connection is refused" % (server, what))
        self.cb.print_log("%s: no TLS on a loopback connection" % server)

    def _connect(self, job):
        """A connection to the job's server, secured as the job asks, its socket tracked so that
        stop_all can break it."""
        server, port, context = job["server"], job["port"], self._ssl_context()
        if job["protocol"] == "imap":
            if job["use_ssl"]:
                conn = imaplib.IMAP4_SSL(server, port or 993, ssl_context=context, timeout=SOCKET_TIMEOUT)
            else:
                conn = imaplib.IMAP4(server, port or 143, timeout=SOCKET_TIMEOUT)
            upgrade, offered = "STARTTLS", lambda: "STARTTLS" in conn.capabilities
            start_tls = lambda: conn.starttls(ssl_context=context)
        else:
            if job["use_ssl"]:
                conn = poplib.POP3_SSL(server, port or 995, context=context, timeout=SOCKET_TIMEOUT)
            else:
                conn = poplib.POP3(server, port or 110, timeout=SOCKET_TIMEOUT)
            upgrade, offered = "STLS", lambda: "STLS" in _pop3_capabilities(conn)
            start_tls = lambda: conn.stls(context=context)
        try:
            self._track(conn.sock)
            if not job["use_ssl"]:
                if offered():
                    self._untrack(conn.sock)
                    start_tls()
                    self._track(conn.sock)
                else:
                    self._plain_allowed(server, upgrade)
        except BaseException:
            self._close(conn)
            raise
        return conn

    def _close(self, conn):
        """Closes the connection's socket (a POP3 quit has already closed it) and forgets every
        tracked socket: there is one connection at a time."""
        with self._lock:
            self._sockets.clear()
        if getattr(conn, "sock", None) is not None:
            try:
                conn.sock.close()
            except OSError:
                pass

    def _imap_pass(self, job):
        server, port = job["server"], job["port"]
        conn = self._connect(job)
        try:
            if job["password"]:
                if (job["user"] + job["password"]).isascii():
                    conn.login(job["user"], job["password"])
                else:  # LOGIN takes ASCII only; SASL PLAIN carries UTF-8
                    plain = "\0%s\0%s" % (job["user"], job["password"])
                    conn.authenticate("PLAIN", lambda challenge: plain.encode("utf-8"))
            else:
                token, user = self._oauth_access_token(job["account_id"], job["user"])
                auth = "user=%s\x01auth=Bearer %s\x01\x01" % (user, token)
                conn.authenticate("XOAUTH2", lambda challenge: auth.encode("utf-8"))
            typ, data = conn.select("INBOX")
            if typ != "OK":
                raise FetchError("cannot open INBOX")
            validity = conn.response("UIDVALIDITY")[1]
            seen = _SeenIds(self.home, "imap|%s|%s|%s" % (server.lower(), port or "", job["user"]))
            seen.set_scope(validity[0].decode("ascii", "replace")
                           if validity and isinstance(validity[0], bytes) else "")
            typ, data = conn.uid("SEARCH", None, "ALL")
            if typ != "OK":
                raise FetchError("mail search failed")
            uids = [u.decode("ascii") for u in (data[0] or b"").split()]
            seen.keep_only(uids)
            deleted = False
            try:
                fresh = [uid for uid in uids if uid not in seen.ids]
                from_sender = self._imap_from_sender(conn, fresh, job)
                for uid in fresh:
                    self._check_stop()
                    if uid in from_sender and self._imap_one(conn, uid, from_sender[uid], job):
                        if job["delete"]:
                            conn.uid("STORE", uid, "+FLAGS", "(\\Deleted)")
                            deleted = True
                    seen.add(uid)
                    seen.save()
            finally:
                seen.save()
            if deleted:
                conn.expunge()
            try:
                conn.logout()
            except (imaplib.IMAP4.error, OSError):
                pass
        finally:
            self._close(conn)

    def _imap_from_sender(self, conn, uids, job):
        """{uid: size} of the mails among uids whose From address is the sender, asked in batches
        (one round trip for many mails)."""
        found = {}
        for first in range(0, len(uids), 200):
            self._check_stop()
            typ, data = conn.uid("FETCH", ",".join(uids[first:first + 200]),
                                 "(UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM)])")
            if typ != "OK":
                raise FetchError("mail headers could not be read")
            for item in data:
                if not isinstance(item, tuple):
                    continue
                uid = re.search(rb"UID (\d+)", item[0])
                size = re.search(rb"RFC822\.SIZE (\d+)", item[0])
                header = email.message_from_bytes(item[1], policy=email.policy.compat32)
                if uid and _sender_address(header.get("From")) == job["sender"]:
                    found[uid.group(1).decode("ascii")] = int(size.group(1)) if size else 0
        return found

    def _imap_one(self, conn, uid, size, job):
        """Fetches one mail from the sender; True when its attachments were stored."""
        if size > self.max_message_bytes:
            self.cb.print_log("mail %s skipped: %d bytes is more than %d" % (uid, size, self.max_message_bytes))
            return False
        typ, data = conn.uid("FETCH", uid, "(BODY.PEEK[])")
        self._check_stop()
        if typ != "OK" or not data or not isinstance(data[0], tuple):
            raise FetchError("mail %s could not be read" % uid)
        return self._store_attachments(data[0][1], job)

    def _pop3_pass(self, job):
        server, port = job["server"], job["port"]
        conn = self._connect(job)
        try:
            if not job["password"]:
                raise FetchError("POP3 needs a password")
            conn.user(job["user"])
            conn.pass_(job["password"])
            seen = _SeenIds(self.home, "pop3|%s|%s|%s" % (server.lower(), port or "", job["user"]))
            listing = {}
            for line in conn.uidl()[1]:
                number, uid = line.decode("ascii", "replace").split(None, 1)
                listing[number] = uid
            sizes = {}
            for line in conn.list()[1]:
                number, size = line.decode("ascii", "replace").split(None, 1)
                sizes[number] = int(size)
            seen.keep_only(listing.values())
            try:
                for number, uid in listing.items():
                    self._check_stop()
                    if uid in seen.ids:
                        continue
                    header = email.message_from_bytes(b"\r\n".join(conn.top(number, 0)[1]),
                                                      policy=email.policy.compat32)
                    stored = False
                    if _sender_address(header.get("From")) == job["sender"]:
                        if sizes.get(number, 0) > self.max_message_bytes:
                            self.cb.print_log("mail %s skipped: %d bytes is more than %d"
                                              % (uid, sizes[number], self.max_message_bytes))
                        else:
                            lines = conn.retr(number)[1]
                            self._check_stop()
                            stored = self._store_attachments(b"\r\n".join(lines) + b"\r\n", job)
                    if stored and job["delete"]:
                        conn.dele(number)
                    seen.add(uid)
                    seen.save()
            finally:
                seen.save()
            conn.quit()  # deletions take effect here, after every stored file is complete
        finally:
            self._close(conn)

    def _store_attachments(self, raw, job):
        stored = False
        for headers, body in mime_leaves(raw):
            name = safe_file_name(headers.get_filename())
            if name is None:
                if headers.get_filename():
                    self.cb.print_log("attachment %r ignored" % headers.get_filename())
                continue
            path = _write_new_file(job["folder"], name, _decoded_body(headers, body))
            self.cb.file_stored(path)
            self.cb.print_log("stored %s" % os.path.basename(path))
            stored = True
        return stored

    # ----- OAuth 2.0 -----

    def _token_path(self, account_id):
        return os.path.join(self.home, "fetcher-oauth-%s.json" % re.sub(r"[^0-9A-Za-z_-]", "_", account_id))

    def _oauth_access_token(self, account_id, user):
        """An access token for the account and the mailbox name it belongs to. Uses the stored
        refresh token, or signs in through the browser when there is none or it is refused."""
        path = self._token_path(account_id)
        stored = {}
        try:
            with open(path, "r", encoding="utf-8") as f:
                stored = json.load(f)
        except (OSError, ValueError):
            stored = {}
        if stored.get("refresh_token"):
            try:
                reply = self._token_request({"grant_type": "refresh_token",
                                             "refresh_token": stored["refresh_token"]})
                name = stored.get("user") or user
                return reply["access_token"], name
            except FetchError as e:
                self.cb.print_log("stored sign-in refused, signing in again: %s" % e)
        return self._oauth_sign_in(account_id, user)

    def _token_request(self, fields):
        _check_web_address(self.oauth["token_url"], "token address")
        fields = dict(fields)
        fields["client_id"] = self.oauth["client_id"]
        if self.oauth.get("client_secret"):
            fields["client_secret"] = self.oauth["client_secret"]
        body = urllib.parse.urlencode(fields).encode("ascii")
        request = urllib.request.Request(self.oauth["token_url"], data=body, method="POST",
                                         headers={"Content-Type": "application/x-www-form-urlencoded"})
        try:
            with urllib.request.urlopen(request, timeout=SOCKET_TIMEOUT, context=self._ssl_context()) as response:
                reply = json.loads(response.read(1024 * 1024).decode("utf-8"))
        except urllib.error.HTTPError as e:
            raise FetchError("token request refused (HTTP %d)" % e.code) from None
        except (urllib.error.URLError, OSError, ValueError) as e:
            raise FetchError("token request failed: %s" % e) from None
        if not isinstance(reply, dict) or not reply.get("access_token"):
            raise FetchError("token reply without an access token")
        return reply

    def _oauth_sign_in(self, account_id, user):
        if not self.oauth["client_id"]:
            raise FetchError("no OAuth client id is configured")
        _check_web_address(self.oauth["auth_url"], "sign-in address")
        import webbrowser
        verifier = secrets.token_urlsafe(64)
        challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode("ascii")).digest()).rstrip(b"=")
        state = secrets.token_urlsafe(24)
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            listener.bind(("127.0.0.1", 0))
            listener.listen(4)
            listener.settimeout(0.5)
            self._track(listener)
            redirect = "http://127.0.0.1:%d/" % listener.getsockname()[1]
            query = urllib.parse.urlencode({
                "response_type": "code", "client_id": self.oauth["client_id"], "redirect_uri": redirect,
                "scope": self.oauth["scope"], "state": state, "code_challenge": challenge.decode("ascii"),
                "code_challenge_method": "S256", "access_type": "offline", "prompt": "consent",
            })
            separator = "&" if "?" in self.oauth["auth_url"] else "?"
            self.cb.print_log("signing in through the browser")
            webbrowser.open(self.oauth["auth_url"] + separator + query)
            code = self._wait_for_code(listener, state)
        finally:
            self._untrack(listener)
            listener.close()
        reply = self._token_request({"grant_type": "authorization_code", "code": code,
                                     "redirect_uri": redirect, "code_verifier": verifier})
        name = _id_token_email(reply.get("id_token")) or user
        if reply.get("refresh_token"):
            _write_private_json(self._token_path(account_id),
                                {"refresh_token": reply["refresh_token"], "user": name})
        if name:
            self.cb.save_username(account_id, name)
        return reply["access_token"], name

    def _wait_for_code(self, listener, state):
        deadline = time.monotonic() + SIGN_IN_TIMEOUT
        while time.monotonic() < deadline:
            self._check_stop()
            try:
                client, _ = listener.accept()
            except socket.timeout:
                continue
            with client:
                client.settimeout(5.0)
                try:
                    request = client.recv(8192).decode("latin-1")
                except OSError:
                    continue
                target = request.split(" ", 2)[1] if request.count(" ") >= 2 else "/"
                params = urllib.parse.parse_qs(urllib.parse.urlsplit(target).query)
                got_state = params.get("state", [""])[0]
                if not secrets.compare_digest(got_state.encode("utf-8"), state.encode("utf-8")):
                    _answer(client, 400, "This sign-in answer does not belong to this sign-in.")
                    continue
                if "error" in params:
                    _answer(client, 200, "Sign-in was refused. You may close this page.")
                    raise FetchError("sign-in refused: %s" % params["error"][0])
                code = params.get("code", [""])[0]
                if not code:
                    _answer(client, 400, "No sign-in code.")
                    continue
                _answer(client, 200, "Signed in. You may close this page.")
                return code
        raise FetchError("sign-in timed out")

    def _scrub(self, text):
        if self._password and len(self._password) >= 3:
            text = text.replace(self._password, "***")
        return text


def _answer(client, status, text):
    body = ("<html><body><p>%s</p></body></html>" % text).encode("utf-8")
    head = "HTTP/1.0 %d %s\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: %d\r\n" \
           "Connection: close\r\n\r\n" % (status, "OK" if status == 200 else "Bad Request", len(body))
    try:
        client.sendall(head.encode("ascii") + body)
    except OSError:
        pass


def _id_token_email(id_token):
    """The e-mail address in an ID token received straight from the token endpoint over TLS."""
    if not id_token or id_token.count(".") != 2:
        return ""
    payload = id_token.split(".")[1]
    try:
        claims = json.loads(base64.urlsafe_b64decode(payload + "=" * (-len(payload) % 4)))
    except (ValueError, TypeError):
        return ""
    return str(claims.get("email", "")) if isinstance(claims, dict) else ""
