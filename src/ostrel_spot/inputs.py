"""Turning the command line's inputs (files, globs, folders) into a list of files."""

from __future__ import annotations

import glob
import os
from collections.abc import Iterable

from .errors import SpotError
from .frontend import FRONT_ENDS

MATRIX_SUFFIXES = (".npy", ".npz")


def expand_inputs(inputs: Iterable[str]) -> list[str]:
    """Files in the order given: a folder stands for the ``.npy`` and ``.npz``
    files below it, and those a front-end reads (page images, PDFs), sorted,
    subfolders included; a pattern that names no file for the files it
    matches (sorted; ``**`` reaches into subfolders)."""
    suffixes = MATRIX_SUFFIXES + tuple(FRONT_ENDS)
    files: list[str] = []
    for item in inputs:
        if os.path.isdir(item):
            found = sorted(
                os.path.join(folder, name)
                for folder, _, names in os.walk(item)
                for name in names
                if name.endswith(MATRIX_SUFFIXES) or name.lower().endswith(tuple(FRONT_ENDS))
            )
            if not found:
                raise SpotError(f"{item}: no files to spot in this folder ({', '.join(suffixes)})")
            files += found
        elif os.path.exists(item) or not glob.has_magic(item):
            files.append(item)
        else:
            matches = sorted(m for m in glob.glob(item, recursive=True) if not os.path.isdir(m))
            if not matches:
                raise SpotError(f"{item}: no file matches")
            files += matches
    return list(dict.fromkeys(files))
