"""Writing detections as an aligned table or as CSV (JSON: :mod:`.detections_file`)."""

from __future__ import annotations

import csv
from collections.abc import Mapping
from typing import TextIO

from .detection import Detection

# The columns of the table and of CSV, in order; times only when known.
_COLUMNS = ("input", "keyword", "spelling", "start_row", "end_row", "score", "confidence", "timestep", "end")
_TIME_COLUMNS = ("start_seconds", "end_seconds")
# On pages: the text line and the box, in pixels of the page (empty for a plain matrix's detections).
_PAGE_COLUMNS = ("line", "x0", "y0", "x1", "y1")


def _on_pages(results: Mapping[str, list[Detection]]) -> bool:
    return any(d.box is not None for detections in results.values() for d in detections)


def spelling_text(spelling: tuple[str, ...], spaced: bool | None = None) -> str:
    """A spelling for people: the labels run together when each is one
    character, else spaced; ``spaced`` decides for a whole column."""
    if spaced is None:
        spaced = any(len(token) != 1 for token in spelling)
    return " ".join(spelling) if spaced else "".join(spelling)


def _rows(results: Mapping[str, list[Detection]], with_times: bool, on_pages: bool) -> list[list[str]]:
    # One way for the whole column: spaced as soon as one spelling needs it
    # (a phoneme of two characters), so that one keyword is not shown two ways.
    spaced = any(len(token) != 1 for detections in results.values() for d in detections for token in d.spelling)
    rows = []
    for name, detections in results.items():
        for d in detections:
            row = [name, d.keyword, spelling_text(d.spelling, spaced), str(d.start_row), str(d.end_row),
                   f"{d.score:.4g}", f"{d.confidence:.3f}", str(d.timestep), str(d.end)]
            if with_times:
                row += [f"{d.start_seconds:.3f}", f"{d.end_seconds:.3f}"]
            if on_pages:
                row += ["" if d.line is None else str(d.line), *(["", "", "", ""] if d.box is None
                                                                  else [str(x) for x in d.box])]
            rows.append(row)
    return rows


def _header(with_times: bool, on_pages: bool = False) -> list[str]:
    return list(_COLUMNS + (_TIME_COLUMNS if with_times else ()) + (_PAGE_COLUMNS if on_pages else ()))


def write_table(results: Mapping[str, list[Detection]], out: TextIO, with_times: bool,
                with_pages: bool | None = None) -> None:
    """One line per detection, columns padded to line up; nothing when there are none.
    ``with_pages`` adds the line and box columns (by default, when a detection has a box)."""
    on_pages = _on_pages(results) if with_pages is None else with_pages
    rows = _rows(results, with_times, on_pages)
    if not rows:
        return
    table = [_header(with_times, on_pages)] + rows
    widths = [max(len(row[i]) for row in table) for i in range(len(table[0]))]
    numeric = {i for i, title in enumerate(table[0]) if title not in ("input", "keyword", "spelling")}
    for row in table:
        cells = [cell.rjust(w) if i in numeric else cell.ljust(w) for i, (cell, w) in enumerate(zip(row, widths))]
        out.write("  ".join(cells).rstrip() + "\n")


def write_csv(results: Mapping[str, list[Detection]], out: TextIO, with_times: bool,
              with_pages: bool | None = None) -> None:
    """A header line, then one line per detection; ``with_pages`` as for :func:`write_table`."""
    on_pages = _on_pages(results) if with_pages is None else with_pages
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(_header(with_times, on_pages))
    writer.writerows(_rows(results, with_times, on_pages))
