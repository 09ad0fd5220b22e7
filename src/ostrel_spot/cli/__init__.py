"""The ``ostrel-spot`` command and its subcommands, one module each.

``main`` picks the subcommand named by the first argument, or runs the
spotting command itself (:mod:`.spot`). What every subcommand shares, its
options of the model and its one-line errors, is in :mod:`.common`.
"""

from __future__ import annotations

import sys

# Nothing else is imported here: until main() runs, Ctrl-C is a traceback.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Sequence

# Each subcommand's module, imported only when it runs; the word stands in
# place of the first INPUT (a file of that name is given as ./evaluate).
SUBCOMMANDS = {
    "evaluate": "evaluate",
    "calibrate": "calibrate",
    "enroll": "enroll",
    "confusions": "confusions",
    "index": "index",
    "search": "search",
    "serve": "serve",
}


def _subcommand_meant(first: str) -> str | None:
    """The subcommand a first word that names no file is close to: it was
    meant, mistyped, and is better said so than asked for --labels."""
    import difflib
    import glob
    import os

    if first.startswith("-") or os.path.exists(first) or glob.has_magic(first):
        return None
    close = difflib.get_close_matches(first, SUBCOMMANDS, n=1, cutoff=0.75)
    return close[0] if close else None


class _CtrlC:
    """Whether Ctrl-C came while the process's own command ran (see
    :func:`_run_the_process`), though Python may have dropped its
    KeyboardInterrupt."""

    came = False

    @classmethod
    def handle(cls, signum: int, frame: object) -> None:
        cls.came = True
        raise KeyboardInterrupt

    @classmethod
    def unraisable(cls, report: sys.UnraisableHookArgs) -> None:
        """Python's report of an exception it drops (one raised in a weak
        reference's callback, say), which for a KeyboardInterrupt is none:
        the command ends with status 130 all the same."""
        if report.exc_type is None or not issubclass(report.exc_type, KeyboardInterrupt):
            sys.__unraisablehook__(report)


def _dispatch(arguments: list[str]) -> int:
    """The subcommand the first argument names, or the spotting command itself."""
    import importlib

    if arguments and arguments[0] in SUBCOMMANDS:
        command = importlib.import_module(f".{SUBCOMMANDS[arguments[0]]}", __name__)
        given = arguments[1:]
    else:
        meant = _subcommand_meant(arguments[0]) if arguments else None
        if meant is not None:
            from ..errors import SpotError

            raise SpotError(f"unknown subcommand {arguments[0]!r} (did you mean {meant}?) (see --help)")
        from . import spot as command

        given = arguments
    if _CtrlC.came:  # during the imports, where the import system drops it in a callback of its own
        raise KeyboardInterrupt
    status: int = command.main(given)
    return status


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command; returns the exit status.

    A mistake is one line on stderr and status 2; Ctrl-C ends the command
    with status 130 and a reader that leaves (``| head``) ends it quietly,
    neither with a traceback (see :func:`.common.run_command`). Called without
    arguments, as the installed command and ``python -m ostrel_spot`` call it,
    it runs the process's own command, see :func:`_run_the_process`.
    """
    if argv is None:
        return _run_the_process()
    from .common import run_command

    return run_command(_dispatch, list(argv))


def _run_the_process() -> int:
    """The command as the process's own: Ctrl-C at any moment is status 130.

    The package, NumPy and the native module are imported here, where Ctrl-C
    is handled. An import that Ctrl-C breaks off may fail with an error of
    its own (NumPy's is an ImportError), and a KeyboardInterrupt raised where
    Python drops exceptions is lost: each counts as the Ctrl-C it was. Once
    the command is over a further Ctrl-C is ignored, having nothing left to
    stop.
    """
    try:
        import signal

        signal.signal(signal.SIGINT, _CtrlC.handle)
        sys.unraisablehook = _CtrlC.unraisable
        try:
            from .common import run_command

            status = run_command(_dispatch, sys.argv[1:])
        finally:
            signal.signal(signal.SIGINT, signal.SIG_IGN)
        return 130 if _CtrlC.came else status
    except KeyboardInterrupt:
        return 130
    except BaseException:
        if _CtrlC.came:
            return 130
        raise
