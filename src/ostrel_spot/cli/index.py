"""``ostrel-spot index``: build or extend an index of model outputs."""

from __future__ import annotations

import argparse
import os
import sys
import warnings
from collections.abc import Sequence

from ..calibration import Calibration
from ..errors import SpotError
from ..frontend import ModelProfile
from ..index import Index
from ..index.ingest import front_end_for
from ..inputs import expand_inputs
from ..probabilities import INPUT_KINDS
from ..input_progress import InputProgress
from .common import PROG, OneLineParser, failed, model_labels, positive_int, show_warning

DESCRIPTION = """\
Add files to an index (a folder, made if missing), to search them later for
any word with ostrel-spot search. Matrix files (.npy, .npz) need the model's
--labels when the index is made; pages and recordings bring their model.
Files already in the index and unchanged are skipped, changed ones replaced.
Each file is written whole or not at all: an interrupted run keeps the files
it finished, and the next run adds the rest.
"""


def build_parser() -> argparse.ArgumentParser:
    parser = OneLineParser(prog=f"{PROG} index", description=DESCRIPTION)
    parser.add_argument("index", metavar="INDEX", help="the index folder")
    parser.add_argument("inputs", nargs="+", metavar="FILE", help="files, folders or glob patterns")
    model = parser.add_argument_group("the model (when the index is made)")
    model.add_argument("--labels", metavar="FILE", help="the model's labels, one per line")
    blank = model.add_mutually_exclusive_group()
    blank.add_argument("--blank", type=int, metavar="N", help="column of the CTC blank (default: 0)")
    blank.add_argument("--blank-label", metavar="TEXT", help="label of the CTC blank, e.g. '<blank>'")
    model.add_argument("--frame-seconds", type=float, metavar="S",
                       help="duration of one row in seconds (for OCR: pixels per column)")
    model.add_argument("--word-separator", metavar="LABEL", help="the label between words (default: the space)")
    model.add_argument("--calibration", metavar="FILE", help="the calibration profile (default: the shipped one)")
    model.add_argument("--floor", type=float, metavar="P",
                       help="keep each row's labels down to this probability (default: chosen for the model)")
    model.add_argument("--shards", type=positive_int, default=1, metavar="N",
                       help="shards of a new index, written and searched apart (default: 1)")
    parser.add_argument("--input", choices=INPUT_KINDS, default="auto", help="what the matrices hold (default: auto)")
    parser.add_argument("--jobs", "-j", type=positive_int, default=1, metavar="N",
                        help="processes reading the files (default: 1)")
    return parser


def _model(args: argparse.Namespace, files: Sequence[str]) -> ModelProfile | None:
    """The model the options (or the first page or recording) name, if any."""
    calibration = Calibration.read(args.calibration) if args.calibration is not None else None
    if args.labels is not None:
        labels, blank = model_labels(args)
        return ModelProfile(os.path.basename(args.labels), tuple(labels), _column(labels, blank),
                            args.word_separator, args.frame_seconds, calibration)
    if args.blank is not None or args.blank_label is not None:
        raise SpotError("--blank and --blank-label need --labels")
    for name in files:
        front_end = front_end_for(name, None)
        if front_end is not None:
            return front_end.model
    return None


def _column(labels: Sequence[str], blank: int | str) -> int:
    from ..vocabulary import Vocabulary

    return Vocabulary(labels, blank).blank_index


def main(arguments: Sequence[str]) -> int:
    args = build_parser().parse_args(arguments)
    try:
        with warnings.catch_warnings():
            warnings.showwarning = show_warning
            files = expand_inputs(args.inputs)
            model = _model(args, files)
            if model is None and not os.path.isdir(args.index):
                raise SpotError(f"{args.index}: no such index; give --labels to make one")
            with Index(args.index, model, floor=args.floor, shards=args.shards) as index:
                bar = InputProgress(sys.stderr, "file", len(files)) if len(files) > 1 and sys.stderr.isatty() else None
                try:
                    summary = index.add(files, input=args.input, jobs=args.jobs, progress=bar)
                finally:
                    if bar is not None:
                        bar.close()
                held = len(index.sources())
    except SpotError as error:
        return failed(error)
    print(f"{args.index}: {len(summary.added)} files added, {len(summary.replaced)} replaced, "
          f"{len(summary.unchanged)} unchanged; {held} inputs in all")
    return 0
