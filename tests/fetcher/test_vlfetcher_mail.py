"""The fetching module against a real dovecot (IMAP and POP3, TLS and STARTTLS) and against the
OAuth test server. Run by CTest with the system interpreter:

    python3 test_vlfetcher_mail.py          (VL_SOURCE_DIR names the source tree)
"""

import email.message
import email.policy
import email.utils
import hashlib
import os
import shutil
import socket
import stat
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

SOURCE = os.environ.get("VL_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "fetcher", "python"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "peers"))

import mail_dovecot  # noqa: E402
import oauth_token_server  # noqa: E402
import vlfetcher  # noqa: E402

SENDER = "studies@telemed.example.org"
PASSWORD = 'pa"ss\\word-\u0436'


class Recorder:
    """The program's callbacks, recorded."""

    def __init__(self):
        self.logs, self.errors, self.states, self.users, self.stored = [], [], [], [], []

    def print_log(self, msg):
        self.logs.append(str(msg))

    def error_msg(self, msg):
        self.errors.append(str(msg))

    def state(self, s):
        self.states.append(s)

    def save_username(self, account_id, name):
        self.users.append((account_id, name))

    def file_stored(self, name):
        self.stored.append(name)


def make_mail(sender, attachments, subject="study"):
    msg = email.message.EmailMessage()
    msg["From"] = sender
    msg["To"] = "doctor@clinic.example.org"
    msg["Subject"] = subject
    msg["Message-ID"] = email.utils.make_msgid()
    msg.set_content("A study is attached.")
    for name, data in attachments:
        msg.add_attachment(data, maintype="application", subtype="octet-stream", filename=name)
    return msg.as_bytes()


def recording(size, seed):
    return bytes((i * 31 + seed * 7 + (i >> 8)) & 0xFF for i in range(size))


class CuttingProxy:
    """Forwards one port to another and drops every connection once the server has sent more
    than `limit` bytes on it."""

    def __init__(self, target_port, limit):
        self.target_port, self.limit = target_port, limit
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.target_port))
            threading.Thread(target=self._pump, args=(client, server, None), daemon=True).start()
            threading.Thread(target=self._pump, args=(server, client, self.limit), daemon=True).start()

    @staticmethod
    def _pump(source, target, limit):
        sent = 0
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if limit is not None and sent + len(data) > limit:
                    target.sendall(data[: limit - sent])
                    break
                target.sendall(data)
                sent += len(data)
        except OSError:
            pass
        for s in (source, target):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def close(self):
        self.listener.close()


