"""Reads the strip report's pages from a PDF as a user sees them (rendered with pdftoppm) and
tells where the traces went.

strips_of(pdf) renders each page in grey at 100 dpi and finds the strips by their paper: a strip's
grid has its vertical lines every 5 mm, all of the same extent (the grid's height). Around each
grid the strip's object reaches 15 mm to the left (the calibration pulse) and 4 mm up (the time
label). Outside these objects no dark vertical run may be longer than a line of text; inside the
grids a dark vertical run off the grid's own lines is a trace's steep edge (an off-scale sample).

    python3 strip_pages.py FILE.pdf     prints what it finds, page by page"""

import os
import subprocess
import sys
import tempfile

DPI = 100
MM = DPI / 25.4
DARK = 128


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    parts, pos = [], 0
    while len(parts) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        parts.append(data[pos:end])
        pos = end
    assert parts[0] == b"P5" and parts[3] == b"255", "not an 8-bit PGM: %s" % path
    width, height = int(parts[1]), int(parts[2])
    pixels = data[pos + 1:pos + 1 + width * height]
    return width, height, pixels


def vertical_runs(width, height, pixels, min_length):
    """Dark vertical runs of at least min_length pixels: (x, top, bottom) with bottom inclusive."""
    runs = []
    for x in range(width):
        start = None
        for y in range(height + 1):
            dark = y < height and pixels[y * width + x] < DARK
            if dark and start is None:
                start = y
            elif not dark and start is not None:
                if y - start >= min_length:
                    runs.append((x, start, y - 1))
                start = None
    return runs


class Page:
    def __init__(self, number, width, height, grids, runs):
        self.number = number
        self.width, self.height = width, height
        self.grids = grids  # (left, top, right, bottom) of each strip's grid, pixels
        self.runs = runs    # dark vertical runs longer than 4 mm

    def objects(self):
        """The strips' objects: each grid with its left margin and its top margin."""
        return [(l - 15.5 * MM, t - 4.5 * MM, r + 1, b + 1) for (l, t, r, b) in self.grids]

    def outside(self):
        """Runs longer than 6 mm (more than any text) that leave every strip's object."""
        inside = lambda x, top, bottom: any(l <= x <= r and t <= top and bottom <= b for (l, t, r, b) in self.objects())
        return [r for r in self.runs if r[2] - r[1] > 6 * MM and not inside(*r)]

    def pops(self):
        """Runs inside a grid, off its lines, of at least 10 mm: a trace's steep edge."""
        found = []
        for x, top, bottom in self.runs:
            for (l, t, r, b), lines in zip(self.grids, self.grid_lines):
                if l < x < r and t - 1 <= top and bottom <= b + 1 and bottom - top >= 10 * MM and \
                        all(abs(x - g) > 1 for g in lines):
                    found.append((x, top, bottom))
        return found


def find_grids(runs):
    """Groups the long vertical runs of equal extent that stand 5 mm apart: one group per grid."""
    groups = {}
    for x, top, bottom in runs:
        key = None
        for k in groups:
            if abs(k[0] - top) <= 2 and abs(k[1] - bottom) <= 2:
                key = k
                break
        groups.setdefault(key or (top, bottom), []).append(x)
    grids, lines = [], []
    for (top, bottom), xs in groups.items():
        xs = sorted(set(xs))
        # Lines of one grid: at least 20, every neighbour 5 mm (+- 1.5 px) away or adjacent (a
        # thick line takes two columns).
        steps = [b - a for a, b in zip(xs, xs[1:])]
        regular = sum(1 for s in steps if abs(s - 5 * MM) <= 1.5)
        if regular >= 20 and bottom - top >= 30 * MM:
            grids.append((xs[0], top, xs[-1], bottom))
            lines.append(xs)
    return grids, lines


def strips_of(pdf):
    with tempfile.TemporaryDirectory(prefix="vl-strips-") as tmp:
        subprocess.run(["pdftoppm", "-r", str(DPI), "-gray", pdf, os.path.join(tmp, "p")], check=True)
        names = sorted(n for n in os.listdir(tmp) if n.endswith(".pgm"))
        pages = []
        for i, name in enumerate(names):
            width, height, pixels = read_pgm(os.path.join(tmp, name))
            runs = vertical_runs(width, height, pixels, int(4 * MM))
            grids, lines = find_grids([r for r in runs if r[2] - r[1] >= 30 * MM])
            page = Page(i + 1, width, height, grids, runs)
            page.grid_lines = lines
            pages.append(page)
        return pages


def main():
    for page in strips_of(sys.argv[1]):
        print("page %d: %d strip(s), %d run(s) outside them, %d pop(s) inside"
              % (page.number, len(page.grids), len(page.outside()), len(page.pops())))
        for r in page.outside():
            print("  outside: x %d, y %d..%d" % r)
    return 0


if __name__ == "__main__":
    sys.exit(main())
