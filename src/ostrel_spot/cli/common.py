"""What the ``ostrel-spot`` command and its subcommands share: one-line errors."""

from __future__ import annotations

import argparse
import sys
from typing import NoReturn

from ..errors import SpotError
from ..labels_file import read_labels
from ..matrices import INPUT_KINDS

PROG = "ostrel-spot"


class OneLineParser(argparse.ArgumentParser):
    """An argument parser whose errors are one line, without the usage text."""

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: {message} (see --help)\n")


def positive_int(text: str) -> int:
    value = int(text)
    if value < 1:
        raise ValueError(text)
    return value


positive_int.__name__ = "whole number of at least 1"


def failed(error: SpotError | OSError) -> int:
    """A subcommand's mistake as one line on stderr, and its exit status, 2:
    a SpotError as it reads, an OSError as a file that could not be written."""
    message = str(error) if isinstance(error, SpotError) else f"{error.filename}: cannot write ({error.strerror})"
    print(f"{PROG}: {message}", file=sys.stderr)
    return 2


def show_warning(message: Warning | str, *args: object, **kwargs: object) -> None:
    print(f"{PROG}: warning: {message}", file=sys.stderr)


def add_model_options(parser: argparse.ArgumentParser) -> None:
    """--labels, --blank or --blank-label, and --input, as a subcommand takes them."""
    parser.add_argument("--labels", required=True, metavar="FILE", help="the model's labels, one per line")
    blank = parser.add_mutually_exclusive_group()
    blank.add_argument("--blank", type=int, metavar="N", help="column of the CTC blank (default: 0)")
    blank.add_argument("--blank-label", metavar="TEXT", help="label of the CTC blank, e.g. '<blank>'")
    parser.add_argument("--input", choices=INPUT_KINDS, default="auto", help="what the matrices hold (default: auto)")


def model_labels(args: argparse.Namespace) -> tuple[list[str], int | str]:
    """The labels and the blank that :func:`add_model_options` asked for."""
    return read_labels(args.labels), args.blank_label if args.blank_label is not None else (args.blank or 0)
