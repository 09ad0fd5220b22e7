import pytest

import ostrel


@pytest.fixture
def abc():
    t = ostrel.Trie()
    t.add_word("abc")
    return t


@pytest.mark.parametrize("text", ["", "a", "abc", "@"])
def test_fresh_trie_knows_nothing(text):
    t = ostrel.Trie()
    assert t.has_word(text) is False
    assert t.is_promising(text) is False


@pytest.mark.parametrize(
    "text, word, promising",
    [
        ("abc", True, True),
        ("ab", False, True),
        ("a", False, True),
        ("abcd", False, False),
        ("b", False, False),
        ("bc", False, False),
        ("", False, False),
        ("ABC", False, False),
    ],
)
def test_word_and_prefix_answers(abc, text, word, promising):
    assert abc.has_word(text) is word
    assert abc.is_promising(text) is promising


def test_prefix_of_stored_word_becomes_word(abc):
    abc.add_word("ab")
    assert abc.has_word("ab") is True
    assert abc.has_word("abc") is True
    assert abc.has_word("a") is False


def test_reinserting_and_empty_word_change_nothing(abc):
    abc.add_word("abc")
    abc.add_word("")
    assert abc.has_word("") is False
    assert abc.is_promising("") is False
    assert abc.has_word("abc") and not abc.has_word("ab")


def test_insertion_order_does_not_matter():
    words = ["abc", "ab", "b", "xyz", "x", "abd"]
    probes = ["", "a", "ab", "abc", "abd", "abe", "b", "x", "xy", "xyz", "xyzz", "c"]
    forward, backward = ostrel.Trie(), ostrel.Trie()
    for w in words:
        forward.add_word(w)
    for w in reversed(words):
        backward.add_word(w)
    for p in probes:
        assert forward.has_word(p) == backward.has_word(p)
        assert forward.is_promising(p) == backward.is_promising(p)


@pytest.mark.parametrize(
    "stored, other",
    [
        ("\u00e9", "e\u0301"),  # precomposed vs decomposed: different words
        ("A", "a"),
        ("\U0001f600", "\U0001f601"),
    ],
)
def test_characters_compare_by_code_point(stored, other):
    t = ostrel.Trie()
    t.add_word(stored)
    assert t.has_word(stored)
    assert not t.has_word(other)
    assert not t.is_promising(other)


def test_one_code_point_is_one_character():
    t = ostrel.Trie()
    t.add_word("e\u0301x")  # three characters: e, combining accent, x
    assert t.is_promising("e") and t.is_promising("e\u0301")
    t.add_word("\U0001f600!")  # emoji outside the BMP is a single character
    assert t.is_promising("\U0001f600")
    assert t.has_word("\U0001f600!")


@pytest.mark.parametrize("word", ["a@b", "@", "\x00", "a\x00b"])
def test_at_sign_and_nul_are_ordinary(word):
    t = ostrel.Trie()
    t.add_word(word)
    assert t.has_word(word)
    assert not t.has_word(word + "x")


def test_many_siblings_under_one_node():
    # Thousands of distinct symbols below the root and below one inner node.
    symbols = [chr(0x4E00 + i) for i in range(5000)]
    t = ostrel.Trie()
    for s in symbols:
        t.add_word(s)
        t.add_word("k" + s)
    assert all(t.has_word(s) and t.has_word("k" + s) for s in symbols)
    assert not t.has_word("k") and t.is_promising("k")
    assert not t.is_promising(chr(0x4E00 + 5000))
    assert not t.is_promising("k" + chr(0x4E00 + 5000))


@pytest.mark.parametrize("bad", [b"abc", None, 5, bytearray(b"a"), "\ud800"])
@pytest.mark.parametrize("method", ["add_word", "has_word", "is_promising"])
def test_non_text_is_refused(method, bad):
    with pytest.raises(TypeError):
        getattr(ostrel.Trie(), method)(bad)


def test_argument_is_positional_only():
    with pytest.raises(TypeError):
        ostrel.Trie().add_word(arg0="a")


def test_str_subclass_is_accepted():
    class Text(str):
        pass

    t = ostrel.Trie()
    t.add_word(Text("yes"))
    assert t.has_word("yes")


def test_second_init_keeps_words(abc):
    assert abc.__init__() is None
    assert abc.has_word("abc")


@pytest.mark.parametrize(
    "method, signature, doc",
    [
        ("__init__", "__init__(self: ostrel.Trie) -> None", "Initialize an empty Trie."),
        ("add_word", "add_word(self: ostrel.Trie, arg0: str) -> None", "Add a word to the Trie."),
        (
            "has_word",
            "has_word(self: ostrel.Trie, arg0: str) -> bool",
            "Check if a word exists in the Trie.",
        ),
        (
            "is_promising",
            "is_promising(self: ostrel.Trie, arg0: str) -> bool",
            "Check if a prefix is promising in the Trie.",
        ),
    ],
)
def test_signatures_and_docstrings(method, signature, doc):
    assert getattr(ostrel.Trie, method).__doc__ == f"{signature}\n\n{doc}\n"


def test_method_registration_order():
    names = [n for n in vars(ostrel.Trie) if not n.startswith("__") or n == "__init__"]
    assert names[names.index("_pybind11_conduit_v1_") :] == [
        "_pybind11_conduit_v1_",
        "add_word",
        "has_word",
        "is_promising",
    ]
