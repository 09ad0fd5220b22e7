"""Keywords: a name, one or more spellings in the vocabulary's tokens, and a least confidence."""

from __future__ import annotations

from collections.abc import Iterable, Sequence
from dataclasses import dataclass, field

from . import _native
from .errors import SpotError, shown
from .finite import is_finite_number
from .vocabulary import Vocabulary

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
            raise SpotError(f"a keyword must be a non-empty string, not {shown(self.text)}")
        if isinstance(self.spellings, str):
            raise SpotError(f"keyword {self.text!r}: spellings must be a list of spellings, not one string")
        if not isinstance(self.spellings, Iterable):
            raise SpotError(f"keyword {self.text!r}: spellings must be a list of spellings, not {shown(self.spellings)}")
        object.__setattr__(self, "spellings", tuple(self.spellings))
        for spelling in self.spellings:
            if not isinstance(spelling, (str, Sequence)):
                raise SpotError(f"keyword {self.text!r}: a spelling is text or a list of tokens, not {shown(spelling)}")
        c = self.confidence
        if c is not None and not (is_finite_number(c) and 0.0 <= c <= 1.0):
            raise SpotError(f"keyword {self.text!r}: confidence {shown(c)} is not between 0 and 1")


@dataclass(frozen=True)
class SpelledKeyword:
    """A keyword with its spellings resolved into tokens; ``notes`` say what
    the pronunciation sources' rule did with a spelling two keywords shared
    (see :mod:`ostrel_spot.spellings`)."""

    text: str
    spellings: tuple[tuple[str, ...], ...]
    confidence: float | None = field(default=None)
    notes: tuple[str, ...] = field(default=(), compare=False)


def _check_length(tokens: tuple[str, ...], name: str) -> None:
    """Refuses a spelling longer than the native plan takes: aligning a
    detection of n tokens keeps about 4 n n bytes and takes as many steps."""
    if len(tokens) > _native.MAX_SPELLING_TOKENS:
        named = name if len(name) <= 40 else name[:40] + "..."
        raise SpotError(f"keyword {named!r} has a spelling of {len(tokens)} tokens, more than the"
                        f" {_native.MAX_SPELLING_TOKENS} a spelling may have: aligning a detection costs memory"
                        " and time in the square of its tokens")


def keyword_list(keywords: Iterable[str | Keyword]) -> list[str | Keyword]:
    """The keywords a caller gave, strings and :class:`Keyword` objects, as a list."""
    if isinstance(keywords, str):
        raise SpotError("keywords must be a list of keywords, not one string")
    if not isinstance(keywords, Iterable):
        raise SpotError(f"keywords must be a list of keywords, not {shown(keywords)}")
    return list(keywords)


def spell_keywords(keywords: Iterable[str | Keyword], vocabulary: Vocabulary) -> list[SpelledKeyword]:
    """Resolve every keyword's spellings, refusing clashes between keywords."""
    spelled: list[SpelledKeyword] = []
    owner: dict[tuple[str, ...], str] = {}
    names: set[str] = set()
    for item in keyword_list(keywords):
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
            _check_length(tokens, keyword.text)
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
