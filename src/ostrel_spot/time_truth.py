"""Truth in seconds: where each keyword was said in a recording, and how far
the detections' times are from it.

An occurrence of the truth may give ``"start_seconds"`` and ``"end_seconds"``
(both, numbers, the start not after the end). A detection with times matches
such an occurrence when the two overlap in time; the time error of a match
is how far its start and its end are from the occurrence's.
"""

from __future__ import annotations

import math
import statistics
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from typing import Any, Protocol

from .detection import Detection
from .errors import SpotError


class Timed(Protocol):
    """An occurrence of the truth, with its rows and seconds where known."""

    @property
    def start_row(self) -> int | None: ...

    @property
    def end_row(self) -> int | None: ...

    @property
    def start_seconds(self) -> float | None: ...

    @property
    def end_seconds(self) -> float | None: ...


def occurrence_seconds(item: Mapping[str, Any], name: str) -> tuple[float | None, float | None]:
    """The ``start_seconds`` and ``end_seconds`` of an occurrence's object, or Nones."""
    start, end = item.get("start_seconds"), item.get("end_seconds")
    if start is None and end is None:
        return None, None
    if not all(isinstance(x, (int, float)) and not isinstance(x, bool) and math.isfinite(x) for x in (start, end)) \
            or start > end:  # type: ignore[operator]
        raise SpotError(f"{name}: an occurrence's start_seconds and end_seconds must both be numbers, the start"
                        " not after the end")
    return float(start), float(end)  # type: ignore[arg-type]


def overlaps(detection: Detection, occurrence: Timed) -> bool:
    """Whether a detection falls on an occurrence: by seconds where both have
    them, else by rows where the occurrence has them; any, where it has neither."""
    if occurrence.start_seconds is not None and occurrence.end_seconds is not None:
        if detection.start_seconds is None or detection.end_seconds is None:
            raise SpotError("the truth gives seconds, but the detections have no times (give --frame-seconds)")
        return occurrence.start_seconds < detection.end_seconds and detection.start_seconds < occurrence.end_seconds
    if occurrence.start_row is None or occurrence.end_row is None:
        return True
    return occurrence.start_row < detection.end_row and detection.start_row < occurrence.end_row


def matched_occurrences(detections: Sequence[Detection], occurrences: Sequence[Timed]) -> list[int | None]:
    """For each detection, the index of the occurrence it matches, or None:
    the most confident detection first takes a free occurrence it falls on."""
    order = sorted(range(len(detections)), key=lambda i: -detections[i].confidence)
    free = list(range(len(occurrences)))
    matched: list[int | None] = [None] * len(detections)
    for i in order:
        for j in free:
            if overlaps(detections[i], occurrences[j]):
                matched[i] = j
                free.remove(j)
                break
    return matched


@dataclass(frozen=True)
class TimeError:
    """How far a matched detection's start and end are from its occurrence's, in seconds."""

    start: float
    end: float


def time_error(detection: Detection, occurrence: Timed) -> TimeError | None:
    """The time error of a match, where both sides have seconds."""
    if None in (occurrence.start_seconds, occurrence.end_seconds, detection.start_seconds, detection.end_seconds):
        return None
    return TimeError(abs(detection.start_seconds - occurrence.start_seconds),  # type: ignore[operator]
                     abs(detection.end_seconds - occurrence.end_seconds))  # type: ignore[operator]


def time_measures(errors: Sequence[TimeError]) -> dict[str, float]:
    """The median and the largest start and end errors; nothing without errors."""
    if not errors:
        return {}
    starts, ends = [e.start for e in errors], [e.end for e in errors]
    return {"time_matches": len(errors),
            "start_error_median": statistics.median(starts), "start_error_max": max(starts),
            "end_error_median": statistics.median(ends), "end_error_max": max(ends)}
