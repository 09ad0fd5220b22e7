"""Writing detections as an aligned table or as CSV (JSON: :mod:`.detections_file`)."""

from __future__ import annotations

import csv
from collections.abc import Mapping
from typing import TextIO

from .detection import Detection

# The columns of the table and of CSV, in order; times only when known.
_COLUMNS = ("input", "keyword", "spelling", "start_row", "end_row", "score", "confidence", "timestep", "end")
_TIME_COLUMNS = ("start_seconds", "end_seconds")


def spelling_text(spelling: tuple[str, ...]) -> str:
    """A spelling for people: the labels run together when each is one character, else spaced."""
    return "".join(spelling) if all(len(token) == 1 for token in spelling) else " ".join(spelling)


def _rows(results: Mapping[str, list[Detection]], with_times: bool) -> list[list[str]]:
    rows = []
    for name, detections in results.items():
        for d in detections:
            row = [name, d.keyword, spelling_text(d.spelling), str(d.start_row), str(d.end_row),
                   f"{d.score:.4g}", f"{d.confidence:.3f}", str(d.timestep), str(d.end)]
            if with_times:
                row += [f"{d.start_seconds:.3f}", f"{d.end_seconds:.3f}"]
            rows.append(row)
    return rows


def _header(with_times: bool) -> list[str]:
    return list(_COLUMNS + _TIME_COLUMNS) if with_times else list(_COLUMNS)


def write_table(results: Mapping[str, list[Detection]], out: TextIO, with_times: bool) -> None:
    """One line per detection, columns padded to line up; nothing when there are none."""
    rows = _rows(results, with_times)
    if not rows:
        return
    table = [_header(with_times)] + rows
    widths = [max(len(row[i]) for row in table) for i in range(len(table[0]))]
    numeric = {i for i, title in enumerate(table[0]) if title not in ("input", "keyword", "spelling")}
    for row in table:
        cells = [cell.rjust(w) if i in numeric else cell.ljust(w) for i, (cell, w) in enumerate(zip(row, widths))]
        out.write("  ".join(cells).rstrip() + "\n")


def write_csv(results: Mapping[str, list[Detection]], out: TextIO, with_times: bool) -> None:
    """A header line, then one line per detection."""
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(_header(with_times))
    writer.writerows(_rows(results, with_times))
