"""Reading a user's UTF-8 text and JSON files, with one-line errors that name them."""

from __future__ import annotations

import json
import os
from typing import Any

from .errors import SpotError


def read_text(name: str) -> str:
    """The text of a UTF-8 file, without a leading byte order mark.

    Nothing else is changed: line endings and white space stay as they are.
    """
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
    return text[1:] if text.startswith("\ufeff") else text


def read_json(name: str) -> Any:
    """The document of a UTF-8 JSON file."""
    text = read_text(name)
    if not text.strip():
        raise SpotError(f"{name}: the file is empty, where a JSON document was expected")
    try:
        return json.loads(text)
    except json.JSONDecodeError as error:
        raise SpotError(f"{name}: not JSON ({error.msg} at line {error.lineno})") from None


def write_json(path: str | os.PathLike[str], document: Any) -> None:
    """A JSON document as UTF-8, indented, as the profiles are written."""
    with open(path, "w", encoding="utf-8") as f:
        json.dump(document, f, indent=1, ensure_ascii=False)
        f.write("\n")
