"""Reading a user's UTF-8 text and JSON files, and writing ours, with one-line errors that name them."""

from __future__ import annotations

import contextlib
import json
import os
from collections.abc import Iterator
from typing import Any, TextIO

from .errors import SpotError, shown


def file_name(path: object) -> str:
    """The name of a file given as a string or a path: what is opened, and
    what a message calls it."""
    try:
        name = os.fsdecode(os.fspath(path))  # type: ignore[call-overload]
    except TypeError:
        raise SpotError(f"a file name must be a string or a path, not {type(path).__name__}") from None
    try:
        os.fsencode(name)  # what the system is given: no lone surrogate but those of undecodable bytes
    except UnicodeEncodeError:
        raise SpotError(f"{shown(name)} cannot be a file name (it holds text that is not Unicode)") from None
    if "\0" in name:
        raise SpotError(f"{shown(name)} cannot be a file name (it holds a NUL character)")
    return name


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


def _each_object(value: dict[str, Any]) -> dict[str, Any]:
    # Called by the parser for every object it has read: this line of Python
    # is where Ctrl-C stops the reading of a large file, which the parser
    # alone would only notice once the whole file is read.
    return value


def read_json(name: str) -> Any:
    """The document of a UTF-8 JSON file.

    Arrays and objects may nest as deep as the interpreter's recursion limit
    allows, about a thousand levels (none of the files read here needs more
    than five); a document nested deeper is refused as one that cannot be
    read, as is an integer of more digits than Python converts.
    """
    text = read_text(name)
    if not text.strip():
        raise SpotError(f"{name}: the file is empty, where a JSON document was expected")
    try:
        return json.loads(text, object_hook=_each_object)
    except json.JSONDecodeError as error:
        raise SpotError(f"{name}: not JSON ({error.msg} at line {error.lineno})") from None
    except RecursionError:
        raise SpotError(f"{name}: not JSON that can be read (its arrays and objects nest too deeply)") from None
    except ValueError:  # what Python refuses to convert: an integer of thousands of digits
        raise SpotError(f"{name}: not JSON that can be read (a number has too many digits)") from None


@contextlib.contextmanager
def file_to_write(path: str | os.PathLike[str], newline: str | None = None) -> Iterator[TextIO]:
    """A UTF-8 text file to write; whatever keeps it from being written is one
    SpotError that names it.

    Text that is not Unicode (a lone surrogate, from a file name or a JSON
    ``\\ud800``) is written as its escape, ``\\ud800``, which is also how JSON
    writes it and reads it back.
    """
    name = file_name(path)
    try:
        with open(name, "w", encoding="utf-8", errors="backslashreplace", newline=newline) as f:
            yield f
    except IsADirectoryError:
        raise SpotError(f"{name}: cannot write (it is a directory)") from None
    except OSError as error:
        raise SpotError(f"{name}: cannot write ({error.strerror})") from None


def write_json(path: str | os.PathLike[str], document: Any) -> None:
    """A JSON document as UTF-8, indented, as the profiles are written."""
    with file_to_write(path) as f:
        json.dump(document, f, indent=1, ensure_ascii=False)
        f.write("\n")
