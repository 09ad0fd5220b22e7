"""``ostrel-spot enroll``: a keyword's spellings learned from examples of it."""

from __future__ import annotations

import argparse
import sys
from collections.abc import Sequence

from ..calibration import Calibration
from .common import PROG, OneLineParser, add_model_options, model_labels, positive_int, say, warnings_as_lines
from ..enrolment import DEFAULT_LEAST_SUPPORT, DEFAULT_MAX_SPELLINGS, enroll
from ..errors import SpotError
from ..inputs import expand_inputs
from ..keywords_file import format_keyword, parse_keyword_line
from ..matrix_files import load_matrices

DESCRIPTION = """\
Learn a keyword's spellings from examples of it and print them as one line of
a keywords file (for ostrel-spot --keywords). Each .npy file, and each array of
an .npz file, is the model's output for one example of the word said or
written alone; silence or margin around it is fine. Three examples are enough.

Every reading is judged: it must be found again in the examples (its support:
the mean of its best confidence over them), have two tokens or more, and not
fire where the word is not (--against: ordinary speech without the word, or
other keywords' examples).
"""

EPILOG = """\
example:
  ostrel-spot enroll --labels labels.txt --blank-label '<blank>' --skip '<wb>' \\
      --keyword kettle --against everyday/ kettle_1.npy kettle_2.npy kettle_3.npy >> words.txt
"""


def build_parser() -> argparse.ArgumentParser:
    parser = OneLineParser(prog=f"{PROG} enroll", description=DESCRIPTION, epilog=EPILOG,
                           formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("examples", nargs="+", metavar="FILE", help="examples of the word: .npy or .npz files")
    parser.add_argument("--keyword", "-k", required=True, metavar="WORD", help="the keyword's name")
    add_model_options(parser)
    parser.add_argument("--against", action="append", default=[], metavar="INPUT",
                        help="files, folders or patterns of output without the word (repeat for more)")
    parser.add_argument("--spelling", action="append", default=[], metavar="SPELLING",
                        help="a spelling of your own, kept beside the learned ones: labels separated by"
                             " spaces, or \"text\" in double quotes (repeat for more)")
    parser.add_argument("--skip", action="append", default=[], metavar="LABEL",
                        help="a label left out of the readings, such as a word boundary (default: the space label)")
    parser.add_argument("--calibration", metavar="FILE", help="the calibration profile to judge readings with")
    parser.add_argument("--max-spellings", type=positive_int, default=DEFAULT_MAX_SPELLINGS, metavar="N",
                        help=f"learned spellings kept at most (default: {DEFAULT_MAX_SPELLINGS})")
    parser.add_argument("--least-support", type=float, default=DEFAULT_LEAST_SUPPORT, metavar="S",
                        help=f"least support of a learned spelling, 0 to 1 (default: {DEFAULT_LEAST_SUPPORT:g})")
    parser.add_argument("--verbose", "-v", action="store_true", help="list every reading judged on stderr")
    return parser


def _own_spelling(text: str) -> str | list[str]:
    keyword = parse_keyword_line(f"_ = {text}")
    if keyword is None or len(keyword.spellings) != 1:
        raise SpotError(f"--spelling {text!r} is not one spelling")
    spelling = keyword.spellings[0]
    return spelling if isinstance(spelling, str) else list(spelling)


def main(argv: Sequence[str]) -> int:
    args = build_parser().parse_args(argv)
    with warnings_as_lines():
        labels, blank = model_labels(args)
        examples = [item for path in args.examples for item in load_matrices(path)]
        against = [item for path in expand_inputs(args.against) for item in load_matrices(path)]
        calibration = Calibration.read(args.calibration) if args.calibration else None
        result = enroll(args.keyword, examples, labels, blank, spellings=[_own_spelling(s) for s in args.spelling],
                        against=against, skip=args.skip, input=args.input, calibration=calibration,
                        least_support=args.least_support, max_spellings=args.max_spellings)
        line = format_keyword(result.keyword())
    for doubt in result.doubts:
        say(f"warning: {doubt}")
    if args.verbose:
        for reading in result.readings:
            state = "kept" if reading.kept else "left"
            print(f"{state}  {' '.join(reading.tokens):32}  support {reading.support:.2f}  "
                  f"where the word is not {reading.false_alarm:.2f}  {reading.why}".rstrip(), file=sys.stderr)
    print(line)
    return 0
