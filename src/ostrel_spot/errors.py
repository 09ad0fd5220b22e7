"""The one exception type of ostrel_spot, and how its messages quote what they were given."""

from __future__ import annotations

import reprlib


class SpotError(ValueError):
    """A mistake in what the caller gave: labels, keywords, options or input.

    The message is one line that names the offending item, so the command line
    can print it as it is.
    """


# A value a message quotes may come from a file: a list of a million numbers,
# arrays nested a thousand deep. Quoted, it is cut to a few of its items.
_SHORT = reprlib.Repr()
_SHORT.maxlevel = 3
_SHORT.maxstring = 60
_SHORT.maxother = 40


def shown(value: object) -> str:
    """How a message quotes a value: its repr, cut short where it is long."""
    try:
        return _SHORT.repr(value)
    except ValueError:  # an integer of more digits than Python writes out
        return f"an {type(value).__name__} of more digits than can be shown"
