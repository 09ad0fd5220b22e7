"""``ostrel-spot confusions``: which labels a model writes for which, from its own output."""

from __future__ import annotations

import argparse
from dataclasses import replace
from collections.abc import Sequence

from .common import PROG, OneLineParser, add_model_options, model_labels, warnings_as_lines
from ..confusions import DEFAULT_WEIGHT, Confusions
from ..inputs import expand_inputs
from ..matrix_files import load_matrices

DESCRIPTION = """\
Measure a model's confusions from its output, with no truth: for each label,
the labels that lead the rows where it has some probability. Give the file to
ostrel-spot --tolerant --confusions FILE (or Spotter(tolerant=Confusions.read(FILE))).
Any output of the model will do, the more the better: an hour of speech, a
few hundred text lines.
"""


def build_parser() -> argparse.ArgumentParser:
    parser = OneLineParser(prog=f"{PROG} confusions", description=DESCRIPTION)
    parser.add_argument("inputs", nargs="+", metavar="INPUT", help=".npy and .npz files, folders or patterns")
    add_model_options(parser)
    parser.add_argument("--skip", action="append", default=[], metavar="LABEL",
                        help="a label neither confused nor a partner, such as a word boundary (repeat for more)")
    parser.add_argument("--weight", type=float, default=DEFAULT_WEIGHT, metavar="W",
                        help="what a confusion costs: a variant's logit is lowered by W times the log of each"
                             f" share it used (default: {DEFAULT_WEIGHT:g})")
    parser.add_argument("--model", default="", metavar="NAME", help="what to call the model in the file")
    parser.add_argument("--output", "-o", required=True, metavar="FILE", help="where to write the confusions")
    return parser


def main(argv: Sequence[str]) -> int:
    args = build_parser().parse_args(argv)
    with warnings_as_lines():
        labels, blank = model_labels(args)
        matrices = (matrix for path in expand_inputs(args.inputs) for _, matrix in load_matrices(path))
        measured = Confusions.measure(matrices, labels, blank, skip=args.skip, model=args.model, input=args.input)
        confusions = replace(measured, weight=args.weight)
    confusions.write(args.output)
    pairs = sum(len(p) for p in confusions.partners.values())
    print(f"{pairs} confusions of {len(confusions.partners)} labels over {confusions.measured_on['rows']} rows;"
          f" wrote {args.output}")
    return 0
