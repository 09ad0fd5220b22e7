"""What the ``ostrel-spot`` command and its subcommands share: the options of
the model and of the search, and one-line errors."""

from __future__ import annotations

import argparse
import contextlib
import sys
import warnings
from collections.abc import Callable, Iterator
from typing import NoReturn

from ..detection import Detection
from ..detections_file import read_detections_file
from ..errors import SpotError
from ..keywords_file import read_keywords
from ..labels_file import read_labels
from ..options import SearchOptions, SpotOptions
from ..probabilities import INPUT_KINDS
from ..vocabulary import Vocabulary
from .standard_streams import guarded_stderr, guarded_stdout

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


def run_command(command: Callable[[list[str]], int], arguments: list[str]) -> int:
    """Runs a command on its arguments as every one of them ends: with its own
    exit status; a mistake (a SpotError, the command's or its output's: see
    :mod:`.standard_streams`) as one line on stderr and status 2; Ctrl-C as
    status 130 and a reader that leaves (``| head``) as status 0, both quietly;
    every warning as a line (:func:`warnings_as_lines`). argparse's own exits
    (--help, a mistake in the arguments) pass through."""
    with guarded_stderr(), warnings_as_lines():
        try:
            with guarded_stdout():
                return command(arguments)
        except SpotError as error:
            return failed(error)
        except BrokenPipeError:
            return 0
        except KeyboardInterrupt:
            return 130


# A message quotes names from files and arguments as they are; a line break
# in one is shown as its escape, so that the message stays one line.
_LINE_BREAKS = {ord(c): repr(c)[1:-1] for c in "\n\r\v\f\x1c\x1d\x1e\x85\u2028\u2029"}


def say(line: str) -> None:
    """One line on stderr, ``ostrel-spot: LINE``."""
    print(f"{PROG}: {line.translate(_LINE_BREAKS)}", file=sys.stderr)


def failed(error: SpotError | OSError) -> int:
    """A subcommand's mistake as one line on stderr, and its exit status, 2:
    a SpotError as it reads, an OSError as a file that could not be written."""
    say(str(error) if isinstance(error, SpotError) else f"{error.filename}: cannot write ({error.strerror})")
    return 2


def show_warning(message: Warning | str, *args: object, **kwargs: object) -> None:
    say(f"warning: {message}")


@contextlib.contextmanager
def warnings_as_lines() -> Iterator[None]:
    """Every warning meanwhile printed as one line, ``ostrel-spot: warning: ...``."""
    with warnings.catch_warnings():
        warnings.showwarning = show_warning
        yield


def add_truth_options(parser: argparse.ArgumentParser, truth_help: str) -> None:
    """What a subcommand that measures detections against the truth reads."""
    parser.add_argument("detections", metavar="DETECTIONS", help="the JSON document of ostrel-spot --json")
    parser.add_argument("--truth", required=True, metavar="FILE", help=truth_help)
    parser.add_argument("--positions", metavar="FILE", help="each input's character rows, to place its text's keywords")
    parser.add_argument("--keyword", "-k", action="append", default=[], metavar="WORD",
                        help="a keyword that was searched (repeat for more)")
    parser.add_argument("--keywords", action="append", default=[], metavar="FILE",
                        help="a keywords file of those searched (by default: the keywords detected)")
    parser.add_argument("--ignore-case", action="store_true", help="a keyword occurs in any case")
    parser.add_argument("--ignore-accents", action="store_true", help="a keyword occurs with or without accents")


def searched_keywords(args: argparse.Namespace) -> list[str]:
    """The keywords :func:`add_truth_options` was given, by --keyword and from --keywords files."""
    keywords: list[str] = list(args.keyword)
    for path in args.keywords:
        keywords += [k.text for k in read_keywords(path)]
    return keywords


