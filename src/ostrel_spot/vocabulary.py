"""A model's label list, and the mapping between its tokens and the decoder's characters."""

from __future__ import annotations

from collections.abc import Iterable, Sequence

from .errors import SpotError, shown

# The decoder takes one character per column. Labels that are not one
# character get a code point from the private-use areas instead: first the
# Basic Multilingual Plane's, then the two supplementary planes'.
_PRIVATE_USE = (range(0xE000, 0xF900), range(0xF0000, 0xFFFFE), range(0x100000, 0x10FFFE))


class Vocabulary:
    """The labels of a model's output columns and which of them is the CTC blank.

    ``labels[k]`` names column k of the model's output; a label may be any
    non-empty string (``"a"``, ``"aɪ"``, ``"<wb>"``, ``" "``). ``blank`` is the
    blank's column index or its label. Keywords are spelled in these tokens,
    either from text by longest match (:meth:`spell`) or as explicit token
    sequences (:meth:`check_tokens`).
    """

    def __init__(self, labels: Sequence[str], blank: int | str) -> None:
        if isinstance(labels, str):
            raise SpotError("labels must be a list of strings, not one string")
        if not isinstance(labels, Iterable):
            raise SpotError(f"labels must be a list of strings, not {shown(labels)}")
        labels = list(labels)
        if not labels:
            raise SpotError("the label list is empty")
        for k, label in enumerate(labels):
            if not isinstance(label, str):
                raise SpotError(f"label {k} is {type(label).__name__} {shown(label)}, not a string")
        self._labels: tuple[str, ...] = tuple(labels)
        self._blank_index = self._find_blank(blank)

        seen: dict[str, int] = {}
        for k, label in enumerate(labels):
            if label == "" and k != self._blank_index:
                raise SpotError(f"label {k} is empty")
            if label in seen:
                raise SpotError(f"duplicate label {label!r} at columns {seen[label]} and {k}")
            seen[label] = k
        self._column_of = seen

        # Single characters stand for themselves; every other label, the
        # blank's included, takes the next private-use point that no label uses.
        taken = {label for label in labels if len(label) == 1}
        free = (chr(p) for block in _PRIVATE_USE for p in block if chr(p) not in taken)
        characters: list[str] = []
        for label in labels:
            char = label if len(label) == 1 else next(free, None)
            if char is None:
                raise SpotError(f"too many labels ({len(labels)}) to give each one a character")
            characters.append(char)
        self._characters = tuple(characters)
        self._token_of = {char: label for char, label in zip(characters, labels)}
        self._longest = max(len(label) for label in labels)

    def _find_blank(self, blank: int | str) -> int:
        if isinstance(blank, bool) or not isinstance(blank, (int, str)):
            raise SpotError(f"the blank must be a column index or a label, not {shown(blank)}")
        if isinstance(blank, str):
            if blank not in self._labels:
                raise SpotError(f"the blank label {blank!r} is not among the labels")
            return self._labels.index(blank)
        if not 0 <= blank < len(self._labels):
            raise SpotError(
                f"blank index {blank} is outside the {len(self._labels)} labels (0 to {len(self._labels) - 1})"
            )
        return blank

    @property
    def labels(self) -> tuple[str, ...]:
        """The labels, one per column."""
        return self._labels

    @property
    def blank_index(self) -> int:
        """The column of the CTC blank."""
        return self._blank_index

    @property
    def blank_label(self) -> str:
        """The label of the CTC blank."""
        return self._labels[self._blank_index]

    @property
    def decoder_alphabet(self) -> list[str]:
        """One character per column, as the decoder takes its alphabet."""
        return list(self._characters)

    def __len__(self) -> int:
        return len(self._labels)

    def __contains__(self, token: object) -> bool:
        return isinstance(token, str) and token in self._column_of and token != self.blank_label

    def column(self, token: str) -> int:
        """The column of a label."""
        return self._column_of[token]

    def left_out(self, skip: Iterable[str]) -> set[int]:
        """The columns a reading of the model's output leaves out: the blank's,
        and those of the labels to skip (a word boundary, say), each of which
        must be one of the labels."""
        columns = {self.blank_index}
        for label in skip:
            if label not in self:
                raise SpotError(f"the label {label!r} to skip is not one of the labels")
            columns.add(self.column(label))
        return columns

    def spell(self, text: str, keyword: str | None = None) -> tuple[str, ...]:
        """Split text into tokens, taking the longest matching label at each place.

        The blank is never used. ``keyword`` names the keyword in the error
        raised when a character cannot be covered (default: the text itself).
        """
        name = text if keyword is None else keyword
        if text == "":
            raise SpotError(f"keyword {name!r} is empty")
        tokens: list[str] = []
        i = 0
        while i < len(text):
            for size in range(min(self._longest, len(text) - i), 0, -1):
                piece = text[i : i + size]
                if piece in self:
                    tokens.append(piece)
                    i += size
                    break
            else:
                raise SpotError(
                    f"keyword {name!r} cannot be spelled: {text[i]!r} at position {i} is not in the labels"
                )
        return tuple(tokens)

    def check_tokens(self, tokens: Sequence[str], keyword: str) -> tuple[str, ...]:
        """Check an explicit token sequence against the labels and return it as a tuple."""
        if isinstance(tokens, str):
            raise SpotError(f"keyword {keyword!r}: a token sequence must be a list, not one string")
        tokens = tuple(tokens)
        if not tokens:
            raise SpotError(f"keyword {keyword!r} has an empty spelling")
        for i, token in enumerate(tokens):
            if token not in self:
                what = "is the blank" if token == self.blank_label else "is not in the labels"
                raise SpotError(f"keyword {keyword!r} cannot be spelled: token {token!r} at position {i} {what}")
        return tokens

    def encode(self, tokens: Sequence[str]) -> str:
        """The decoder's string for a token sequence."""
        return "".join(self._characters[self._column_of[token]] for token in tokens)

    def decode(self, text: str) -> tuple[str, ...]:
        """The token sequence of a decoder string."""
        return tuple(self._token_of[char] for char in text)
