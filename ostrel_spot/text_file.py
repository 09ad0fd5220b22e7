"""Reading a user's UTF-8 text file, with one-line errors that name it."""

from __future__ import annotations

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
