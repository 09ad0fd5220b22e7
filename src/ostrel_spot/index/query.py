"""The query language of ``ostrel-spot search``.

::

    query   := either
    either  := both ("OR" both)*
    both    := negated (["AND"] negated)*      terms side by side must all hold
    negated := "NOT" negated | primary
    primary := WORD | "\\"" PHRASE "\\"" | "(" either ")"

A WORD is a run of characters other than spaces, parentheses and double
quotes; a PHRASE is anything between double quotes, spaces included, and is
searched as one keyword ("turn off"). Inside either, ``*`` stands for any
labels (none included) and ``?`` for one label, neither of them the word
separator; a backslash makes the next character literal (``\\*``, ``\\"``,
``\\(``, ``\\\\``). ``AND``, ``OR`` and ``NOT`` are operators only in capitals
and unquoted. A query that does not parse raises :class:`SpotError` naming
the position (counted from 1).
"""

from __future__ import annotations

from dataclasses import dataclass

from ..errors import SpotError

OPERATORS = ("AND", "OR", "NOT")


@dataclass(frozen=True)
class Term:
    """A word or phrase to find. ``pattern`` marks each wildcard of ``text``
    with ``*`` or ``?`` and each literal character with a space, so that a
    literal ``*`` stays apart from a wildcard one."""

    text: str
    pattern: str

    @property
    def wildcard(self) -> bool:
        return self.pattern.strip() != ""


@dataclass(frozen=True)
class Not:
    operand: Node


@dataclass(frozen=True)
class All:
    operands: tuple[Node, ...]


@dataclass(frozen=True)
class Any_:
    operands: tuple[Node, ...]


Node = Term | Not | All | Any_


@dataclass(frozen=True)
class _Token:
    kind: str  # "term", "(", ")", or an operator
    position: int  # from 1
    term: Term | None = None


def _error(query: str, position: int, what: str) -> SpotError:
    return SpotError(f"query {query!r}, position {position}: {what}")


def _tokens(query: str) -> list[_Token]:
    tokens: list[_Token] = []
    i = 0
    while i < len(query):
        c = query[i]
        if c.isspace():
            i += 1
        elif c in "()":
            tokens.append(_Token(c, i + 1))
            i += 1
        elif c == '"':
            start = i
            text, pattern, i = _read(query, i + 1, quoted=True)
            if i >= len(query):
                raise _error(query, start + 1, "the quote is not closed")
            i += 1
            if not text:
                raise _error(query, start + 1, "an empty phrase")
            tokens.append(_Token("term", start + 1, Term(text, pattern)))
        else:
            start = i
            text, pattern, i = _read(query, i, quoted=False)
            if text in OPERATORS and pattern.strip() == "" and query[start:i] == text:
                tokens.append(_Token(text, start + 1))
            else:
                tokens.append(_Token("term", start + 1, Term(text, pattern)))
    return tokens


def _read(query: str, i: int, quoted: bool) -> tuple[str, str, int]:
    """The text of a word (or phrase) from position i, its wildcard marks,
    and the position after it."""
    text: list[str] = []
    marks: list[str] = []
    while i < len(query):
        c = query[i]
        if quoted and c == '"':
            break
        if not quoted and (c.isspace() or c in '()"'):
            break
        if c == "\\":
            if i + 1 >= len(query):
                raise _error(query, i + 1, "a backslash at the end of the query")
            text.append(query[i + 1])
            marks.append(" ")
            i += 2
            continue
        text.append(c)
        marks.append(c if c in "*?" else " ")
        i += 1
    return "".join(text), "".join(marks), i


class _Parser:
    def __init__(self, query: str) -> None:
        self.query = query
        self.tokens = _tokens(query)
        self.at = 0

    def peek(self) -> _Token | None:
        return self.tokens[self.at] if self.at < len(self.tokens) else None

    def where(self) -> int:
        token = self.peek()
        return token.position if token is not None else len(self.query) + 1

    def parse(self) -> Node:
        if not self.tokens:
            raise _error(self.query, 1, "the query is empty")
        node = self.either()
        token = self.peek()
        if token is not None:
            raise _error(self.query, token.position, f"unexpected {_shown(token)}")
        return node

    def either(self) -> Node:
        operands = [self.both()]
        while (token := self.peek()) is not None and token.kind == "OR":
            self.at += 1
            operands.append(self.both())
        return operands[0] if len(operands) == 1 else Any_(tuple(operands))

    def both(self) -> Node:
        operands = [self.negated()]
        while (token := self.peek()) is not None and token.kind in ("AND", "NOT", "term", "("):
            if token.kind == "AND":
                self.at += 1
            operands.append(self.negated())
        return operands[0] if len(operands) == 1 else All(tuple(operands))

    def negated(self) -> Node:
        token = self.peek()
        if token is not None and token.kind == "NOT":
            self.at += 1
            return Not(self.negated())
        return self.primary()

    def primary(self) -> Node:
        token = self.peek()
        if token is None:
            raise _error(self.query, self.where(), "expected a word, a phrase or '(' at the end of the query")
        if token.kind == "term":
            self.at += 1
            assert token.term is not None
            return token.term
        if token.kind == "(":
            self.at += 1
            node = self.either()
            closing = self.peek()
            if closing is None or closing.kind != ")":
                raise _error(self.query, token.position, "the parenthesis is not closed")
            self.at += 1
            return node
        raise _error(self.query, token.position, f"expected a word, a phrase or '(', not {_shown(token)}")


def _shown(token: _Token) -> str:
    return f"'{token.kind}'" if token.kind != "term" else "a word"


def parse_query(query: str) -> Node:
    """The tree of a query (see the module's grammar)."""
    return _Parser(query).parse()


def terms_of(node: Node) -> list[Term]:
    """Every term of a query, once each, in the order they appear."""
    found: list[Term] = []

    def visit(n: Node) -> None:
        if isinstance(n, Term):
            if n not in found:
                found.append(n)
        elif isinstance(n, Not):
            visit(n.operand)
        else:
            for operand in n.operands:
                visit(operand)

    visit(node)
    return found


def positive_terms(node: Node, negated: bool = False) -> list[Term]:
    """The terms that can make the query true by being found (not under an odd number of NOTs)."""
    if isinstance(node, Term):
        return [] if negated else [node]
    if isinstance(node, Not):
        return positive_terms(node.operand, not negated)
    found: list[Term] = []
    for operand in node.operands:
        for term in positive_terms(operand, negated):
            if term not in found:
                found.append(term)
    return found


def probability(node: Node, term_probability: dict[Term, float]) -> float:
    """The probability that a scope satisfies the query, from the
    probability that it holds each term, taking the terms' detections as
    independent: NOT p is 1 - p, AND multiplies, OR is 1 - the product of
    the complements. A term repeated in a query is one event, not two, so a
    query holding a term more than once is a bound, not exact."""
    if isinstance(node, Term):
        return term_probability.get(node, 0.0)
    if isinstance(node, Not):
        return 1.0 - probability(node.operand, term_probability)
    values = [probability(operand, term_probability) for operand in node.operands]
    product = 1.0
    if isinstance(node, All):
        for value in values:
            product *= value
        return product
    for value in values:
        product *= 1.0 - value
    return 1.0 - product
