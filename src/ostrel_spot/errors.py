"""The one exception type of ostrel_spot."""

from __future__ import annotations


class SpotError(ValueError):
    """A mistake in what the caller gave: labels, keywords, options or input.

    The message is one line that names the offending item, so the command line
    can print it as it is.
    """
