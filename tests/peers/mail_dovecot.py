"""A dovecot IMAP and POP3 server for tests, run as the current user on 127.0.0.1.

    with MailServer(folder) as server:
        server.add_user("doctor", "secret")
        server.deliver("doctor", mail_bytes)
        ... connect to server.ports["imaps"], "imap", "pop3s", "pop3" ...

Everything lives in `folder`: the configuration, a CA and a server certificate for 127.0.0.1 and
localhost made at start (server.ca_file is the CA to trust), the user file and one Maildir per
user. The server is stopped and waited for when the block ends. `dovecot_binary()` is None when
dovecot is not installed.

Run as a program (`mail_dovecot.py FOLDER USER PASSWORD [--mails N --size BYTES]`) it starts a
server with one user (and N mails from the sender, each with one .kvf attachment), prints one line
of JSON with the ports and the CA file, and runs until standard input closes.
"""

import email.message
import json
import os
import pwd
import grp
import shutil
import signal
import socket
import subprocess
import sys
import time
import uuid

DOVECOT_PATHS = ("/usr/sbin/dovecot", "/usr/local/sbin/dovecot")


def study_mail(sender, data, filename="study.kvf", to="doctor@clinic.example.org", subject="study"):
    """A mail from sender with data attached under filename, as the telemedicine service sends a
    study; returns its bytes."""
    msg = email.message.EmailMessage()
    msg["From"], msg["To"], msg["Subject"] = sender, to, subject
    msg.set_content("attached")
    msg.add_attachment(data, maintype="application", subtype="octet-stream", filename=filename)
    return msg.as_bytes()


def dovecot_binary():
    for path in DOVECOT_PATHS:
        if os.access(path, os.X_OK):
            return path
    return shutil.which("dovecot")


def free_ports(count):
    sockets = []
    try:
        for _ in range(count):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            sockets.append(s)
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


def make_certificates(folder, names=("localhost",), ip="127.0.0.1"):
    """A CA and a server certificate signed by it; returns (ca_file, cert_file, key_file)."""
    ca_key, ca_crt = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.crt")
    key, csr, crt = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.crt"))
    ext = os.path.join(folder, "server.ext")
    run = lambda *args: subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", ca_key, "-out", ca_crt, "-days", "2", "-subj", "/CN=Test mail CA")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
    with open(ext, "w") as f:
        f.write("subjectAltName=%s,IP:%s\n" % (",".join("DNS:" + n for n in names), ip))
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial",
        "-out", crt, "-days", "2", "-extfile", ext)
    return ca_crt, crt, key


