#!/usr/bin/env python3
"""The layer lint on small made-up trees: a clean tree passes, each kind of upward or Qt include
is reported with its file and line, and a table or rule it cannot read stops it."""

import os
import subprocess
import sys
import tempfile
import unittest

LINT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "layer_lint.py")

DOC = """# Architecture

Dependencies point downwards only: `station -> recordings -> foundation`, `fetcher -> foundation`.

| Folder | CMake target | Layer | Kind | What lives there |
|---|---|---|---|---|
| `foundation/` | `vl_foundation` | foundation | plain | basics |
| `foundation/widgets/` | `vl_foundation_widgets` | foundation | Qt | dialogs |
| `recordings/` | `vl_recordings` | recordings | plain | signals |
| `recordings/formats/` | `vl_recordings_formats` | recordings | plain | files |
| `station/*` | `vl_station_*` | station | Qt | windows |
| `fetcher/` | `vl_fetcher` | fetcher | Qt | mail |
"""

# A tree that keeps every rule: same-folder includes, includes downwards (also two layers down),
# Qt only where the kind allows it, and headers the lint cannot place (system, generated).
CLEAN = {
    "foundation/Debug.h": "#pragma once\n#include <string>\n",
    "foundation/Debug.cpp": '#include "Debug.h"\n#include "foundation/Debug.h"\n',
    "foundation/widgets/Dlg.h": "#include <QDialog>\n#include \"foundation/Debug.h\"\n",
    "foundation/widgets/Dlg.cpp": '#include "Dlg.h"\n#include "moc_Dlg.cpp"\n',
    "recordings/Signal.h": '#include "foundation/Debug.h"\n',
    "recordings/formats/File.cpp": '#include "recordings/Signal.h"\n#include "../Signal.h"\n',
    "station/viewer/View.cpp": ('#include <QWidget>\n#include "recordings/formats/File.cpp"\n'
                                '#include "foundation/widgets/Dlg.h"\n#include "foundation/Debug.h"\n'),
    "fetcher/Mail.cpp": '#include "foundation/widgets/Dlg.h"\n',
    "tests/test_any.cpp": '#include "station/viewer/View.cpp"\n',
    "build/gen/x.cpp": '#include "station/viewer/View.cpp"\n',
}


def run_lint(files, doc=DOC):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        if doc is not None:
            os.makedirs(os.path.join(root, "docs"), exist_ok=True)
            with open(os.path.join(root, "docs", "ARCHITECTURE.md"), "w", encoding="utf-8") as f:
                f.write(doc)
        return subprocess.run([sys.executable, LINT, root], capture_output=True, text=True)


class LayerLintTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        r = run_lint(CLEAN)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stdout.strip(), "layer_lint: every include keeps to the layer rules")

    def test_planted_includes_are_reported(self):
        cases = [
            # (file, planted line, expected text in the report)
            ("foundation/Debug.cpp", '#include "recordings/Signal.h"',
             'foundation/Debug.cpp:3: includes "recordings/Signal.h" of layer recordings (vl_recordings) '
             "from layer foundation (vl_foundation)"),
            ("recordings/formats/File.cpp", '#include "station/viewer/View.cpp"',
             "of layer station (vl_station_*) from layer recordings (vl_recordings_formats)"),
            ("fetcher/Mail.cpp", '#include "recordings/Signal.h"',
             "of layer recordings (vl_recordings) from layer fetcher (vl_fetcher)"),
            ("foundation/widgets/Dlg.cpp", '#include "../../station/viewer/View.cpp"',
             "of layer station (vl_station_*) from layer foundation (vl_foundation_widgets)"),
            ("recordings/Signal.h", "#include <QString>",
             "recordings/Signal.h:2: includes Qt header <QString> in plain C++ folder recordings"),
            ("foundation/Debug.cpp", "  #  include <QtCore/qglobal.h>",
             "includes Qt header <QtCore/qglobal.h> in plain C++ folder foundation"),
            ("foundation/Debug.cpp", '#include "widgets/Dlg.h"',
             'includes "widgets/Dlg.h" of Qt folder foundation/widgets (vl_foundation_widgets) in plain '
             "C++ folder foundation"),
        ]
        for rel, line, expected in cases:
            with self.subTest(file=rel, line=line):
                files = dict(CLEAN)
                files[rel] = files[rel] + line + "\n"
                r = run_lint(files)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(expected, r.stdout)
                self.assertEqual(len(r.stdout.strip().splitlines()), 1, r.stdout)

    def test_unreadable_table_or_rule_stops_the_lint(self):
        cases = [
            (None, "cannot read"),
            ("# Architecture\n\nNo table here.\n", "no layer table"),
            (DOC.replace("| `fetcher/` | `vl_fetcher` | fetcher | Qt |", "| `fetcher/` | `vl_fetcher` | fetcher | Gtk |"),
             "kind must be plain or Qt, not 'Gtk'"),
            (DOC + "\nAlso `station -> network`.\n", "names 'network', which is no layer of the table"),
        ]
        for doc, expected in cases:
            with self.subTest(expected=expected):
                r = run_lint(CLEAN, doc)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn(expected, r.stderr)


if __name__ == "__main__":
    unittest.main()
