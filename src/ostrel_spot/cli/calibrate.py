"""``ostrel-spot calibrate``: a calibration profile fitted to labelled detections."""

from __future__ import annotations

import argparse
from collections.abc import Sequence

from ..calibration_fit import fit_calibration, fitted_confidences, labelled
from ..calibration import labels_fingerprint
from .common import PROG, OneLineParser, add_truth_options, detections_to_measure, say
from ..evaluation import Evaluation, evaluate
from ..truth import read_truth
from ..labels_file import read_labels

DESCRIPTION = """\
Fit a calibration profile, so that a detection's confidence is the probability
that it is true on data like yours: from the detections of ostrel-spot --json
--min-confidence 0 (every detection, the weak and false ones too) and the truth
of the same inputs, in the truth format of ostrel-spot evaluate. Use the
profile with ostrel-spot --calibration FILE, or Spotter(calibration=FILE).
"""

EPILOG = """\
Fit on one part of your data and measure on another: the figures printed here
are on the detections the profile was fitted to.

example:
  ostrel-spot --labels labels.txt --keywords words.txt --min-confidence 0 --json dev/ > dev.json
  ostrel-spot calibrate dev.json --truth dev_truth.json --labels labels.txt --output mine.json
  ostrel-spot --labels labels.txt --keywords words.txt --calibration mine.json --json test/ > test.json
  ostrel-spot evaluate test.json --truth test_truth.json
"""


# Fewer true or false detections than this per weight fit the detections at
# hand rather than the model (the usual rule for logistic models), and a bin
# of the reliability table needs this many to be judged.
EVENTS_PER_WEIGHT = 10
FULL_BIN = 5


def build_parser() -> argparse.ArgumentParser:
    parser = OneLineParser(prog=f"{PROG} calibrate", description=DESCRIPTION, epilog=EPILOG,
                           formatter_class=argparse.RawDescriptionHelpFormatter)
    add_truth_options(parser, "the truth file (see ostrel-spot evaluate)")
    parser.add_argument("--labels", metavar="FILE",
                        help="the model's labels: the profile is then picked for this model without --calibration")
    parser.add_argument("--model", default="", metavar="NAME", help="what to call the model in the profile")
    parser.add_argument("--no-rivals", action="store_true",
                        help="leave out the share of rival readings (other keywords on the same rows)")
    parser.add_argument("--output", "-o", required=True, metavar="FILE", help="where to write the profile")
    return parser


def _refitted(result: Evaluation, confidences: list[float]) -> Evaluation:
    """The evaluation with each detection's confidence replaced, in order."""
    result.scored = [(c, ok, k) for c, (_, ok, k) in zip(confidences, result.scored)]
    return result


def main(argv: Sequence[str]) -> int:
    args = build_parser().parse_args(argv)
    detections, keywords = detections_to_measure(args)
    truth = read_truth(args.truth, args.positions)
    fingerprint = labels_fingerprint(read_labels(args.labels)) if args.labels else None
    profile = fit_calibration(detections, truth, keywords, args.ignore_case, args.ignore_accents,
                              rivals=not args.no_rivals, model=args.model, labels_sha256=fingerprint,
                              fitted_on={"detections": args.detections, "truth": args.truth})
    profile.write(args.output)
    # How calibrated the same detections come out: a check that the fit
    # took, not a figure to report.
    evidence, _, rivals = labelled(detections, truth, keywords, args.ignore_case, args.ignore_accents)
    result = evaluate(detections, truth, keywords, args.ignore_case, args.ignore_accents)
    result = _refitted(result, fitted_confidences(profile, evidence, rivals))
    ece, worst = result.calibration_error()
    true, false = profile.fitted_on["true"], profile.fitted_on["false"]
    weighed = len(profile.weights) + 1
    if min(true, false) < EVENTS_PER_WEIGHT * weighed:
        say(f"warning: {weighed} weights fitted to {true} true and {false} false detections; a fit"
            f" holds on other data with about {EVENTS_PER_WEIGHT} of each per weight"
            f" ({EVENTS_PER_WEIGHT * weighed}): label more detections")
    print(f"fitted on {true} true and {false} false detections; wrote {args.output}")
    print("weights: " + ", ".join(f"{name} {w:.3g}" for name, w in
                                  zip(("bias", *profile.as_document()["weights"]), (profile.bias, *profile.weights))))
    fullest = max(b["count"] for b in result.reliability())
    bins = (f"worst bin off by {worst:.2f}" if fullest >= FULL_BIN
            else f"no bin holds {FULL_BIN} detections to judge by")
    print(f"on these same detections: expected calibration error {ece:.3f}, {bins}"
          " (measure on other data with ostrel-spot evaluate)")
    return 0
