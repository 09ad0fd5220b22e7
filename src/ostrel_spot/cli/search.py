"""``ostrel-spot search``: search an index for words, phrases and Boolean queries."""

from __future__ import annotations

import argparse
import csv
import json
import sys
import warnings
from collections.abc import Sequence
from typing import TextIO

from ..errors import SpotError
from ..index import DEFAULT_TOP, Index, SearchResult
from ..index.search import SCOPES
from ..keywords_file import read_keywords
from ..options import DEFAULT_MIN_CONFIDENCE
from ..output import spelling_text
from .common import PROG, OneLineParser, failed, positive_int, show_warning

DESCRIPTION = f"""\
Search an index (made with ostrel-spot index) and print the results, highest
confidence first. A query is a word, a "quoted phrase", a word with * (any
labels) or ? (one label) in it, or words joined by AND, OR, NOT and
parentheses (words side by side must all hold); a Boolean query is
evaluated over each page (or line, file or window: --within), and its
confidence is the probability that the page satisfies it. See docs/index.md.

exit status: 0 if something was found, 1 if nothing was, 2 on an error.
"""


def _within(text: str) -> str | float:
    if text in SCOPES:
        return text
    return float(text)


_within.__name__ = "line, page, file or a number of seconds"


def build_parser() -> argparse.ArgumentParser:
    parser = OneLineParser(prog=f"{PROG} search", description=DESCRIPTION,
                           formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("index", metavar="INDEX", help="the index folder")
    parser.add_argument("queries", nargs="+", metavar="QUERY", help="a query (quote it for the shell)")
    parser.add_argument("--top", type=positive_int, default=DEFAULT_TOP, metavar="K",
                        help="results per query (default: %(default)s; a large K gives all)")
    parser.add_argument("--min-confidence", type=float, default=DEFAULT_MIN_CONFIDENCE, metavar="C",
                        help="the least confidence of a result (default: %(default)g)")
    parser.add_argument("--within", type=_within, default="page", metavar="SCOPE",
                        help="where a Boolean query must hold: line, page (default), file or SECONDS")
    parser.add_argument("--keywords", action="append", default=[], metavar="FILE",
                        help="a keywords file spelling words by name (a phoneme model's words, say)")
    parser.add_argument("--whole-word", action="store_true", help="only words with a separator on both sides")
    case = parser.add_mutually_exclusive_group()
    case.add_argument("--ignore-case", action="store_const", const=True, dest="ignore_case",
                      help="find words in any case (pages' words are, unless --match-case)")
    case.add_argument("--match-case", action="store_const", const=False, dest="ignore_case",
                      help="find words only in the case given, on pages too")
    parser.add_argument("--ignore-accents", action="store_true", help="find words with or without accents")
    fmt = parser.add_mutually_exclusive_group()
    fmt.add_argument("--json", action="store_true", help='one JSON document: {"queries": [...]}')
    fmt.add_argument("--csv", action="store_true", help="CSV with a header line")
    return parser


def main(arguments: Sequence[str]) -> int:
    args = build_parser().parse_args(arguments)
    answers: list[tuple[str, list[SearchResult]]] = []
    try:
        with warnings.catch_warnings():
            warnings.showwarning = show_warning
            keywords = [k for path in args.keywords for k in read_keywords(path)]
            with Index(args.index) as index:
                for query in args.queries:
                    answers.append((query, index.search(
                        query, top=args.top, min_confidence=args.min_confidence, within=args.within,
                        keywords=keywords, whole_word=args.whole_word, ignore_case=args.ignore_case,
                        ignore_accents=args.ignore_accents)))
    except SpotError as error:
        return failed(error)
    try:
        if args.json:
            document = {"queries": [{"query": q, "results": [r.to_dict() for r in results]} for q, results in answers]}
            json.dump(document, sys.stdout, ensure_ascii=False, indent=2)
            sys.stdout.write("\n")
        elif args.csv:
            write_csv(answers, sys.stdout)
        else:
            write_table(answers, sys.stdout)
        sys.stdout.flush()
    except BrokenPipeError:  # the reader left (| head): the rest is dropped, the status stands
        pass
    return 0 if any(results for _, results in answers) else 1


_HEADER = ["query", "rank", "name", "scope", "line", "keyword", "spelling", "start_row", "end_row",
           "start_seconds", "end_seconds", "box", "confidence"]


def _rows(answers: list[tuple[str, list[SearchResult]]]) -> list[list[str]]:
    rows = []
    for query, results in answers:
        for rank, result in enumerate(results, start=1):
            for number, d in enumerate(result.detections):
                line = result.line if result.line is not None else d.line
                start = d.start_seconds if result.start_seconds is None else result.start_seconds
                end = d.end_seconds if result.end_seconds is None else result.end_seconds
                rows.append([query, str(rank) if number == 0 else "", result.name if number == 0 else "",
                             result.scope or "", "" if line is None else str(line), d.keyword,
                             spelling_text(d.spelling), str(d.start_row), str(d.end_row),
                             "" if start is None else f"{start:.3f}", "" if end is None else f"{end:.3f}",
                             "" if d.box is None else " ".join(map(str, d.box)),
                             f"{result.confidence:.3f}" if number == 0 else f"({d.confidence:.3f})"])
    return rows


def write_csv(answers: list[tuple[str, list[SearchResult]]], out: TextIO) -> None:
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(_HEADER)
    writer.writerows(_rows(answers))


def write_table(answers: list[tuple[str, list[SearchResult]]], out: TextIO) -> None:
    """Each query's results, columns padded to line up; the empty columns left out."""
    rows = _rows(answers)
    if not rows:
        return
    used = [i for i in range(len(_HEADER)) if any(row[i] for row in rows)]
    table = [[_HEADER[i] for i in used]] + [[row[i] for i in used] for row in rows]
    widths = [max(len(row[i]) for row in table) for i in range(len(used))]
    for row in table:
        out.write("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip() + "\n")
