#!/usr/bin/python3
"""Help as a newcomer types it: `vltool --help`, `vltool help`, `vltool COMMAND --help` and `vltool
help COMMAND`, a group's commands, `--version`; the programs' --help and --version answer without
a display and store nothing, and an option they do not know is refused before anything starts."""

import os
import re
import subprocess
import sys
import tempfile

VLTOOL, STATION, FETCHER = sys.argv[1:4]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(args, env=None, timeout=60):
    return subprocess.run(args, capture_output=True, text=True, env=env, timeout=timeout)


def tool(*args):
    return run([VLTOOL, *args])


# ---- vltool ----
overview = tool("--help")
check(overview.returncode == 0 and overview.stderr == "", f"--help: {overview.returncode} {overview.stderr!r}")
check(overview.stdout.startswith("vltool: ") and "usage: vltool COMMAND" in overview.stdout, "overview head")
for same in (["-h"], ["help"]):
    r = tool(*same)
    check(r.returncode == 0 and r.stdout == overview.stdout, f"{same} differs from --help")
# Every command line of the overview: two blanks, the name (one or two words), two or more blanks,
# the summary. (Every registered command has its row: vltool refuses to run otherwise.) The help of
# a few, one-word and two-word, one with help made at run time; the texts of all rows are checked
# by test_vltool_help.
commands = re.findall(r"^  ([a-z-]+(?: [a-z-]+)?)  +\S", overview.stdout, re.M)
check(len(commands) >= 25 and "gen" in commands and "convert hds" in commands, f"commands {commands}")
for name in ("gen", "convert hds", "link copy", "shot", "reg"):
    r = tool(*name.split(), "--help")
    check(r.returncode == 0 and r.stderr == "", f"{name} --help: {r.returncode} {r.stderr!r}")
    check(r.stdout.startswith(f"usage: vltool {name}"), f"{name} --help: {r.stdout[:60]!r}")
    if name in ("gen", "convert hds"):
        h = tool("help", *name.split())
        check(h.returncode == 0 and h.stdout == r.stdout, f"help {name} differs from {name} --help")
check("WINDOW: about " in tool("shot", "-h").stdout, "shot lists its windows")

# A group's commands, on request (0) and when its command is missing (2).
r = tool("link", "--help")
check(r.returncode == 0 and "usage: vltool link copy NAME OUT" in r.stdout and "vltool link parse" in r.stdout,
      f"link --help: {r.returncode} {r.stdout!r}")
r = tool("convert")
check(r.returncode == 2 and "vltool convert edf" in r.stderr and r.stdout == "", f"convert: {r.returncode}")

# --help anywhere answers and does nothing else.
with tempfile.TemporaryDirectory() as tmp:
    out = os.path.join(tmp, "g.kvf")
    r = tool("gen", "--out", out, "--seconds", "5", "--help")
    check(r.returncode == 0 and r.stdout.startswith("usage: vltool gen") and not os.listdir(tmp),
          f"gen --help wrote {os.listdir(tmp)}")

version = tool("--version")
check(version.returncode == 0 and version.stdout == "vltool " + tool("version", VLTOOL).stdout,
      f"--version {version.stdout!r}")
for args, code in ((["nocommand"], 2), (["help", "nocommand"], 2), ([], 2)):
    r = tool(*args)
    check(r.returncode == code and r.stdout == "" and ("usage" in r.stderr or "nocommand" in r.stderr),
          f"{args}: {r.returncode} {r.stderr!r}")

# ---- the programs ----
with tempfile.TemporaryDirectory() as home:
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_RUNTIME_DIR=os.path.join(home, "run"))
    os.mkdir(env["XDG_RUNTIME_DIR"], 0o700)
    for program, name, own in ((STATION, "Velstrand", "/updated"), (FETCHER, "VelstrandFetcher", "/autostart")):
        # No display is needed: the answer comes before any window.
        r = run([program, "--help"], env=env, timeout=20)
        check(r.returncode == 0 and r.stdout.startswith(f"usage: {name} [{own}]") and "--version" in r.stdout,
              f"{name} --help: {r.returncode} {r.stdout[:80]!r} {r.stderr[-200:]!r}")
        r = run([program, "--version"], env=env, timeout=20)
        check(r.returncode == 0 and r.stdout == f"{name} " + tool("version", program).stdout,
              f"{name} --version: {r.returncode} {r.stdout!r}")
        # An unknown option is refused once Qt has taken its own (-platform here).
        r = run([program, "-platform", "offscreen", "--bogus"], env=env, timeout=20)
        check(r.returncode == 2 and f"{name}: unknown option '--bogus'" in r.stderr,
              f"{name} --bogus: {r.returncode} {r.stderr[-200:]!r}")
    check(sorted(os.listdir(home)) == ["run"], f"the programs stored something: {sorted(os.listdir(home))}")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("help and versions answer")
