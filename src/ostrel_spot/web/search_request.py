"""A search as ``GET /api/search`` takes it: its parameters read and held to the caps.

The caps keep one request's work bounded whatever it asks: the query's
length and its number of terms bound the parse and the keywords searched,
``top`` and ``offset`` the results ranked and sent. A request past one of
them, or with a parameter that is not the API's, is refused with one line
saying why (status 400), rather than cut short or guessed at.
"""

from __future__ import annotations

import math
from collections.abc import Iterable
from dataclasses import dataclass

from ..errors import SpotError
from ..index import DEFAULT_TOP, parse_query
from ..index.query import terms_of
from ..index.search import SCOPES
from ..options import DEFAULT_MIN_CONFIDENCE

MAX_QUERY_CHARACTERS = 256
MAX_QUERY_TERMS = 12
MAX_TOP = 1000
MAX_OFFSET = 10_000
# A Boolean query's window: at most a day of a recording.
MAX_WINDOW_SECONDS = 86_400.0

PARAMETERS = ("q", "top", "offset", "min_confidence", "within", "file", "whole_word", "ignore_case",
              "ignore_accents")
_TRUE = ("1", "true", "on")
_FALSE = ("0", "false", "off")


@dataclass(frozen=True)
class SearchRequest:
    """One query with its settings: the results ranked ``offset`` to
    ``offset + top``, of the inputs of ``file`` only where it is given."""

    query: str
    top: int = DEFAULT_TOP
    offset: int = 0
    min_confidence: float = DEFAULT_MIN_CONFIDENCE
    within: str | float = "page"
    file: str | None = None
    whole_word: bool = False
    ignore_case: bool | None = None  # None: as ostrel-spot does (any case where the model is case blind)
    ignore_accents: bool = False


def _whole_number(name: str, text: str, least: int, most: int) -> int:
    try:
        value = int(text)
    except ValueError:
        value = least - 1
    if not least <= value <= most:
        raise SpotError(f"{name} must be a whole number from {least} to {most}, not {text!r}")
    return value


def _confidence(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not 0.0 <= value <= 1.0:
        raise SpotError(f"min_confidence must be a number from 0 to 1, not {text!r}")
    return value


def _within(text: str) -> str | float:
    if text in SCOPES:
        return text
    try:
        seconds = float(text)
    except ValueError:
        seconds = math.nan
    if not 0.0 < seconds <= MAX_WINDOW_SECONDS:
        raise SpotError(f"within must be line, page, file or a number of seconds up to {MAX_WINDOW_SECONDS:g}, "
                        f"not {text!r}")
    return seconds


def _flag(name: str, text: str) -> bool:
    if text.lower() in _TRUE:
        return True
    if text.lower() in _FALSE:
        return False
    raise SpotError(f"{name} must be true or false, not {text!r}")


def _query(text: str) -> str:
    if len(text) > MAX_QUERY_CHARACTERS:
        raise SpotError(f"the query is {len(text)} characters long; at most {MAX_QUERY_CHARACTERS} are searched")
    if not text.strip():
        raise SpotError("the query is empty")
    terms = len(terms_of(parse_query(text)))
    if terms > MAX_QUERY_TERMS:
        raise SpotError(f"the query has {terms} terms; at most {MAX_QUERY_TERMS} are searched")
    return text


def single_values(parameters: Iterable[tuple[str, str]], allowed: Iterable[str]) -> dict[str, str]:
    """Each parameter's one value; a parameter not allowed, or given twice, is refused."""
    allowed = tuple(allowed)
    values: dict[str, str] = {}
    for name, value in parameters:
        if name not in allowed:
            raise SpotError(f"unknown parameter {name!r} (the parameters are {', '.join(allowed)})")
        if name in values:
            raise SpotError(f"the parameter {name!r} is given twice")
        values[name] = value
    return values


def search_request(parameters: Iterable[tuple[str, str]]) -> SearchRequest:
    """The search a request's parameters ask for (raises SpotError saying what is wrong)."""
    values = single_values(parameters, PARAMETERS)
    if "q" not in values:
        raise SpotError("give a query: /api/search?q=WORD")
    file = values.get("file")
    return SearchRequest(
        query=_query(values["q"]),
        top=_whole_number("top", values["top"], 1, MAX_TOP) if "top" in values else DEFAULT_TOP,
        offset=_whole_number("offset", values["offset"], 0, MAX_OFFSET) if "offset" in values else 0,
        min_confidence=_confidence(values["min_confidence"]) if "min_confidence" in values
        else DEFAULT_MIN_CONFIDENCE,
        within=_within(values["within"]) if "within" in values else "page",
        file=file if file else None,
        whole_word=_flag("whole_word", values.get("whole_word", "false")),
        ignore_case=_flag("ignore_case", values["ignore_case"]) if "ignore_case" in values else None,
        ignore_accents=_flag("ignore_accents", values.get("ignore_accents", "false")))
