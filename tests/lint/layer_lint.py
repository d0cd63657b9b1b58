#!/usr/bin/env python3
"""Checks that no source file includes from a layer above its own.

The layer table of docs/ARCHITECTURE.md names, per folder, its CMake target, its layer and its
kind ("plain" C++ or "Qt"). The allowed directions are the backticked chains in that file, such
as `station -> recordings -> foundation`: a layer may include from itself and from every layer
its chains reach. A plain folder includes neither Qt headers nor files of a Qt folder.

Usage: layer_lint.py ROOT [--doc PATH]   (PATH relative to ROOT, default docs/ARCHITECTURE.md)
Exit status: 0 clean, 1 upward or Qt includes found (one line each), 2 the table or the rules
cannot be read.
"""

import argparse
import os
import re
import sys
from dataclasses import dataclass

SOURCE_SUFFIXES = (".cpp", ".cc", ".h", ".hpp")
SKIPPED_DIRS = {".git", "build", "tests", "bench", "docs"}
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
CHAIN_RE = re.compile(r"`([A-Za-z_][\w]*(?:\s*->\s*[A-Za-z_][\w]*)+)`")
QT_HEADER_RE = re.compile(r"^(Q[A-Z]\w*|Qt\w*/.*|Q\w+/.*|q\w+\.h)$")


class DocError(Exception):
    pass


@dataclass
class Row:
    folder: str     # "foundation", or "station/*" for every folder below station/ not listed
    target: str
    layer: str
    kind: str       # "plain" or "Qt"


def split_cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def read_doc(path):
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise DocError(f"cannot read {path}: {e.strerror}")
    rows = []
    for i, line in enumerate(lines):
        if not line.lstrip().startswith("|"):
            continue
        header = [c.lower() for c in split_cells(line)]
        if not {"folder", "layer", "kind"} <= set(header) or not any(c.startswith("cmake target") for c in header):
            continue
        col = {name: header.index(name) for name in ("folder", "layer", "kind")}
        col["target"] = next(n for n, c in enumerate(header) if c.startswith("cmake target"))
        for body in lines[i + 2:]:
            if not body.lstrip().startswith("|"):
                break
            cells = split_cells(body)
            if len(cells) < len(header):
                raise DocError(f"{path}: layer table row has too few cells: {body.strip()}")
            folders = re.findall(r"`([^`]+)`", cells[col["folder"]])
            layer = cells[col["layer"]].strip("` ")
            kind = cells[col["kind"]].strip("` ")
            if not folders or not layer:
                raise DocError(f"{path}: layer table row without folder or layer: {body.strip()}")
            if kind not in ("plain", "Qt"):
                raise DocError(f"{path}: kind must be plain or Qt, not '{kind}': {body.strip()}")
            for folder in folders:
                rows.append(Row(folder.strip("/"), cells[col["target"]].replace("`", ""), layer, kind))
        break
    if not rows:
        raise DocError(f"{path}: no layer table (columns Folder, CMake target, Layer, Kind)")
    layers = {r.layer for r in rows}
    edges = {}
    for chain in CHAIN_RE.findall("\n".join(lines)):
        names = [n.strip() for n in chain.split("->")]
        for name in names:
            if name not in layers:
                raise DocError(f"{path}: the rule `{chain}` names '{name}', which is no layer of the table")
        for upper, lower in zip(names, names[1:]):
            edges.setdefault(upper, set()).add(lower)
    return rows, edges


def reachable(edges):
    """Layer -> every layer it may include from (itself included)."""
    result = {}
    for start in set(edges) | {l for ls in edges.values() for l in ls}:
        seen, todo = {start}, [start]
        while todo:
            for lower in edges.get(todo.pop(), ()):
                if lower not in seen:
                    seen.add(lower)
                    todo.append(lower)
        result[start] = seen
    return result


def owner(rows, rel_dir):
    """The row of a folder (relative, '/'-separated): the longest listed folder holding it."""
    best, best_len = None, -1
    for r in rows:
        if r.folder.endswith("/*"):
            base = r.folder[:-2]
            if rel_dir.startswith(base + "/") and len(base) > best_len:
                best, best_len = r, len(base)
        elif (rel_dir == r.folder or rel_dir.startswith(r.folder + "/")) and len(r.folder) > best_len:
            best, best_len = r, len(r.folder)
    return best


def lint(root, doc):
    rows, edges = read_doc(os.path.join(root, doc))
    allowed = reachable(edges)
    problems = []
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root).replace(os.sep, "/")
        if rel_dir == ".":
            dirnames[:] = [d for d in dirnames if d not in SKIPPED_DIRS]
            continue
        dirnames[:] = [d for d in dirnames if not d.startswith(".")]
        here = owner(rows, rel_dir)
        if here is None:
            continue
        for name in sorted(filenames):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(dirpath, name)
            rel = f"{rel_dir}/{name}"
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE_RE.match(line)
                    if not m:
                        continue
                    bracket, target = m.groups()
                    where = f"{rel}:{number}"
                    if bracket == "<":
                        if here.kind == "plain" and QT_HEADER_RE.match(target):
                            problems.append(f"{where}: includes Qt header <{target}> in plain C++ folder "
                                            f"{here.folder} ({here.target})")
                        continue
                    resolved = None
                    for base in (dirpath, root):
                        candidate = os.path.normpath(os.path.join(base, target))
                        if os.path.isfile(candidate):
                            resolved = candidate
                            break
                    if resolved is None:
                        continue  # generated (moc) or system header
                    rel_target = os.path.relpath(resolved, root).replace(os.sep, "/")
                    there = owner(rows, os.path.dirname(rel_target))
                    if there is None:
                        problems.append(f"{where}: includes \"{target}\" from {rel_target}, outside every layer")
                        continue
                    if there.layer not in allowed.get(here.layer, {here.layer}):
                        problems.append(f"{where}: includes \"{target}\" of layer {there.layer} ({there.target}) "
                                        f"from layer {here.layer} ({here.target})")
                    elif here.kind == "plain" and there.kind == "Qt":
                        problems.append(f"{where}: includes \"{target}\" of Qt folder {there.folder} "
                                        f"({there.target}) in plain C++ folder {here.folder} ({here.target})")
    return problems


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root")
    parser.add_argument("--doc", default="docs/ARCHITECTURE.md")
    args = parser.parse_args(argv)
    try:
        problems = lint(args.root, args.doc)
    except DocError as e:
        print(f"layer_lint: {e}", file=sys.stderr)
        return 2
    for p in problems:
        print(p)
    if problems:
        print(f"layer_lint: {len(problems)} include(s) against the layer rules", file=sys.stderr)
        return 1
    print("layer_lint: every include keeps to the layer rules")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
