"""Keywords: a name, one or more spellings in the vocabulary's tokens, and a least confidence."""

from __future__ import annotations

from collections.abc import Iterable, Sequence
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any

from .errors import SpotError
from .vocabulary import Vocabulary

if TYPE_CHECKING:
    from .enrolment import Enrolment

# A spelling is text (split into tokens by longest match) or a token sequence.
Spelling = str | Sequence[str]


@dataclass(frozen=True)
class Keyword:
    """A keyword to spot.

    ``text`` is the name its detections are reported under. ``spellings``
    lists the ways the model may write it: each one either text, split into
    tokens by longest match, or an explicit sequence of tokens; without any,
    the keyword is spelled from ``text``. ``confidence``, when given, is the
    least confidence of this keyword's detections, in place of the spotter's
    ``min_confidence``.
    """

    text: str
    spellings: tuple[Spelling, ...] = ()
    confidence: float | None = None

    def __post_init__(self) -> None:
        if not isinstance(self.text, str) or self.text == "":
            raise SpotError(f"a keyword must be a non-empty string, not {self.text!r}")
        if isinstance(self.spellings, str):
            raise SpotError(f"keyword {self.text!r}: spellings must be a list of spellings, not one string")
        object.__setattr__(self, "spellings", tuple(self.spellings))
        if self.confidence is not None and not 0.0 <= self.confidence <= 1.0:
            raise SpotError(f"keyword {self.text!r}: confidence {self.confidence!r} is not between 0 and 1")

    @classmethod
    def from_examples(cls, text: str, examples: Iterable[Any], labels: Sequence[str], blank: int | str,
                      **options: Any) -> Keyword:
        """The keyword with spellings learned from examples of it: the model's
        output for the word said or written alone, three being enough. The
        options are those of :func:`ostrel_spot.enrolment.enroll` (``against``,
        ``spellings``, ``skip``, ``input``, ``calibration``, ...), which also
        tells why each reading was kept or left."""
        from .enrolment import enroll

        return cls.from_enrolment(enroll(text, examples, labels, blank, **options))

    @classmethod
    def from_enrolment(cls, learned: Enrolment) -> Keyword:
        """The keyword an enrolment learned: its spellings and its own least confidence."""
        return cls(learned.text, tuple(list(s) for s in learned.spellings), learned.confidence)


@dataclass(frozen=True)
class SpelledKeyword:
    """A keyword with its spellings resolved into tokens."""

    text: str
    spellings: tuple[tuple[str, ...], ...]
    confidence: float | None = field(default=None)


def spell_keywords(keywords: Iterable[str | Keyword], vocabulary: Vocabulary) -> list[SpelledKeyword]:
    """Resolve every keyword's spellings, refusing clashes between keywords."""
    if isinstance(keywords, str):
        raise SpotError("keywords must be a list of keywords, not one string")
    spelled: list[SpelledKeyword] = []
    owner: dict[tuple[str, ...], str] = {}
    names: set[str] = set()
    for item in keywords:
        keyword = item if isinstance(item, Keyword) else Keyword(item)
        if keyword.text in names:
            raise SpotError(f"keyword {keyword.text!r} is given twice")
        names.add(keyword.text)
        spellings: list[tuple[str, ...]] = []
        for spelling in keyword.spellings or (keyword.text,):
            if isinstance(spelling, str):
                tokens = vocabulary.spell(spelling, keyword.text)
            else:
                tokens = vocabulary.check_tokens(spelling, keyword.text)
            other = owner.setdefault(tokens, keyword.text)
            if other != keyword.text:
                raise SpotError(
                    f"keywords {other!r} and {keyword.text!r} share the spelling {' '.join(tokens)!r}"
                )
            if tokens not in spellings:
                spellings.append(tokens)
        spelled.append(SpelledKeyword(keyword.text, tuple(spellings), keyword.confidence))
    if not spelled:
        raise SpotError("no keywords given")
    return spelled
