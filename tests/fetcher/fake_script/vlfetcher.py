"""A scripted stand-in for the fetching module: options["mode"] picks what start_fetcher does.
Results go to the program through the callbacks and to files in the home folder."""

import json
import os
import sys
import threading
import time

import callback_module

CONSTRUCTED = 0  # per interpreter: a fresh interpreter per start gives 1 every time


class Fetcher:
    def __init__(self, home, options=None):
        global CONSTRUCTED
        CONSTRUCTED += 1
        self.home = home
        self.options = dict(options or {})
        self.mode = self.options.get("mode") or os.environ.get("VL_FAKE_FETCHER_MODE", "args")
        self.stopped = threading.Event()

    def _write(self, name, value):
        with open(os.path.join(self.home, name), "w", encoding="utf-8") as f:
            json.dump(value, f)

    def start_fetcher(self, *args):
        getattr(self, "mode_" + self.mode)(*args)

    def mode_args(self, *args):
        self._write("args.json", {"home": self.home, "options": self.options, "args": list(args),
                                  "types": [type(a).__name__ for a in args]})

    def mode_poll(self, *args):
        callback_module.print_log("started %d" % CONSTRUCTED)
        callback_module.state(3)
        while not self.stopped.wait(0.01):
            pass
        callback_module.print_log("stopped")
        callback_module.state(0)

    def mode_slowstop(self, *args):
        callback_module.print_log("started %d" % CONSTRUCTED)
        callback_module.state(3)
        self.stopped.wait()
        time.sleep(0.3)
        callback_module.print_log("stopped")
        callback_module.state(0)

    def mode_deaf(self, *args):
        # Ignores stop_all and survives the SystemExit raised in it; ends only once the file
        # "release" appears in the home folder.
        callback_module.print_log("started %d" % CONSTRUCTED)
        callback_module.state(3)
        release = os.path.join(self.home, "release")
        while True:
            try:
                while not os.path.exists(release):
                    time.sleep(0.01)
                return
            except BaseException:
                continue

    def mode_lines(self, *args):
        for i in range(201):
            callback_module.print_log("line %d" % i)

    def mode_states(self, *args):
        for s in (3, 7, -1, 2):
            callback_module.state(s)
            self._write("state-%d" % s, s)
            while not os.path.exists(os.path.join(self.home, "next")):
                time.sleep(0.005)
            os.unlink(os.path.join(self.home, "next"))

    def mode_raise(self, *args):
        callback_module.state(3)
        callback_module.print_log("password " + args[8])
        self._fail(args[8])

    def _fail(self, secret):
        raise RuntimeError("login refused for " + secret)

    def mode_stubborn(self, *args):
        callback_module.state(3)
        while True:
            time.sleep(0.01)

    def mode_calls(self, *args):
        import webbrowser
        results = {}
        cases = {
            "no_args": lambda: callback_module.print_log(),
            "state_text": lambda: callback_module.state("x"),
            "state_none": lambda: callback_module.state(),
            "username_one": lambda: callback_module.save_username("0"),
            "https": lambda: webbrowser.open("https://accounts.example.org/auth?x=1"),
            "https_keywords": lambda: webbrowser.open("https://accounts.example.org/k", new=2, autoraise=True),
            "loopback_http": lambda: webbrowser.open("http://127.0.0.1:8080/cb"),
            "remote_http": lambda: webbrowser.open("http://accounts.example.org/auth"),
            "userinfo_http": lambda: webbrowser.open("http://127.0.0.1@evil.example.org/"),
            "file": lambda: webbrowser.open("file:///etc/passwd"),
            "three_positional": lambda: webbrowser.open("https://accounts.example.org/", 2, True),
            "unknown_id": lambda: callback_module.save_username("7", "ghost@example.org"),
            "text_id": lambda: callback_module.save_username("first", "ghost@example.org"),
            "good_id": lambda: callback_module.save_username(0, "doctor@example.org"),
            "stored": lambda: callback_module.file_stored("/tmp/x.kvf"),
        }
        for name, call in cases.items():
            try:
                results[name] = ["ok", call()]
            except Exception as e:
                results[name] = [type(e).__name__, str(e)]
        results["path"] = list(sys.path)
        results["flags"] = [sys.flags.isolated, sys.flags.no_site, sys.flags.ignore_environment]
        results["webbrowser_builtin"] = "webbrowser" in sys.builtin_module_names
        self._write("calls.json", results)

    def stop_all(self):
        callback_module.print_log("stop_all")
        self.stopped.set()

    def disconnect_account(self, account_id):
        callback_module.print_log("disconnect %s %s" % (type(account_id).__name__, account_id))
