"""Letters that differ only in case or accents: variants of one another.

A model that reads text gives "a", "A" and "á" columns of their own. The
spotter uses the groups twice: the confidence counts it against a detection
when the model read a variant of a token rather than the token itself
("Invoice" for "invoice"), and ``ignore_case`` / ``ignore_accents`` sum a
group's columns into one before the search.
"""

from __future__ import annotations

import unicodedata
from collections.abc import Sequence


def fold_label(label: str, ignore_case: bool = True, ignore_accents: bool = True) -> str:
    """A label as it reads without case (lower case) and without accents."""
    if ignore_accents:
        label = unicodedata.normalize("NFC", "".join(
            c for c in unicodedata.normalize("NFD", label) if not unicodedata.combining(c)))
    return label.lower() if ignore_case else label


def variant_groups(labels: Sequence[str], blank: int) -> list[int]:
    """Per column, the group of labels it shares its folded form with (both
    case and accents folded), numbered from 0; -1 for a label without
    variants, and for the blank."""
    members: dict[str, list[int]] = {}
    for k, label in enumerate(labels):
        folded = fold_label(label)
        if k != blank and folded:
            members.setdefault(folded, []).append(k)
    groups = [-1] * len(labels)
    number = 0
    for columns in members.values():
        if len(columns) > 1:
            for k in columns:
                groups[k] = number
            number += 1
    return groups


class LabelFolding:
    """A model's labels with those that differ only in case (and, if asked,
    accents) made one: the search's labels, and for each of the model's
    columns the search's column it is summed into. The blank stays alone."""

    def __init__(self, labels: Sequence[str], blank: int, ignore_case: bool, ignore_accents: bool) -> None:
        self.ignore_case = ignore_case
        self.ignore_accents = ignore_accents
        index: dict[str, int] = {}
        self.labels: list[str] = []
        self.group_of: list[int] = []
        for k, label in enumerate(labels):
            # The blank keeps its own label; a key no folded text can have keeps it apart.
            key = "\0blank" if k == blank else self.fold(label)
            if key not in index:
                index[key] = len(self.labels)
                self.labels.append(label if k == blank else key)
            self.group_of.append(index[key])
        self.blank = self.group_of[blank]

    def fold(self, text: str) -> str:
        return fold_label(text, self.ignore_case, self.ignore_accents) or text
