"""What a search of an index returns: ranked results, each ready for JSON."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

from ..detection import Detection


@dataclass(frozen=True)
class SearchResult:
    """One result of a query, ranked by ``confidence``.

    For a query of one word or phrase (wildcards included) a result is one
    detection, of the input ``name`` (as ``ostrel-spot`` names it: the file
    as given to the index, ``FILE:ARRAY`` for an array of an archive,
    ``FILE:pN`` for a page of a PDF). For a Boolean query it is a *scope*
    that satisfies the query (``scope``: ``"line"``, ``"page"``, ``"file"``
    or ``"window"``), with the detections of its words that make it true;
    ``confidence`` is then the probability that the scope satisfies the
    query. ``line`` is the scope's line and ``start_seconds`` /
    ``end_seconds`` its window, where it has them.
    """

    name: str
    confidence: float
    detections: tuple[Detection, ...]
    scope: str | None = None
    line: int | None = None
    start_seconds: float | None = None
    end_seconds: float | None = None

    def to_dict(self) -> dict[str, Any]:
        """A detection's fields with the input's name, or the scope with its detections."""
        if self.scope is None:
            return {"name": self.name, **self.detections[0].to_dict()}
        document: dict[str, Any] = {"name": self.name, "scope": self.scope, "confidence": self.confidence}
        if self.line is not None:
            document["line"] = self.line
        if self.start_seconds is not None:
            document["start_seconds"] = self.start_seconds
            document["end_seconds"] = self.end_seconds
        document["detections"] = [d.to_dict() for d in self.detections]
        return document