class MailServer:
    def __init__(self, folder, tls=True):
        self.folder = os.path.abspath(folder)
        self.tls = tls
        self.process = None
        self.ports = {}
        self.ca_file = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        binary = dovecot_binary()
        if not binary:
            raise RuntimeError("dovecot is not installed")
        for sub in ("run", "state", "mail", "home"):
            os.makedirs(os.path.join(self.folder, sub), exist_ok=True)
        self.ca_file, crt, key = make_certificates(self.folder)
        open(os.path.join(self.folder, "passwd"), "a").close()
        imap, imaps, pop3, pop3s = free_ports(4)
        self.ports = {"imap": imap, "imaps": imaps, "pop3": pop3, "pop3s": pop3s}
        user = pwd.getpwuid(os.getuid()).pw_name
        group = grp.getgrgid(os.getgid()).gr_name
        login_user = user
        self.mail_uid, self.mail_gid = os.getuid(), os.getgid()
        if os.getuid() == 0:
            # dovecot runs neither its login processes nor mail access as root: when the tests run
            # as root, its own system users serve and the folders are opened to them.
            login_user = "dovenull"
            entry = pwd.getpwnam("dovecot")
            user, self.mail_uid, self.mail_gid = "dovecot", entry.pw_uid, entry.pw_gid
            group = grp.getgrgid(entry.pw_gid).gr_name
            os.chmod(self.folder, 0o755)
            parent = os.path.dirname(self.folder)
            while parent not in ("/", ""):
                mode = os.stat(parent).st_mode
                if mode & 0o001 == 0:
                    os.chmod(parent, (mode & 0o7777) | 0o711)
                parent = os.path.dirname(parent)
            for sub in ("mail", "home"):
                os.chown(os.path.join(self.folder, sub), self.mail_uid, self.mail_gid)
        d = self.folder
        listeners = "".join(f"""service {name}-login {{
  chroot =
  inet_listener {name} {{
    port = {self.ports[name]}
  }}
  inet_listener {name}s {{
    port = {self.ports[name + "s"] if self.tls else 0}
    ssl = yes
  }}
}}
""" for name in ("imap", "pop3"))
        config = f"""
protocols = imap pop3
listen = 127.0.0.1
base_dir = {d}/run
state_dir = {d}/state
log_path = {d}/dovecot.log
default_login_user = {login_user}
default_internal_user = {user}
default_internal_group = {group}
ssl = {"yes" if self.tls else "no"}
ssl_cert = <{crt}
ssl_key = <{key}
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_failure_delay = 0
mail_location = maildir:{d}/mail/%u
first_valid_uid = 0
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {d}/passwd
}}
userdb {{
  driver = static
  args = uid={self.mail_uid} gid={self.mail_gid} home={d}/home/%u
}}
{listeners}service anvil {{
  chroot =
}}
service submission-login {{
  chroot =
}}
"""
        path = os.path.join(d, "dovecot.conf")
        with open(path, "w") as f:
            f.write(config)
        self.process = subprocess.Popen([binary, "-F", "-c", path], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("dovecot ended: %s %s" % (self.process.stderr.read().decode(), self.log()))
            try:
                socket.create_connection(("127.0.0.1", imap), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.02)
        self.stop()
        raise RuntimeError("dovecot did not start: " + self.log())

    def log(self):
        try:
            with open(os.path.join(self.folder, "dovecot.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        if self.process and self.process.poll() is None:
            # The whole process group at once: the master alone waits seconds for its children.
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
            except ProcessLookupError:
                pass
        if self.process and self.process.stderr:
            self.process.stderr.close()
        self.process = None

    def add_user(self, name, password):
        """Adds a mailbox. dovecot reads the user file again only when its time stamp (whole
        seconds) changes: add every user before the first sign-in."""
        path = os.path.join(self.folder, "passwd")
        with open(path, "a") as f:
            f.write("%s:{PLAIN}%s\n" % (name, password))
        for sub in ("", "new", "cur", "tmp"):
            os.makedirs(self.maildir(name, sub), exist_ok=True)
            self._own(self.maildir(name, sub))

    def _own(self, path):
        if os.getuid() == 0:
            os.chown(path, self.mail_uid, self.mail_gid)

    def maildir(self, name, sub=""):
        return os.path.join(self.folder, "mail", name, sub)

    def deliver(self, name, message):
        unique = "%d.%s.test" % (time.time(), uuid.uuid4().hex)
        temp = os.path.join(self.maildir(name, "tmp"), unique)
        with open(temp, "wb") as f:
            f.write(message)
        self._own(temp)
        os.rename(temp, os.path.join(self.maildir(name, "new"), unique))

    def mail_count(self, name):
        return sum(len(os.listdir(self.maildir(name, sub))) for sub in ("new", "cur"))


def main():
    import argparse
    parser = argparse.ArgumentParser(description="dovecot on 127.0.0.1 until standard input closes")
    parser.add_argument("folder")
    parser.add_argument("user")
    parser.add_argument("password")
    parser.add_argument("--mails", type=int, default=0, help="mails with one .kvf attachment each")
    parser.add_argument("--size", type=int, default=2 * 1024 * 1024, help="bytes of each attachment")
    parser.add_argument("--sender", default="studies@telemed.example.org")
    a = parser.parse_args()
    with MailServer(a.folder) as server:
        server.add_user(a.user, a.password)
        for n in range(a.mails):
            server.deliver(a.user, study_mail(a.sender, os.urandom(a.size), "study%03d.kvf" % n, a.user + "@example.org",
                                              "study %d" % n))
        print(json.dumps({"ports": server.ports, "ca_file": server.ca_file, "maildir": server.maildir(a.user)}),
              flush=True)
        sys.stdin.read()


if __name__ == "__main__":
    main()
