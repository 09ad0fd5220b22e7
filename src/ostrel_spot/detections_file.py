"""The detections document of ``ostrel-spot --json``: its writer and its reader.

``{"keywords": [...], "inputs": [{"name": ..., "detections": [...]}]}``, each
detection as :meth:`Detection.to_dict` gives it, and the keywords that were
searched, so that ``evaluate`` and ``calibrate``, which read it back, count
every keyword searched, found or not. (A document without ``keywords``, as
older versions wrote it, says only what was found.) The reader checks every
field's type and range as it reads.
"""

from __future__ import annotations

import json
import math
import os
from collections.abc import Callable, Mapping, Sequence
from dataclasses import dataclass
from typing import Any, TextIO, TypeGuard, cast

from .detection import Detection, detection_of
from .errors import SpotError, shown
from .finite import FLOAT32_MAX, is_finite_number
from .text_file import file_name, read_json


def write_detections(results: Mapping[str, list[Detection]], out: TextIO,
                     keywords: Sequence[str] | None = None) -> None:
    """One JSON document: ``{"keywords": [...], "inputs": [{"name": ...,
    "detections": [...]}]}``, ``keywords`` being those searched (left out
    when not given)."""
    document: dict[str, Any] = {} if keywords is None else {"keywords": list(keywords)}
    document["inputs"] = [
        {"name": name, "detections": [d.to_dict() for d in detections]}
        for name, detections in results.items()
    ]
    json.dump(document, out, ensure_ascii=False, indent=2)
    out.write("\n")


@dataclass(frozen=True)
class DetectionsFile:
    """A detections document as read: the detections by input name, and the
    keywords searched (None where the document does not say)."""

    detections: dict[str, list[Detection]]
    keywords: list[str] | None


def read_detections_file(path: str | os.PathLike[str]) -> DetectionsFile:
    """A detections document with the keywords it says were searched."""
    name = file_name(path)
    document = read_json(name)
    detections = detections_from_json(document, name)
    keywords = document.get("keywords")
    if keywords is not None and not (isinstance(keywords, list) and all(isinstance(k, str) for k in keywords)):
        raise SpotError(f"{name}: \"keywords\" must be a list of the keywords searched")
    return DetectionsFile(detections, keywords)


class _Refused(Exception):
    """A field's value is not what the field holds; the text says what it must be."""


def _spotters_number(value: object) -> TypeGuard[int | float]:
    # What the spotter writes comes from 32-bit floats; evidence beyond them
    # would overflow the calibration's fit.
    return is_finite_number(value) and abs(value) <= FLOAT32_MAX


def _score(value: object) -> float:
    # The search's score is a 32-bit float, infinite where it overflowed (a
    # long keyword, a large beta), and written so.
    if not (_spotters_number(value) or value in (math.inf, -math.inf)):
        raise _Refused("a 32-bit number, or an infinity")
    return cast(float, value)


def _number(value: object) -> float:
    if not _spotters_number(value):
        raise _Refused("a finite 32-bit number")
    return value


def _row(value: object) -> int:
    # A row of a matrix, as the native code counts them: in 64 bits.
    if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value < 2**63:
        raise _Refused("a whole number from 0 to 2**63 - 1")
    return value


def _count(value: object) -> int:
    if isinstance(value, bool) or not isinstance(value, int) or value < 1:
        raise _Refused("a whole number of at least 1")
    return value


def _probability(value: object) -> float:
    if not (is_finite_number(value) and 0.0 <= value <= 1.0):
        raise _Refused("a number from 0 to 1")
    return value


def _text(value: object) -> str:
    if not isinstance(value, str):
        raise _Refused("a string")
    return value


def _tokens(value: object) -> tuple[str, ...]:
    if not (isinstance(value, list) and all(isinstance(t, str) for t in value)):
        raise _Refused("a list of strings")
    return tuple(value)


def _numbers(value: object) -> tuple[float, ...]:
    if not (isinstance(value, list) and all(_spotters_number(x) for x in value)):
        raise _Refused("a list of finite 32-bit numbers")
    return tuple(value)


def _optional(check: Callable[[object], Any]) -> Callable[[object], Any]:
    def optional(value: object) -> Any:
        try:
            return None if value is None else check(value)
        except _Refused as refused:
            raise _Refused(f"{refused} or null") from None
    return optional


def _box(value: object) -> tuple[float, ...]:
    if not (isinstance(value, list) and len(value) == 4 and all(is_finite_number(x) for x in value)):
        raise _Refused("a list of four numbers")
    return tuple(value)


# Each field of a detection, what it must hold (and what it is kept as), and
# what a document that leaves it out gets.
_FIELDS: dict[str, tuple[Callable[[object], Any], Any]] = {
    "keyword": (_text, None),
    "spelling": (_tokens, ()),
    "score": (_score, 0.0),
    "timestep": (_row, 0),
    "end": (_row, None),  # the end_row
    "start_row": (_row, None),
    "end_row": (_row, None),
    "confidence": (_probability, None),
    "token_posteriors": (_numbers, ()),
    "span_fit": (_number, 1.0),
    "hits": (_count, 1),
    "log_ratio": (_number, 0.0),
    "variant_log_ratio": (_number, 0.0),
    "start_seconds": (_optional(_number), None),
    "end_seconds": (_optional(_number), None),
    "line": (_optional(_row), None),
    "box": (_optional(_box), None),
}
_REQUIRED = ("keyword", "start_row", "end_row", "confidence")


def _detection(d: object, where: str) -> Detection:
    """One detection of the document, every field checked."""
    if not isinstance(d, dict) or not all(name in d for name in _REQUIRED):
        raise SpotError(f"{where}: a detection lacks its keyword, rows or confidence")
    fields: dict[str, Any] = {}
    for name, (check, missing) in _FIELDS.items():
        if name not in d:
            fields[name] = missing
            continue
        try:
            fields[name] = check(d[name])
        except _Refused as refused:
            raise SpotError(f"{where}: a detection's {name} must be {refused}, not {shown(d[name])}") from None
    if fields["end"] is None:
        fields["end"] = fields["end_row"]
    if fields["end_row"] < fields["start_row"]:
        raise SpotError(f"{where}: a detection's end_row {fields['end_row']} is before its start_row"
                        f" {fields['start_row']}")
    return detection_of(fields)


def detections_from_json(document: Any, name: str = "detections") -> dict[str, list[Detection]]:
    """The detections of an ``ostrel-spot --json`` document, by input name."""
    if not (isinstance(document, dict) and isinstance(document.get("inputs"), list)):
        raise SpotError(f"{name}: not the JSON document of ostrel-spot --json")
    found: dict[str, list[Detection]] = {}
    for item in document["inputs"]:
        if not (isinstance(item, dict) and isinstance(item.get("name"), str) and isinstance(item.get("detections"), list)):
            raise SpotError(f"{name}: every input needs a name and a list of detections")
        where = f"{name}:{item['name']}"
        if item["name"] in found:
            raise SpotError(f"{where}: the input is listed twice")
        found[item["name"]] = [_detection(d, where) for d in item["detections"]]
    return found


def read_detections(path: str | os.PathLike[str]) -> dict[str, list[Detection]]:
    name = file_name(path)
    return detections_from_json(read_json(name), name)
