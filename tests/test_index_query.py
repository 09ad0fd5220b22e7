import pytest

from ostrel_spot import SpotError
from ostrel_spot.index.query import All, Any_, Not, Term, parse_query, positive_terms, probability


def word(text, pattern=None):
    return Term(text, pattern if pattern is not None else " " * len(text))


@pytest.mark.parametrize(("query", "tree"), [
    ("price", word("price")),
    ('"turn off"', word("turn off")),
    ("pri*e", word("pri*e", "   * ")),
    ("pr?ce", word("pr?ce", "  ?  ")),
    (r"a\*b", word("a*b")),
    ("price unit", All((word("price"), word("unit")))),
    ("price AND unit", All((word("price"), word("unit")))),
    ("price OR unit AND fee", Any_((word("price"), All((word("unit"), word("fee")))))),
    ("NOT NOT price", Not(Not(word("price")))),
    ("(price OR fee) NOT unit", All((Any_((word("price"), word("fee"))), Not(word("unit"))))),
    ("price and unit", All((word("price"), word("and"), word("unit")))),  # operators are capitals
    ('"AND"', word("AND")),
])
def test_the_grammar(query, tree):
    assert parse_query(query) == tree


@pytest.mark.parametrize(("query", "message"), [
    ("", "query '', position 1: the query is empty"),
    ("price AND", "query 'price AND', position 10: expected a word, a phrase or '(' at the end of the query"),
    ("(price OR fee", "query '(price OR fee', position 1: the parenthesis is not closed"),
    ("price)", "query 'price)', position 6: unexpected ')'"),
    ('fee "turn off', "query 'fee \"turn off', position 5: the quote is not closed"),
    ('""', "query '\"\"', position 1: an empty phrase"),
    ("OR fee", "query 'OR fee', position 1: expected a word, a phrase or '(', not 'OR'"),
    ("fee\\", "query 'fee\\\\', position 4: a backslash at the end of the query"),
])
def test_a_query_that_does_not_parse_names_the_position(query, message):
    with pytest.raises(SpotError) as caught:
        parse_query(query)
    assert str(caught.value) == message


def test_boolean_probabilities_take_the_words_as_independent():
    a, b, c = word("a"), word("b"), word("c")
    p = {a: 0.9, b: 0.5}
    assert probability(parse_query("a AND b"), p) == pytest.approx(0.45)
    assert probability(parse_query("a OR b"), p) == pytest.approx(1 - 0.1 * 0.5)
    assert probability(parse_query("a NOT b"), p) == pytest.approx(0.45)
    assert probability(parse_query("(a OR c) AND NOT b"), p) == pytest.approx(0.9 * 0.5)
    assert probability(parse_query("c"), p) == 0.0  # a word not found is absent
    assert positive_terms(parse_query("a NOT (b OR NOT c)")) == [a, c]