@unittest.skipIf(mail_dovecot.dovecot_binary() is None, "dovecot is not installed (Debian dovecot-imapd, dovecot-pop3d)")
class MailTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vlfetch-")
        cls.server = mail_dovecot.MailServer(os.path.join(cls.root, "dovecot"))
        cls.server.start()
        # Every mailbox is made before the first sign-in: dovecot reads its user file once per
        # change of its time stamp, which has whole seconds only.
        cls.users = ["box%d" % i for i in range(24)]
        for user in cls.users:
            cls.server.add_user(user, PASSWORD)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.case = tempfile.mkdtemp(dir=self.root)
        self.home = os.path.join(self.case, "home")
        self.folder = os.path.join(self.case, "archive")
        os.makedirs(self.home)
        os.makedirs(self.folder)
        self.user = self.users.pop()

    def fetcher(self, cafile=True, **options):
        self.calls = Recorder()
        if cafile:
            options["cafile"] = self.server.ca_file
        return vlfetcher.Fetcher(self.home, options=options, callbacks=self.calls)

    def run_pass(self, fetcher, protocol="imap", port_name="imaps", use_ssl=True, delete=False, port=None):
        fetcher.start_fetcher("0", protocol, self.folder, 0.0, "localhost", port or self.server.ports[port_name],
                              use_ssl, self.user, PASSWORD, SENDER, delete)

    def folder_files(self):
        return sorted(os.listdir(self.folder))

    def test_recording_from_the_sender_arrives_whole_over_every_protocol(self):
        data = recording(300000, 1)
        self.server.deliver(self.user, make_mail("Telemed <%s>" % SENDER.upper(), [("rec.kvf", data)]))
        self.server.deliver(self.user, make_mail("other@example.org", [("foreign.kvf", recording(500, 2))]))
        self.server.deliver(self.user, make_mail(SENDER + ".evil.org", [("near.kvf", recording(500, 3))]))
        cases = [("imap", "imaps", True), ("imap", "imap", False), ("pop3", "pop3s", True), ("pop3", "pop3", False)]
        for protocol, port_name, use_ssl in cases:
            with self.subTest(protocol=protocol, port=port_name):
                for name in os.listdir(self.folder):
                    os.unlink(os.path.join(self.folder, name))
                for name in os.listdir(self.home):
                    os.unlink(os.path.join(self.home, name))
                self.run_pass(self.fetcher(), protocol, port_name, use_ssl)
                self.assertEqual(self.folder_files(), ["rec.kvf"])
                with open(os.path.join(self.folder, "rec.kvf"), "rb") as f:
                    self.assertEqual(f.read(), data)
                self.assertEqual(self.calls.stored, [os.path.join(os.path.realpath(self.folder), "rec.kvf")])
                self.assertEqual(self.calls.states[-1], vlfetcher.STATE_IDLE)
                self.assertEqual(self.calls.errors, [])
                # The next pass remembers what it has seen.
                os.unlink(os.path.join(self.folder, "rec.kvf"))
                self.run_pass(self.fetcher(), protocol, port_name, use_ssl)
                self.assertEqual(self.folder_files(), [])

    def test_hostile_names_stay_inside_the_folder(self):
        names = ["../../escape.kvf", "..\\..\\win.KVF", "/etc/abs.kvf", ".hidden.smsg", "run.sh", "a\x1b\x07b.kvf",
                 "x" * 400 + ".kvf"]
        self.server.deliver(self.user, make_mail(SENDER, [(n, recording(100 + i, i)) for i, n in enumerate(names)]))
        self.run_pass(self.fetcher())
        files = self.folder_files()
        self.assertEqual(sorted(files), sorted(["escape.kvf", "win.kvf", "abs.kvf", "hidden.smsg", "ab.kvf",
                                                "x" * vlfetcher.MAX_NAME_BYTES + ".kvf"]))
        self.assertEqual(os.listdir(self.case), ["archive", "home"] if os.listdir(self.case)[0] == "archive"
                         else ["home", "archive"])
        self.assertFalse(os.path.exists(os.path.join(self.root, "escape.kvf")))

    def test_same_name_with_other_bytes_gets_a_new_name(self):
        with open(os.path.join(self.folder, "rec.kvf"), "wb") as f:
            f.write(b"older study")
        self.server.deliver(self.user, make_mail(SENDER, [("rec.kvf", recording(1000, 5))]))
        self.run_pass(self.fetcher())
        self.assertEqual(self.folder_files(), ["rec (1).kvf", "rec.kvf"])
        with open(os.path.join(self.folder, "rec.kvf"), "rb") as f:
            self.assertEqual(f.read(), b"older study")

    def test_delete_after_fetch_removes_only_fetched_mails(self):
        for protocol, port_name in (("imap", "imaps"), ("pop3", "pop3s")):
            with self.subTest(protocol=protocol):
                self.server.deliver(self.user, make_mail(SENDER, [("d-%s.kvf" % protocol, recording(2000, 6))]))
                self.server.deliver(self.user, make_mail("other@example.org", [("f.kvf", b"x")]))
                before = self.server.mail_count(self.user)
                self.run_pass(self.fetcher(), protocol, port_name, delete=True)
                self.assertIn("d-%s.kvf" % protocol, self.folder_files())
                self.assertEqual(self.server.mail_count(self.user), before - 1)

    def test_kept_mails_stay_on_the_server(self):
        self.server.deliver(self.user, make_mail(SENDER, [("keep.kvf", recording(2000, 7))]))
        self.run_pass(self.fetcher())
        self.assertEqual(self.folder_files(), ["keep.kvf"])
        self.assertEqual(self.server.mail_count(self.user), 1)

    def test_certificate_that_is_not_trusted_is_refused(self):
        self.server.deliver(self.user, make_mail(SENDER, [("rec.kvf", recording(1000, 8))]))
        for protocol, port_name, use_ssl in (("imap", "imaps", True), ("imap", "imap", False),
                                             ("pop3", "pop3s", True), ("pop3", "pop3", False)):
            with self.subTest(protocol=protocol, port=port_name):
                fetcher = self.fetcher(cafile=False)
                with self.assertRaisesRegex(vlfetcher.FetchError, "CERTIFICATE_VERIFY_FAILED"):
                    self.run_pass(fetcher, protocol, port_name, use_ssl)
                self.assertEqual(self.calls.states[-1], vlfetcher.STATE_ERROR)
                self.assertEqual(self.folder_files(), [])

    def test_password_never_reaches_the_log(self):
        fetcher = self.fetcher()
        self.calls = Recorder()
        fetcher.cb = self.calls
        with self.assertRaises(vlfetcher.FetchError) as raised:
            fetcher.start_fetcher("0", "imap", self.folder, 0.0, "localhost", self.server.ports["imaps"], True,
                                  self.user + "-nobody", PASSWORD, SENDER, False)
        text = "\n".join(self.calls.logs + self.calls.errors + [str(raised.exception)])
        self.assertIn("AUTHENTICATIONFAILED", text)
        self.assertNotIn(PASSWORD, text)

    def test_mail_over_the_size_cap_is_skipped(self):
        self.server.deliver(self.user, make_mail(SENDER, [("big.kvf", recording(200000, 9))]))
        self.server.deliver(self.user, make_mail(SENDER, [("small.kvf", recording(1000, 10))]))
        for protocol, port_name in (("imap", "imaps"), ("pop3", "pop3s")):
            with self.subTest(protocol=protocol):
                for name in os.listdir(self.home):
                    os.unlink(os.path.join(self.home, name))
                for name in os.listdir(self.folder):
                    os.unlink(os.path.join(self.folder, name))
                self.run_pass(self.fetcher(max_message_bytes=100000), protocol, port_name)
                self.assertEqual(self.folder_files(), ["small.kvf"])
                self.assertTrue(any("skipped" in line for line in self.calls.logs), self.calls.logs)

    def test_connection_dropped_mid_attachment_leaves_nothing_and_next_pass_fetches(self):
        data = recording(1500000, 11)
        self.server.deliver(self.user, make_mail(SENDER, [("cut.kvf", data)]))
        for protocol, port_name in (("imap", "imap"), ("pop3", "pop3")):
            with self.subTest(protocol=protocol):
                for name in os.listdir(self.folder):
                    os.unlink(os.path.join(self.folder, name))
                proxy = CuttingProxy(self.server.ports[port_name], 600000)
                try:
                    with self.assertRaises(vlfetcher.FetchError):
                        self.run_pass(self.fetcher(), protocol, use_ssl=False, port=proxy.port)
                finally:
                    proxy.close()
                self.assertEqual(self.folder_files(), [])
                self.run_pass(self.fetcher(), protocol, port_name, use_ssl=False)
                self.assertEqual(self.folder_files(), ["cut.kvf"])
                with open(os.path.join(self.folder, "cut.kvf"), "rb") as f:
                    self.assertEqual(f.read(), data)

    def test_stop_all_ends_a_polling_fetcher_promptly(self):
        fetcher = self.fetcher()
        thread = threading.Thread(target=fetcher.start_fetcher, args=(
            "0", "imap", self.folder, 120.0, "localhost", self.server.ports["imaps"], True, self.user, PASSWORD,
            SENDER, False))
        thread.start()
        deadline = time.monotonic() + 20
        while vlfetcher.STATE_WAITING not in self.calls.states and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertIn(vlfetcher.STATE_WAITING, self.calls.states)
        stopped = time.monotonic()
        fetcher.stop_all()
        thread.join(5)
        self.assertFalse(thread.is_alive())
        self.assertLess(time.monotonic() - stopped, 1.5)
        self.assertEqual(self.calls.states[-1], vlfetcher.STATE_IDLE)


