"""One occurrence of a keyword, as the spotter reports it."""

from __future__ import annotations

from dataclasses import asdict, dataclass
from typing import Any


@dataclass(frozen=True)
class Detection:
    """A keyword found in a matrix.

    ``keyword`` is the keyword's name and ``spelling`` the tokens that matched.
    ``score``, ``timestep`` (the run of the hit, counted from 0) and ``end``
    (the row after that run) are the search's hit as it gives them. ``start_row`` and
    ``end_row`` bound the rows of the keyword's tokens, found by a forced
    alignment: ``matrix[start_row:end_row]``. ``token_posteriors`` holds, for
    each token of the spelling, its highest probability on its aligned rows;
    ``span_fit`` how well the keyword's other runs of rows (the blanks
    between tokens, a token's runs besides its best one) fit what the
    alignment made of them: the least, over those runs, of the geometric mean
    over a run's rows of its state's probability over the row's best; 1 when
    each leads with its state.
    ``confidence`` is the probability that the detection is true, from the
    spotter's calibration profile (``ostrel_spot.calibration``): a logistic
    model of the token posteriors, ``span_fit``, the log ratios below and the
    keyword's length, less the share of rival keywords read over the same
    rows. ``hits`` is
    the number of search hits this detection stands for (the echoes merged
    into it, plus one). ``start_seconds`` and ``end_seconds`` are
    ``start_row`` and ``end_row`` times the duration of one row, when that is
    given. ``log_ratio`` weighs the keyword against the model's own reading of
    the same rows: the log-probability of the keyword's alignment over the rows
    of its runs minus that of the model's best label on each of them, at most 0
    (0 when every run is led by the token or blank the alignment gives it);
    ``variant_log_ratio`` is the part of it on runs led by a variant of the
    token there, the same letter in another case or with another accent.
    On a page read by a front-end, ``line`` is the text line (0-based, in
    reading order) and ``box`` the keyword's ``[x0, y0, x1, y1]`` in pixels
    of the page as stored; both are None for a plain matrix and left out of
    :meth:`to_dict` then.
    """

    keyword: str
    spelling: tuple[str, ...]
    score: float
    timestep: int
    end: int
    start_row: int
    end_row: int
    confidence: float
    token_posteriors: tuple[float, ...]
    span_fit: float
    hits: int = 1
    log_ratio: float = 0.0
    variant_log_ratio: float = 0.0
    start_seconds: float | None = None
    end_seconds: float | None = None
    line: int | None = None
    box: tuple[int, int, int, int] | None = None

    def to_dict(self) -> dict[str, Any]:
        """The fields as a JSON-ready dictionary (the spelling and box as
        lists; the page's fields only where there is a page)."""
        fields = asdict(self)
        fields["spelling"] = list(self.spelling)
        fields["token_posteriors"] = list(self.token_posteriors)
        for page_field in ("line", "box"):
            if fields[page_field] is None:
                del fields[page_field]
        if self.box is not None:
            fields["box"] = list(self.box)
        return fields


# What a detection of a plain matrix has for the fields of a page.
_PAGE_FIELDS: dict[str, Any] = {"line": None, "box": None}


def detection_of(fields: dict[str, Any]) -> Detection:
    """A Detection of fields that are known to be sound, made without the
    frozen dataclass's setting of one field at a time, which costs eight
    times as much: a search can give thousands."""
    detection = object.__new__(Detection)
    detection.__dict__.update(_PAGE_FIELDS)
    detection.__dict__.update(fields)
    return detection
