#!/usr/bin/env python3
"""Prints the cells of an .xls file as JSON, read by xlrd (an independent reader of the format).

Usage: xls_cells.py FILE
Output: {"sheets": [...], "rows": [[cell, ...], ...]} for the first sheet, where a cell is null
(empty), ["text", s], ["number", x], ["bool", b] or ["date", [y, m, d, h, mi, s]].
"""
import json
import sys

import xlrd


def cell_json(book, cell):
    if cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
        return None
    if cell.ctype == xlrd.XL_CELL_TEXT:
        return ["text", cell.value]
    if cell.ctype == xlrd.XL_CELL_NUMBER:
        return ["number", cell.value]
    if cell.ctype == xlrd.XL_CELL_BOOLEAN:
        return ["bool", bool(cell.value)]
    if cell.ctype == xlrd.XL_CELL_DATE:
        return ["date", list(xlrd.xldate_as_tuple(cell.value, book.datemode))]
    return ["other", repr(cell.value)]


def main():
    book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
    sheet = book.sheet_by_index(0)
    rows = [[cell_json(book, sheet.cell(r, c)) for c in range(sheet.ncols)] for r in range(sheet.nrows)]
    json.dump({"sheets": book.sheet_names(), "rows": rows}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
