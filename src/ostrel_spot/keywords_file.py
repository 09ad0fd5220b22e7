"""The keywords file: one keyword a line, with optional spellings and a least confidence.

    # a comment line; blank lines are skipped
    light                                   # spelled from its text
    turn on
    colour = "colour" | "color"             # alternative spellings, as text
    music = m j u z ɪ k | m ju z ɪ k @ 0.6  # spellings as labels, its own bar
    the @ 0.9

A line is ``KEYWORD [= SPELLING | SPELLING ...] [@ CONFIDENCE]``. Without
spellings the keyword is spelled from its own text by longest match. A
spelling in double quotes is text, spelled by longest match; any other
spelling is a sequence of labels separated by spaces. ``@ CONFIDENCE`` (0 to
1) is the keyword's least confidence. A backslash makes the next character
literal, for keywords or labels that hold ``=``, ``|``, ``@``, ``"``, ``#``, a
space or a backslash: ``\\=``, ``\\ ``, ``\\\\``. Spaces around the parts are
ignored; spaces inside a keyword or a quoted spelling are kept. A ``#`` that
starts the line or follows a space, outside double quotes, starts a comment
that runs to the end of the line.
"""

from __future__ import annotations

import os

from .errors import SpotError
from .keywords import Keyword, Spelling
from .text_file import file_name, read_text

# One character of a line and whether a backslash made it literal.
_Char = tuple[str, bool]


def _unescape(line: str) -> list[_Char]:
    chars: list[_Char] = []
    escaped = False
    for char in line:
        if escaped:
            chars.append((char, True))
            escaped = False
        elif char == "\\":
            escaped = True
        else:
            chars.append((char, False))
    if escaped:
        raise SpotError("the line ends in a lone backslash")
    return chars


def _split(chars: list[_Char], mark: str) -> list[list[_Char]]:
    parts: list[list[_Char]] = [[]]
    for char, literal in chars:
        if char == mark and not literal:
            parts.append([])
        else:
            parts[-1].append((char, literal))
    return parts


def _strip(chars: list[_Char]) -> list[_Char]:
    start, stop = 0, len(chars)
    while start < stop and chars[start][0].isspace() and not chars[start][1]:
        start += 1
    while stop > start and chars[stop - 1][0].isspace() and not chars[stop - 1][1]:
        stop -= 1
    return chars[start:stop]


def _text(chars: list[_Char]) -> str:
    return "".join(char for char, _ in chars)


def _spelling(chars: list[_Char]) -> Spelling:
    chars = _strip(chars)
    if not chars:
        raise SpotError("empty spelling")
    if chars[0] == ('"', False):
        if len(chars) < 2 or chars[-1] != ('"', False):
            raise SpotError("a quoted spelling lacks its closing quote")
        inner = chars[1:-1]
        if not inner:
            raise SpotError("empty spelling")
        return _text(inner)
    tokens: list[str] = []
    current: list[str] = []
    for char, literal in chars:
        if char.isspace() and not literal:
            if current:
                tokens.append("".join(current))
                current = []
        else:
            current.append(char)
    tokens.append("".join(current))
    return tokens


def _confidence(chars: list[_Char]) -> float:
    text = _text(_strip(chars))
    try:
        value = float(text)
    except ValueError:
        raise SpotError(f"confidence {text!r} is not a number") from None
    if not 0.0 <= value <= 1.0:
        raise SpotError(f"confidence {text} is not between 0 and 1")
    return value


def _without_comment(chars: list[_Char]) -> list[_Char]:
    """The line up to a comment: a ``#`` that starts the line or follows a
    space, outside double quotes (``c#`` is a keyword; ``\\#`` is a ``#``)."""
    quoted = False
    for i, (char, literal) in enumerate(chars):
        if literal:
            continue
        if char == '"':
            quoted = not quoted
        elif char == "#" and not quoted and (i == 0 or (chars[i - 1][0].isspace() and not chars[i - 1][1])):
            return chars[:i]
    return chars


def parse_keyword_line(line: str) -> Keyword | None:
    """The keyword of one line, or None for a blank or comment line."""
    chars = _strip(_without_comment(_unescape(line)))
    if not chars:
        return None
    head, *rest = _split(chars, "@")
    if len(rest) > 1:
        raise SpotError("more than one '@'")
    name, *spelled = _split(head, "=")
    if len(spelled) > 1:
        raise SpotError("more than one '='")
    text = _text(_strip(name))
    if not text:
        raise SpotError("no keyword before '=' or '@'")
    spellings = tuple(_spelling(part) for part in _split(spelled[0], "|")) if spelled else ()
    confidence = _confidence(rest[0]) if rest else None
    return Keyword(text, spellings, confidence)


def parse_keywords(text: str, name: str = "keywords") -> list[Keyword]:
    """The keywords of a keywords file's text; errors name ``name`` and the line."""
    keywords: list[Keyword] = []
    for number, line in enumerate(text.splitlines(), 1):
        try:
            keyword = parse_keyword_line(line)
        except SpotError as error:
            raise SpotError(f"{name}:{number}: {error}") from None
        if keyword is not None:
            keywords.append(keyword)
    return keywords


_SPECIAL = set('=|@"#\\')


def _written(text: str, inner_spaces: bool) -> str:
    """Text as a line of the file reads it back: a backslash before each
    character the file gives a meaning, and before white space (but for the
    spaces inside a keyword, which the file keeps)."""
    if len(text.splitlines()) > 1 or text != text.rstrip("\n\r\x0b\x0c\x1c\x1d\x1e\x85\u2028\u2029"):
        raise SpotError(f"{text!r} holds a line break, which a keywords file cannot hold")
    out = []
    for i, char in enumerate(text):
        keep_space = inner_spaces and char == " " and 0 < i < len(text) - 1
        out.append("\\" + char if char in _SPECIAL or (char.isspace() and not keep_space) else char)
    return "".join(out)


def format_keyword(keyword: Keyword) -> str:
    """One line of a keywords file for a keyword whose spellings are token
    sequences; :func:`parse_keyword_line` reads it back as it was."""
    line = _written(keyword.text, inner_spaces=True)
    spellings = []
    for spelling in keyword.spellings:
        if isinstance(spelling, str):
            spellings.append('"' + _written(spelling, inner_spaces=True) + '"')
        elif not spelling or any(token == "" for token in spelling):
            raise SpotError(f"keyword {keyword.text!r}: an empty spelling or token cannot be written")
        else:
            spellings.append(" ".join(_written(token, inner_spaces=False) for token in spelling))
    if spellings:
        line += " = " + " | ".join(spellings)
    if keyword.confidence is not None:
        line += f" @ {keyword.confidence:g}"
    return line


def read_keywords(path: str | os.PathLike[str]) -> list[Keyword]:
    """The keywords of a UTF-8 keywords file."""
    name = file_name(path)
    text = read_text(name)
    return parse_keywords(text, name)
