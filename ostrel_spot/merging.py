"""Merging the search's repeated hits of one occurrence into one detection.

The search follows a keyword's score over the next runs, so one occurrence
often gives a second, weaker hit ``max_gap`` runs later on the blank run after
it. Both align to the same rows, which is how they are
recognised: a detection whose rows overlap a stronger detection of the same
keyword is merged into that one.
"""

from __future__ import annotations

from collections.abc import Iterable
from dataclasses import replace

from .detection import Detection


def _overlap(a: Detection, b: Detection) -> bool:
    return a.start_row < b.end_row and b.start_row < a.end_row


def merge_overlapping(detections: Iterable[Detection]) -> list[Detection]:
    """Keep, per keyword, the strongest of each group of overlapping detections.

    Strength is the search's score, then the confidence. The kept detection
    counts the hits merged into it in ``hits``. The result is in row order.
    """
    ranked = sorted(detections, key=lambda d: (-d.score, -d.confidence, d.start_row))
    kept: list[Detection] = []
    for detection in ranked:
        for i, stronger in enumerate(kept):
            if stronger.keyword == detection.keyword and _overlap(stronger, detection):
                kept[i] = replace(stronger, hits=stronger.hits + detection.hits)
                break
        else:
            kept.append(detection)
    return sorted(kept, key=lambda d: (d.start_row, d.end_row, d.keyword))
