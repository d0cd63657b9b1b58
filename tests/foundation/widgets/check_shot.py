#!/usr/bin/env python3
"""Runs `vltool shot WINDOW --lang CODE --out FILE` and checks the PNG: the expected size, and
drawn content (many distinct pixel values, not a blank window)."""
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"{path}: not a PNG")
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    return width, height, zlib.decompress(idat)


def main():
    vltool, window, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    # Fontconfig's process-wide cache is not a leak of ours (sanitizer builds).
    supp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "lsan.supp")
    os.environ.setdefault("LSAN_OPTIONS", "suppressions=" + os.path.normpath(supp))
    with tempfile.TemporaryDirectory() as tmp:
        for lang in ("9", "19", "22"):
            out = os.path.join(tmp, f"{window}_{lang}.png")
            subprocess.run([vltool, "shot", window, "--lang", lang, "--out", out], check=True)
            w, h, pixels = read_png(out)
            if (w, h) != (width, height):
                raise SystemExit(f"{out}: {w}x{h}, expected {width}x{height}")
            if len(set(pixels)) < 32:
                raise SystemExit(f"{out}: looks blank")
            print(f"{out}: {w}x{h} ok")
        bad = subprocess.run([vltool, "shot", "no-such-window", "--out", os.path.join(tmp, "x.png")])
        if bad.returncode == 0:
            raise SystemExit("an unknown window was accepted")


if __name__ == "__main__":
    main()
