"""The command's standard streams, guarded so that no way of failing them ends in a traceback.

Standard output: text that is not Unicode (a lone surrogate, from a file name
or a JSON ``"\\ud800"``) is written as its escape; a reader that leaves
(``| head``) is a :class:`BrokenPipeError`, and any other failure to write (a
full disk, a descriptor open only for reading) one :class:`SpotError`; either
way the stream is then quieted, so that what it still holds is dropped at exit
rather than complained about. A closed standard output (``>&-``) is refused at
once. Standard error: a failure to write is dropped, there being nowhere left
to say it, and a closed one is a sink. Standard input: a closed one (``<&-``)
is refused when the command reads it.
"""

from __future__ import annotations

import contextlib
import os
import sys
from collections.abc import Iterator
from typing import Any, BinaryIO, TextIO, cast

from ..errors import SpotError


def _quiet(stream: TextIO) -> None:
    """Points the stream's descriptor at /dev/null, as Python's documentation
    advises for a closed pipe: whatever the buffers still hold cannot fail
    again when the interpreter flushes them at exit."""
    try:
        descriptor = stream.fileno()
    except (OSError, ValueError):  # a stream of no descriptor: pytest's capture, io.StringIO
        return
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, descriptor)
    os.close(devnull)


class _Guarded:
    """A standard stream whose failures are the command's to decide: those of
    standard output raised as described above, those of standard error dropped."""

    def __init__(self, stream: TextIO, what: str | None) -> None:
        self._stream = stream
        self._what = what  # "standard output", or None for a stream whose failures are dropped

    def write(self, text: str) -> int:
        try:
            try:
                return self._stream.write(text)
            except UnicodeEncodeError:  # nothing was written: the text was refused whole
                encoding = self._stream.encoding or "utf-8"
                return self._stream.write(text.encode(encoding, "backslashreplace").decode(encoding))
        except OSError as error:
            self._failed(error)
            return len(text)

    def flush(self) -> None:
        try:
            self._stream.flush()
        except OSError as error:
            self._failed(error)

    def flush_quietly(self) -> None:
        """Flushes; a failure is dropped (the command has failed already)."""
        try:
            self._stream.flush()
        except OSError:
            _quiet(self._stream)

    def _failed(self, error: OSError) -> None:
        _quiet(self._stream)
        if self._what is None:
            return
        if isinstance(error, BrokenPipeError):
            raise error
        raise SpotError(f"cannot write {self._what} ({error.strerror or error})") from None

    def __getattr__(self, name: str) -> Any:
        return getattr(self._stream, name)


@contextlib.contextmanager
def guarded_stderr() -> Iterator[None]:
    """Standard error guarded while the command runs."""
    saved = sys.stderr
    sink = open(os.devnull, "w", encoding="utf-8") if saved is None else None
    sys.stderr = cast(TextIO, _Guarded(saved or cast(TextIO, sink), None))
    try:
        yield
    finally:
        sys.stderr.flush()
        sys.stderr = saved
        if sink is not None:
            sink.close()


@contextlib.contextmanager
def guarded_stdout() -> Iterator[None]:
    """Standard output guarded while the command runs, and flushed at its end,
    so that a failure to write the last of it is the command's too."""
    saved = sys.stdout
    if saved is None:
        raise SpotError("standard output is closed")
    guarded = _Guarded(saved, "standard output")
    sys.stdout = cast(TextIO, guarded)
    try:
        yield
    except SystemExit:  # argparse's --help, --version and mistakes: their text is output too
        guarded.flush()
        raise
    except BaseException:
        guarded.flush_quietly()
        raise
    else:
        guarded.flush()
    finally:
        sys.stdout = saved


def standard_input() -> BinaryIO:
    """The bytes of standard input; a closed one is a SpotError."""
    if sys.stdin is None:
        raise SpotError("stdin: standard input is closed")
    return sys.stdin.buffer
