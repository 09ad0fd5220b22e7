"""Chooses how the page front-end maps a detection's rows to its box, on the development pages.

Reads every page of examples/data/pages_dev/ once with the page front-end,
spots the development keywords, and then, for each mapping of a grid
(``BoxMapping``: the shifts of a box's left and right ends, in rows, and the
share of the line's height trimmed off its top and bottom), measures the
detections' boxes against the truth: the recall at IoU 0.5 and the median
IoU. It prints the best mappings and how well the lines' reading order
agrees with the truth's. The test part is never read.

    pip install '.[ocr]'
    python examples/fit_page_mapping.py
"""

from __future__ import annotations

import itertools
import statistics
from dataclasses import replace
from pathlib import Path

from ostrel_spot import Spotter, evaluate, read_keywords, read_truth
from ostrel_spot.frontend import Segment, Source, spot_source
from ostrel_spot.pages import BoxMapping, PageFrontEnd

ROOT = Path(__file__).resolve().parent
PAGES = ROOT / "data" / "pages_dev"
TRUTH = ROOT / "data" / "pages_dev_truth.json"
KEYWORDS = ROOT / "keywords" / "pages_dev.txt"
SHIFTS = [-1.0, -0.75, -0.5, -0.25, 0.0, 0.25, 0.5, 0.75, 1.0]
INSETS = [0.0, 0.05, 0.1, 0.15, 0.2]


def read_pages(front_end: PageFrontEnd) -> dict[str, list[Segment]]:
    pages = {}
    for path in sorted(p for p in PAGES.iterdir() if p.suffix in front_end.suffixes):
        for source in front_end.sources(str(path)):
            pages[source.name] = list(source.segments)
    return pages


def order_agreement(pages: dict[str, list[Segment]], truth: dict) -> float:
    """The share of consecutive lines read in the truth's order: each line
    named by the truth line its middle lies in."""
    agree = total = 0
    for name, segments in pages.items():
        words = truth[Path(name).name].words
        lines = []
        for segment in segments:
            x0, y0, x1, y1 = segment.geometry.box(0, 10**6)
            inside = [w.line for w in words if x0 <= (w.box[0] + w.box[2]) / 2 <= x1 and y0 <= (w.box[1] + w.box[3]) / 2 <= y1]
            if inside:
                lines.append(statistics.median(inside))
        agree += sum(a < b for a, b in zip(lines, lines[1:]))
        total += max(len(lines) - 1, 0)
    return agree / total


def main() -> None:
    front_end = PageFrontEnd()
    pages = read_pages(front_end)
    truth = read_truth(TRUTH)
    keywords = [k.text for k in read_keywords(KEYWORDS)]
    spotter = Spotter.for_model(front_end, keywords, ignore_case=True)
    found = {name: spot_source(spotter, Source(name, segments)) for name, segments in pages.items()}
    lines = {name: segments for name, segments in pages.items()}
    print(f"reading order: {100 * order_agreement(pages, truth):.1f} % of consecutive lines in the truth's order")
    results = []
    for start, end, inset in itertools.product(SHIFTS, SHIFTS, INSETS):
        mapping = BoxMapping(start, end, inset)
        moved = {}
        for name, detections in found.items():
            moved[name] = [replace(d, box=replace(lines[name][d.line].geometry, mapping=mapping).box(d.start_row, d.end_row))
                           for d in detections]
        result = evaluate(moved, truth, keywords, ignore_case=True)
        m = result.measures()
        results.append((m["recall"], m.get("median_box_iou", 0.0), mapping))
    results.sort(key=lambda r: (-round(r[0], 3), -r[1]))
    for recall, median, mapping in results[:8]:
        print(f"recall {100 * recall:.1f} %, median IoU {median:.3f}: {mapping}")


if __name__ == "__main__":
    main()