class PlainTransportTests(unittest.TestCase):
    def test_plain_connections_only_to_loopback(self):
        fetcher = vlfetcher.Fetcher(tempfile.gettempdir(), callbacks=Recorder())
        for host in ("127.0.0.1", "::1", "localhost", "127.1.2.3"):
            fetcher._plain_allowed(host, "STARTTLS")
        for host in ("mail.example.org", "10.0.0.1", "192.168.1.1", "localhost.example.org"):
            with self.subTest(host=host), self.assertRaises(vlfetcher.FetchError):
                fetcher._plain_allowed(host, "STARTTLS")


class SenderTests(unittest.TestCase):
    def test_missing_sender_names_the_setting(self):
        # The log line is all the user sees: it names the setting to fill in.
        fetcher = vlfetcher.Fetcher(tempfile.gettempdir(), callbacks=Recorder())
        for sender in ("", "   ", None):
            with self.subTest(sender=sender), self.assertRaisesRegex(vlfetcher.FetchError, "SenderAddress"):
                fetcher.start_fetcher("0", "imap", tempfile.gettempdir(), 0.0, "localhost", 993, True, "user",
                                      "password", sender, False)


class OAuthTests(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="vlfetch-oauth-")
        self.calls = Recorder()
        self.opened = []
        self.browser = self

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)
        sys.modules.pop("webbrowser", None)

    # The browser, played by the test: follows the sign-in page's redirect to the fetcher.
    def open(self, url, *args, **kwargs):
        self.opened.append(url)
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query))
        redirect = query["redirect_uri"]
        self.assertTrue(redirect.startswith("http://127.0.0.1:"))

        class NoRedirect(urllib.request.HTTPRedirectHandler):
            def redirect_request(self, *a, **k):
                return None

        def browse():
            opener = urllib.request.build_opener(NoRedirect)
            try:
                opener.open(url, timeout=5)
            except urllib.error.HTTPError as e:
                location = e.headers["Location"]
            if self.forge_first:
                # A page that guesses the redirect address but not the state is turned away.
                forged = redirect + "?" + urllib.parse.urlencode({"code": "stolen", "state": "guess"})
                with self.assertRaises(urllib.error.HTTPError) as refused:
                    urllib.request.urlopen(forged, timeout=5)
                self.forged_status = refused.exception.code
            with urllib.request.urlopen(location, timeout=5) as answer:
                self.answer = answer.read().decode()

        threading.Thread(target=browse, daemon=True).start()

    def fetcher(self, server):
        sys.modules["webbrowser"] = self
        return vlfetcher.Fetcher(self.home, callbacks=self.calls, options={
            "oauth_auth_url": server.auth_url, "oauth_token_url": server.token_url, "oauth_client_id": "vl-test"})

    def test_sign_in_through_the_browser_then_refresh(self):
        import urllib.error  # noqa: F401
        self.forge_first = True
        with oauth_token_server.TokenServer(email="doctor@example.org") as server:
            token, user = self.fetcher(server)._oauth_access_token("0", "")
            self.assertIn(token, server.access_tokens)
            self.assertEqual(user, "doctor@example.org")
            self.assertEqual(self.calls.users, [("0", "doctor@example.org")])
            self.assertEqual(self.forged_status, 400)
            self.assertIn("Signed in", self.answer)
            self.assertEqual(len(self.opened), 1)
            query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(self.opened[0]).query))
            self.assertEqual(query["code_challenge_method"], "S256")
            token_file = os.path.join(self.home, "fetcher-oauth-0.json")
            self.assertEqual(stat.S_IMODE(os.stat(token_file).st_mode), 0o600)

            # A second start signs in with the stored refresh token, without the browser.
            token2, user2 = self.fetcher(server)._oauth_access_token("0", "")
            self.assertIn(token2, server.access_tokens)
            self.assertEqual((len(self.opened), user2), (1, "doctor@example.org"))
            self.assertEqual(server.requests[-1][1]["grant_type"], "refresh_token")

            # Signing out forgets the token and the name.
            self.fetcher(server).disconnect_account("0")
            self.assertFalse(os.path.exists(token_file))
            self.assertEqual(self.calls.users[-1], ("0", ""))

    def test_sign_in_addresses_must_be_https_or_loopback(self):
        for url in ("http://accounts.example.org/auth", "ftp://127.0.0.1/x", "javascript:alert(1)"):
            with self.subTest(url=url), self.assertRaises(vlfetcher.FetchError):
                vlfetcher._check_web_address(url, "sign-in address")
        for url in ("https://accounts.example.org/auth", "http://127.0.0.1:8080/auth"):
            vlfetcher._check_web_address(url, "sign-in address")


