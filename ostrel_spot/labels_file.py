"""Reading a model's label list from a text file."""

from __future__ import annotations

import os

from .errors import SpotError


def read_labels(path: str | os.PathLike[str]) -> list[str]:
    """The labels of a UTF-8 file with one label per line.

    Lines are taken as they are, without stripping, so a label that is a
    single space survives; only the line ending (``\\n`` or ``\\r\\n``) is
    removed, and a final line ending does not start another label.
    """
    name = os.fspath(path)
    try:
        with open(name, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        raise SpotError(f"{name}: no such file") from None
    except IsADirectoryError:
        raise SpotError(f"{name}: is a directory") from None
    except OSError as error:
        raise SpotError(f"{name}: cannot read ({error.strerror})") from None
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        line = data[: error.start].count(b"\n") + 1
        raise SpotError(f"{name}: line {line} is not UTF-8") from None
    if text.startswith("\ufeff"):
        text = text[1:]
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    labels = [line[:-1] if line.endswith("\r") else line for line in lines]
    if not labels:
        raise SpotError(f"{name}: no labels in the file")
    return labels
