"""``ostrel-spot evaluate``: detections measured against the truth."""

from __future__ import annotations

import argparse
import json
import sys
from collections.abc import Sequence

from .common import PROG, OneLineParser, add_truth_options, detections_to_measure, say, searched_keywords
from ..errors import SpotError
from ..options import MAX_FRAME_SECONDS
from ..evaluation import evaluate
from ..evaluation_report import plot, report_document, write_curve, write_report
from ..ranking import ranked_lines, ranked_retrieval, search_results
from ..truth import read_truth, truth_key

DESCRIPTION = """\
Measure the detections of ostrel-spot --json (or the results of ostrel-spot
search --json) against the truth: recall, false
detections (per absent (input, keyword) pair, per 1,000 inputs, per hour with
--frame-seconds, and as a share of what was reported), precision, F1 and the
term-weighted value (ATWV), per keyword and overall, how well the
confidence is calibrated (expected calibration error over 10 bins), and
average precision per keyword with its mean (mAP).
"""

EPILOG = """\
truth file: a JSON object from input name (the array of FILE:ARRAY, or a file's
name without its suffix) to its text, to {"text": ..., "positions": [[first_row,
row_after], ...]} (each character's rows, which place every occurrence), or to a
list of occurrences {"keyword": ..., "start_row": ..., "end_row": ...}, or, for
a page (by its name or its file's, invoice.jpg or letter.pdf:p2), to its words
{"width": W, "height": H, "words": [{"text": ..., "line": N, "box": [x0, y0,
x1, y1], "characters": [[x0, x1], ...]}, ...]} (characters optional), where a
detection matches an occurrence its box overlaps by an IoU of 0.5 or more.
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
    add_truth_options(parser, "the truth file (see below)")
    parser.add_argument("--frame-seconds", type=float, metavar="S",
                        help="duration of one row: false detections per hour, and ATWV's trials in seconds")
    parser.add_argument("--ranked", action="store_true",
                        help="also print average precision per keyword and its mean, mAP (always in --json, and"
                        " for the results of ostrel-spot search)")
    parser.add_argument("--min-confidence", type=float, metavar="C",
                        help="count only detections of at least this confidence (default: all)")
    out = parser.add_mutually_exclusive_group()
    out.add_argument("--json", action="store_true", help="write the figures as one JSON document")
    parser.add_argument("--curve", metavar="FILE", help="write recall, precision and false detections against the"
                        " least confidence as CSV")
    parser.add_argument("--plot", metavar="FILE", help="draw the detection error trade-off and the reliability"
                        " of the confidence (needs the [plot] extra: matplotlib)")
    return parser


def main(argv: Sequence[str]) -> int:
    args = build_parser().parse_args(argv)
    if args.frame_seconds is not None and not 0 < args.frame_seconds <= MAX_FRAME_SECONDS:
        raise SpotError(f"--frame-seconds must be positive and at most {MAX_FRAME_SECONDS:g}, not"
                        f" {args.frame_seconds:g}")
    searched = search_results(args.detections)
    detections, keywords = (searched, searched_keywords(args) or None) if searched is not None \
        else detections_to_measure(args)
    if args.min_confidence is not None:
        detections = {k: [d for d in v if d.confidence >= args.min_confidence] for k, v in detections.items()}
    truth = read_truth(args.truth, args.positions)
    unspotted = len(set(truth) - {truth_key(name, truth) for name in detections})
    if unspotted:
        say(f"warning: {unspotted} of the {len(truth)} inputs of {args.truth} are not in"
            f" {args.detections}; they count as inputs without detections")
    result = evaluate(detections, truth, keywords, args.ignore_case, args.ignore_accents,
                      args.frame_seconds)
    if args.frame_seconds is not None and result.hours is None:
        say(f"warning: --frame-seconds counts false detections per hour and ATWV's trials in"
            " seconds only where the truth gives each input's rows (--positions, or \"rows\" in the"
            " truth); here it changes nothing")
    if args.curve:
        write_curve(result, args.curve)
    if args.plot:
        plot(result, args.plot)
    if args.json:
        json.dump({**report_document(result), "ranked": ranked_retrieval(result).as_document()}, sys.stdout, indent=1)
        sys.stdout.write("\n")
    else:
        write_report(result, sys.stdout)
        if args.ranked or searched is not None:
            sys.stdout.write(ranked_lines(result))
    return 0