class NameTests(unittest.TestCase):
    def test_safe_file_name(self):
        cases = [
            ("rec.kvf", "rec.kvf"), ("REC.KVF", "REC.kvf"), ("receipt.smsg", "receipt.smsg"),
            ("../../x.kvf", "x.kvf"), ("..\\..\\y.kvf", "y.kvf"), ("/abs/z.kvf", "z.kvf"), ("...kvf", None),
            (".kvf", None), ("a.exe", None), ("a.kvf.exe", None), ("", None), (None, None), ("..", None),
            ("c:x.kvf", "cx.kvf"), ("t\x00\nab.kvf", "tab.kvf"), ("\u0437\u0430\u043f\u0438\u0441\u044c.kvf",
                                                                  "\u0437\u0430\u043f\u0438\u0441\u044c.kvf"),
        ]
        for name, expected in cases:
            with self.subTest(name=name):
                self.assertEqual(vlfetcher.safe_file_name(name), expected)


class MimeTests(unittest.TestCase):
    """The attachment splitter against the standard library's own full parse of the same mails."""

    def mails(self):
        data = recording(5000, 12)
        plain = make_mail(SENDER, [("a.kvf", data), ("b.smsg", b'{"id": 1}\r\n')])
        nested = email.message.EmailMessage()
        nested["From"] = SENDER
        nested.set_content("outer")
        inner = email.message.EmailMessage()
        inner.set_content("inner")
        inner.add_attachment(data, maintype="application", subtype="octet-stream", filename="deep.kvf")
        nested.add_attachment(inner)
        quoted = email.message.EmailMessage()
        quoted["From"] = SENDER
        quoted.set_content("x")
        quoted.add_attachment("caf\u00e9 = line\n" * 40, filename="q.smsg", cte="quoted-printable")
        named = make_mail(SENDER, [("\u0437\u0430\u043f\u0438\u0441\u044c \u2116 1.kvf", data)])
        return {
            "two attachments, CRLF": plain,
            "LF only": plain.replace(b"\r\n", b"\n"),
            "nested message": nested.as_bytes(),
            "quoted-printable": quoted.as_bytes(),
            "encoded name": named,
            "preamble and epilogue": plain.replace(b"\n\n--", b"\n\nThis is a preamble.\n\n--", 1) + b"epilogue\n",
        }

    def test_leaves_match_the_full_parser(self):
        for case, raw in self.mails().items():
            with self.subTest(case=case):
                full = email.message_from_bytes(raw, policy=email.policy.default)
                digest = lambda data: hashlib.sha256(data).hexdigest()
                expected = [(p.get_filename(), digest(p.get_payload(decode=True))) for p in full.walk()
                            if not p.is_multipart() and p.get_filename()]
                got = [(h.get_filename(), digest(vlfetcher._decoded_body(h, b)))
                       for h, b in vlfetcher.mime_leaves(raw) if h.get_filename()]
                self.assertTrue(expected)
                self.assertEqual(got, expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