def detections_to_measure(args: argparse.Namespace) -> tuple[dict[str, list[Detection]], list[str] | None]:
    """The detections :func:`add_truth_options` names, and the keywords
    searched: those given, else those the document lists. Where neither
    says, only the keywords detected can be counted, which leaves out every
    keyword never found: that is said, as a warning."""
    document = read_detections_file(args.detections)
    keywords = searched_keywords(args) or document.keywords
    if not keywords:
        print(f"{PROG}: warning: {args.detections} does not say which keywords were searched (ostrel-spot --json"
              " lists them in its document): only those detected are counted, so a keyword never found is left out;"
              " give --keywords or --keyword", file=sys.stderr)
    return document.detections, keywords or None


def add_model_options(parser: argparse.ArgumentParser | argparse._ArgumentGroup, required: bool = True) -> None:
    """--labels (``required`` or not), --blank or --blank-label, and --input."""
    parser.add_argument(
        "--labels", required=required, metavar="FILE",
        help="UTF-8 text file with the model's labels, one per line in column order; lines are "
        "taken as they are (a line holding one space is the space label)",
    )
    blank = parser.add_mutually_exclusive_group()
    blank.add_argument("--blank", type=int, metavar="N", help="column of the CTC blank (default: 0)")
    blank.add_argument("--blank-label", metavar="TEXT", help="label of the CTC blank, e.g. '<blank>'")
    parser.add_argument(
        "--input", choices=INPUT_KINDS, default=SpotOptions().input,
        help="what the matrices hold: probabilities, log-probabilities, or auto (default): "
        "log-probabilities when every entry is at most 0 and every row's logsumexp is 0",
    )


def model_labels(args: argparse.Namespace) -> tuple[list[str], int | str]:
    """The labels and the blank that :func:`add_model_options` asked for."""
    return read_labels(args.labels), args.blank_label if args.blank_label is not None else (args.blank or 0)


def model_vocabulary(args: argparse.Namespace) -> Vocabulary:
    """The model's labels and blank as a vocabulary; a mistake in them names the labels file."""
    labels, blank = model_labels(args)
    try:
        return Vocabulary(labels, blank)
    except SpotError as error:
        raise SpotError(f"{args.labels}: {error}") from None


# What --help says of each search parameter; its default is read from the native settings.
_SEARCH_HELP = {
    "beam_width": ("N", "candidates kept per run"),
    "beta": ("X", "score factor per token"),
    "min_keyword_score": ("X", "least score of a candidate or a hit"),
    "max_gap": ("N", "hits of a keyword closer than N runs are one hit"),
    "min_clip": ("X", "floor on a passing label's probability"),
    "top_n": ("N", "a label extends prefixes when it reaches the (N+1)-th largest value of its run"),
}


def add_search_options(parser: argparse.ArgumentParser) -> None:
    """The six parameters of the search, each with its default in its help."""
    group = parser.add_argument_group("search (defaults: those of the ostrel search)")
    defaults = SearchOptions.module_defaults()

    def add(option: str, kind: type[int] | type[float], name: str, default: float | None) -> None:
        metavar, text = _SEARCH_HELP[name]
        group.add_argument(option, dest=name, type=kind, metavar=metavar, help=f"{text} ({default:g})")

    add("--beam-width", int, "beam_width", defaults.beam_width)
    add("--beta", float, "beta", defaults.beta)
    add("--min-keyword-score", float, "min_keyword_score", defaults.min_keyword_score)
    add("--max-gap", int, "max_gap", defaults.max_gap)
    add("--min-clip", float, "min_clip", defaults.min_clip)
    add("--top-n", int, "top_n", defaults.top_n)


def search_options(args: argparse.Namespace) -> SearchOptions:
    """The search's parameters :func:`add_search_options` read (None: not given)."""
    return SearchOptions(beam_width=args.beam_width, beta=args.beta, min_keyword_score=args.min_keyword_score,
                         max_gap=args.max_gap, min_clip=args.min_clip, top_n=args.top_n)
