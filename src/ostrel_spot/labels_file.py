"""Reading a model's label list from a text file."""

from __future__ import annotations

import os

from .errors import SpotError
from .text_file import file_name, read_text


def read_labels(path: str | os.PathLike[str]) -> list[str]:
    """The labels of a UTF-8 file with one label per line.

    Lines are taken as they are, without stripping, so a label that is a
    single space survives; only the line ending (``\\n`` or ``\\r\\n``) is
    removed, and a final line ending does not start another label.
    """
    name = file_name(path)
    text = read_text(name)
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    labels = [line[:-1] if line.endswith("\r") else line for line in lines]
    if not labels:
        raise SpotError(f"{name}: no labels in the file")
    return labels
