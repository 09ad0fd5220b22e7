"""``ostrel-spot evaluate``: detections measured against the truth."""

from __future__ import annotations

import argparse
import csv
import importlib
import json
import math
import sys
from collections.abc import Sequence
from typing import Any, TextIO

from .common import PROG, OneLineParser, failed
from ..errors import SpotError
from ..evaluation import Evaluation, evaluate, read_detections, read_truth, truth_key
from ..keywords_file import read_keywords

DESCRIPTION = """\
Measure the detections of ostrel-spot --json against the truth: recall, false
detections (per absent (input, keyword) pair, per 1,000 inputs, per hour with
--frame-seconds, and as a share of what was reported), precision, F1 and the
term-weighted value (ATWV), per keyword and overall, and how well the
confidence is calibrated (expected calibration error over 10 bins).
"""

EPILOG = """\
truth file: a JSON object from input name (the array of FILE:ARRAY, or a file's
name without its suffix) to its text, to {"text": ..., "positions": [[first_row,
row_after], ...]} (each character's rows, which place every occurrence), or to a
list of occurrences {"keyword": ..., "start_row": ..., "end_row": ...}.
--positions adds the rows of the texts from a file like the shipped
<set>_positions.json. A keyword occurs wherever the text holds it, also inside
a longer word.

example:
  ostrel-spot --labels labels.txt --keywords words.txt --min-confidence 0 --json out/ > found.json
  ostrel-spot evaluate found.json --truth truth.json --keywords words.txt --plot found.png
"""


