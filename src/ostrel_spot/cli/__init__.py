"""The ``ostrel-spot`` command and its subcommands, one module each.

``main`` picks the subcommand named by the first argument, or runs the
spotting command itself (:mod:`.spot`). What every subcommand shares, its
options of the model and its one-line errors, is in :mod:`.common`.
"""

from __future__ import annotations

import difflib
import glob
import importlib
import os
import sys
from collections.abc import Sequence

from .common import PROG

# Each subcommand's module, imported only when it runs; the word stands in
# place of the first INPUT (a file of that name is given as ./evaluate).
SUBCOMMANDS = {
    "evaluate": "evaluate",
    "calibrate": "calibrate",
    "enroll": "enroll",
    "confusions": "confusions",
    "index": "index",
    "search": "search",
}


def _subcommand_meant(first: str) -> str | None:
    """The subcommand a first word that names no file is close to: it was
    meant, mistyped, and is better said so than asked for --labels."""
    if first.startswith("-") or os.path.exists(first) or glob.has_magic(first):
        return None
    close = difflib.get_close_matches(first, SUBCOMMANDS, n=1, cutoff=0.75)
    return close[0] if close else None


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command; returns the exit status.

    A mistake is one line on stderr and status 2; Ctrl-C ends the command
    with status 130 and a reader that leaves (``| head``) ends it quietly,
    neither with a traceback.
    """
    arguments = list(sys.argv[1:] if argv is None else argv)
    try:
        if arguments and arguments[0] in SUBCOMMANDS:
            command = importlib.import_module(f".{SUBCOMMANDS[arguments[0]]}", __name__)
            status: int = command.main(arguments[1:])
            return status
        meant = _subcommand_meant(arguments[0]) if arguments else None
        if meant is not None:
            print(f"{PROG}: unknown subcommand {arguments[0]!r} (did you mean {meant}?) (see --help)", file=sys.stderr)
            return 2
        from . import spot

        return spot.main(arguments)
    except KeyboardInterrupt:
        return 130
