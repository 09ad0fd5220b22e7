"""The ``ostrel-spot`` command and its subcommands, one module each.

``main`` picks the subcommand named by the first argument, or runs the
spotting command itself (:mod:`.spot`). What every subcommand shares, its
options of the model and its one-line errors, is in :mod:`.common`.
"""

from __future__ import annotations

import importlib
import sys
from collections.abc import Sequence

# Each subcommand's module, imported only when it runs; the word stands in
# place of the first INPUT (a file of that name is given as ./evaluate).
SUBCOMMANDS = {
    "evaluate": "evaluate",
    "calibrate": "calibrate",
    "enroll": "enroll",
    "confusions": "confusions",
}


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
        from . import spot

        return spot.main(arguments)
    except KeyboardInterrupt:
        return 130