def build_parser() -> argparse.ArgumentParser:
    parser = OneLineParser(prog=f"{PROG} evaluate", description=DESCRIPTION, epilog=EPILOG,
                           formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("detections", metavar="DETECTIONS", help="the JSON document of ostrel-spot --json")
    parser.add_argument("--truth", required=True, metavar="FILE", help="the truth file (see below)")
    parser.add_argument("--positions", metavar="FILE", help="each input's character rows, to place its text's keywords")
    parser.add_argument("--keyword", "-k", action="append", default=[], metavar="WORD",
                        help="a keyword that was searched (repeat for more)")
    parser.add_argument("--keywords", action="append", default=[], metavar="FILE",
                        help="a keywords file of those searched (by default: the keywords detected)")
    parser.add_argument("--ignore-case", action="store_true", help="a keyword occurs in any case")
    parser.add_argument("--ignore-accents", action="store_true", help="a keyword occurs with or without accents")
    parser.add_argument("--frame-seconds", type=float, metavar="S",
                        help="duration of one row: false detections per hour, and ATWV's trials in seconds")
    parser.add_argument("--min-confidence", type=float, metavar="C",
                        help="count only detections of at least this confidence (default: all)")
    out = parser.add_mutually_exclusive_group()
    out.add_argument("--json", action="store_true", help="write the figures as one JSON document")
    parser.add_argument("--curve", metavar="FILE", help="write recall, precision and false detections against the"
                        " least confidence as CSV")
    parser.add_argument("--plot", metavar="FILE", help="draw the detection error trade-off and the reliability"
                        " of the confidence (needs matplotlib: pip install ostrel[plot])")
    return parser


def _figure(value: float, percent: bool = False) -> str:
    if isinstance(value, float) and math.isnan(value):
        return "-"
    return f"{100 * value:.1f} %" if percent else (f"{value:g}" if isinstance(value, int) else f"{value:.3g}")


def write_report(result: Evaluation, out: TextIO) -> None:
    rows = [["keyword", "occurrences", "found", "false", "recall", "precision", "pairs", "pairs found",
             "false pairs"]]
    for keyword, c in result.per_keyword.items():
        m = result.measures(c)
        rows.append([keyword, str(c.occurrences), str(c.correct), str(c.false), _figure(m["recall"], True),
                     _figure(m["precision"], True), str(c.pairs_present), str(c.pairs_found), str(c.pairs_false)])
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    for r in rows:
        out.write("  ".join(cell.ljust(w) if i == 0 else cell.rjust(w) for i, (cell, w) in enumerate(zip(r, widths)))
                  .rstrip() + "\n")
    m = result.measures()
    ece, worst = result.calibration_error()
    lines = [
        f"occurrences {m['occurrences']}, detections {m['reported']}: {m['correct']} found, {m['false']} false",
        f"recall {_figure(m['recall'], True)}, precision {_figure(m['precision'], True)}, F1 {_figure(m['f1'])}",
        f"(input, keyword) pairs: {m['pairs_found']} of {m['pairs_present']} present found"
        f" ({_figure(m['pair_recall'], True)}), {m['pairs_false']} of {m['pairs_absent']} absent"
        f" with a detection ({_figure(m['false_per_absent_pair'], True)})",
        f"false detections: {_figure(m['false_share'], True)} of those reported,"
        f" {_figure(m['false_per_1000_inputs'])} per 1,000 inputs"
        + (f", {_figure(m['false_per_hour'])} per hour" if "false_per_hour" in m else ""),
        f"ATWV {_figure(m['atwv'])} (trials: {'seconds' if result.hours is not None else 'inputs'})",
        f"calibration: expected error {_figure(ece)} over 10 bins, the worst bin of 5 or more off by {_figure(worst)}",
    ]
    out.write("\n" + "\n".join(lines) + "\n")


def _finite(value: Any) -> Any:
    """The document with each NaN (a ratio of nothing) as null, which JSON has."""
    if isinstance(value, float) and math.isnan(value):
        return None
    if isinstance(value, dict):
        return {k: _finite(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_finite(v) for v in value]
    return value


def report_document(result: Evaluation) -> dict[str, Any]:
    ece, worst = result.calibration_error()
    document: dict[str, Any] = _finite({
        "overall": result.measures(),
        "keywords": {k: result.measures(c) for k, c in result.per_keyword.items()},
        "calibration": {"expected_error": ece, "worst_bin": worst, "bins": result.reliability()},
        "curve": result.curve(),
    })
    return document


def write_curve(result: Evaluation, path: str) -> None:
    points = result.curve()
    with open(path, "w", encoding="utf-8", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(points[0]) if points else ["threshold"], lineterminator="\n")
        writer.writeheader()
        writer.writerows(points)


def plot(result: Evaluation, path: str) -> None:
    try:
        matplotlib = importlib.import_module("matplotlib")
        matplotlib.use("Agg")
        plt = importlib.import_module("matplotlib.pyplot")
    except ImportError:
        raise SpotError("--plot needs matplotlib: pip install ostrel[plot]") from None
    points = result.curve()
    rate = "false_per_hour" if result.hours is not None else "false_per_1000_inputs"
    figure, (det, reliability) = plt.subplots(1, 2, figsize=(10, 4.2))
    det.plot([p[rate] for p in points], [1 - p["recall"] for p in points], marker=".", lw=1)
    det.set_xlabel("false detections per hour" if rate == "false_per_hour" else "false detections per 1,000 inputs")
    det.set_ylabel("miss rate")
    det.set_title("detection error trade-off over the confidence")
    det.grid(alpha=0.3)
    bins = [b for b in result.reliability() if b["count"]]
    reliability.plot([0, 1], [0, 1], color="grey", lw=1, ls="--")
    reliability.scatter([b["confidence"] for b in bins], [b["true"] for b in bins],
                        s=[10 + 4 * math.sqrt(b["count"]) * 4 for b in bins])
    reliability.set_xlabel("confidence (mean of a bin)")
    reliability.set_ylabel("share of its detections that are true")
    reliability.set_title("reliability of the confidence")
    reliability.set_xlim(0, 1)
    reliability.set_ylim(0, 1)
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)


def main(argv: Sequence[str]) -> int:
    args = build_parser().parse_args(argv)
    try:
        if args.frame_seconds is not None and not args.frame_seconds > 0:
            raise SpotError(f"--frame-seconds must be positive, not {args.frame_seconds:g}")
        detections = read_detections(args.detections)
        if args.min_confidence is not None:
            detections = {k: [d for d in v if d.confidence >= args.min_confidence] for k, v in detections.items()}
        truth = read_truth(args.truth, args.positions)
        unspotted = len(set(truth) - {truth_key(name, truth) for name in detections})
        if unspotted:
            print(f"{PROG}: warning: {unspotted} of the {len(truth)} inputs of {args.truth} are not in"
                  f" {args.detections}; they count as inputs without detections", file=sys.stderr)
        keywords: list[str] | None = list(args.keyword)
        for path in args.keywords:
            assert keywords is not None
            keywords += [k.text for k in read_keywords(path)]
        result = evaluate(detections, truth, keywords or None, args.ignore_case, args.ignore_accents,
                          args.frame_seconds)
        if args.curve:
            write_curve(result, args.curve)
        if args.plot:
            plot(result, args.plot)
    except (SpotError, OSError) as error:
        return failed(error)
    if args.json:
        json.dump(report_document(result), sys.stdout, indent=1)
        sys.stdout.write("\n")
    else:
        write_report(result, sys.stdout)
    return 0
