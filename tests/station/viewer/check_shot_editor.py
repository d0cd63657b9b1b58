#!/usr/bin/env python3
"""Generates a 12-lead recording with `vltool gen`, renders the signal editor over it with
`vltool shot editor` (plain, and with filters and the labels' voltage scales) and checks the PNG:
its size, drawn content (the trace colour present, many distinct pixels), and clear errors for a
missing file and a bad filter."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "foundation", "widgets"))
from check_shot import read_png  # noqa: E402

TRACE = bytes((0x00, 0x00, 0x97))  # the light palette's trace pen (RGB)


def pixels_rgb(width, raw):
    """Unfilters a PNG's scanlines (8-bit RGB or RGBA) and returns the set of RGB triples."""
    height = len(raw) // (1 + width * 3) if len(raw) % (1 + width * 3) == 0 else len(raw) // (1 + width * 4)
    bpp = 3 if len(raw) == height * (1 + width * 3) else 4
    stride = width * bpp
    prev = bytearray(stride)
    seen = set()
    pos = 0
    for _ in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        for x in range(0, stride, bpp):
            seen.add(bytes(line[x:x + 3]))
        prev = line
    return seen


def main():
    vltool = sys.argv[1]
    supp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "lsan.supp")
    os.environ.setdefault("LSAN_OPTIONS", "suppressions=" + os.path.normpath(supp))
    with tempfile.TemporaryDirectory() as tmp:
        rec = os.path.join(tmp, "rec12.kvf")
        subprocess.run([vltool, "gen", "--layout", "mono12-m1", "--seconds", "40", "--out", rec], check=True)
        for extra in ([], ["--filters", "notch,lp,baseline", "--ft-mode"]):
            out = os.path.join(tmp, "editor.png")
            subprocess.run([vltool, "shot", "editor", rec, "--at", "5", "--width", "900", "--height", "640",
                            "--out", out] + extra, check=True)
            w, h, raw = read_png(out)
            if (w, h) != (900, 640):
                raise SystemExit(f"{out}: {w}x{h}, expected 900x640")
            colours = pixels_rgb(w, raw)
            if len(colours) < 32:
                raise SystemExit(f"{out}: looks blank")
            if TRACE not in colours:
                raise SystemExit(f"{out}: no trace drawn {extra}")
            print(f"{out}: {w}x{h} ok {extra}")
        for args, what in (([os.path.join(tmp, "none.kvf")], "a missing file"),
                           ([rec, "--filters", "hum"], "an unknown filter")):
            bad = subprocess.run([vltool, "shot", "editor"] + args + ["--out", os.path.join(tmp, "x.png")],
                                 capture_output=True, text=True)
            if bad.returncode == 0 or "vltool shot editor:" not in bad.stderr:
                raise SystemExit(f"{what} was not refused clearly: {bad.returncode} {bad.stderr!r}")


if __name__ == "__main__":
    main()
