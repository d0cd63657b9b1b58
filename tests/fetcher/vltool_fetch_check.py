"""`vltool fetch` against dovecot: the embedded worker runs our fetching module for a stored
account and the recording mailed from the sender lands in the account's folder, byte for byte;
an untrusted certificate fails the pass with exit code 1. Usage: vltool_fetch_check.py VLTOOL"""

import os
import subprocess
import sys
import tempfile

SOURCE = os.environ.get("VL_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "peers"))
import mail_dovecot  # noqa: E402

SENDER = "studies@telemed.example.org"
PASSWORD = "s3cret \"pass\" \u0436"
FETCHER_KEY = "\\Software\\Brantel\\VelstrandFetcher"


def main():
    vltool = sys.argv[1]
    if mail_dovecot.dovecot_binary() is None:
        print("SKIP: dovecot is not installed (Debian dovecot-imapd, dovecot-pop3d)")
        return 0
    with tempfile.TemporaryDirectory(prefix="vlfetch-tool-") as root:
        env = dict(os.environ)
        env.update(VELSTRAND_REGISTRY_DIR=os.path.join(root, "registry"), XDG_CONFIG_HOME=os.path.join(root, "config"),
                   XDG_RUNTIME_DIR=root)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.setdefault("LSAN_OPTIONS", "suppressions=" + os.path.join(SOURCE, "tests", "lsan.supp"))
        tool = lambda *args, **kw: subprocess.run([vltool, *args], env=env, capture_output=True, text=True, **kw)
        home, folder = os.path.join(root, "home"), os.path.join(root, "archive")
        os.makedirs(home)
        os.makedirs(folder)
        data = bytes((i * 13 + (i >> 9)) & 0xFF for i in range(400000))
        with mail_dovecot.MailServer(os.path.join(root, "dovecot")) as server:
            server.add_user("doctor", PASSWORD)
            server.deliver("doctor", mail_dovecot.study_mail(SENDER, data))
            added = tool("accounts", "add", "--path", folder, "--protocol", "1", "--server", "localhost", "--port",
                         str(server.ports["imaps"]), "--user", "doctor", "--enable", "--pass-stdin",
                         input=PASSWORD + "\n")
            assert added.returncode == 0, added.stderr
            # First with a CA that did not sign the server's certificate: refused.
            other_ca, _, _ = mail_dovecot.make_certificates(tempfile.mkdtemp(dir=root))
            for name, value in (("SenderAddress", SENDER), ("CaFile", other_ca)):
                r = tool("reg", "set", "HKCU", FETCHER_KEY, name, "sz", value)
                assert r.returncode == 0, r.stderr
            refused = tool("fetch", "--home", home, "--account", "1")
            assert refused.returncode == 1, (refused.returncode, refused.stdout, refused.stderr)
            assert "CERTIFICATE_VERIFY_FAILED" in refused.stderr, refused.stderr
            assert os.listdir(folder) == [], os.listdir(folder)

            tool("reg", "set", "HKCU", FETCHER_KEY, "CaFile", "sz", server.ca_file)
            fetched = tool("fetch", "--home", home, "--account", "1")
            assert fetched.returncode == 0, (fetched.stdout, fetched.stderr)
            assert "stored study.kvf" in fetched.stdout, fetched.stdout
            for text in (fetched.stdout, fetched.stderr, refused.stdout, refused.stderr):
                assert PASSWORD not in text
            assert os.listdir(folder) == ["study.kvf"], os.listdir(folder)
            with open(os.path.join(folder, "study.kvf"), "rb") as f:
                assert f.read() == data
    print("vltool fetch: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
