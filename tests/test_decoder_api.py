import struct
import sys

import pytest

import ostrel

SIZE_MAX = 2 ** (struct.calcsize("N") * 8) - 1
INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1

INT_PARAMS = ["blank_index", "alphabet_size", "max_gap", "top_n"]
FLOAT_PARAMS = ["beta", "min_keyword_score", "min_clip"]
ALL_PARAMS = [
    "blank_index",
    "alphabet_size",
    "beam_width",
    "beta",
    "min_keyword_score",
    "max_gap",
    "min_clip",
    "top_n",
]


@pytest.fixture
def decoder():
    return ostrel.Ostrel(["a", "b", "_"], 2)


def test_defaults(decoder):
    assert decoder.get_alphabet_size() == 3
    assert decoder.get_blank_index() == 2
    assert decoder.get_beam_width() == 64
    assert decoder.get_beta() == 1.2000000476837158
    assert decoder.get_min_keyword_score() == 9.999999747378752e-05
    assert decoder.get_max_gap() == 3
    assert decoder.get_min_clip() == 0.009999999776482582
    assert decoder.get_top_n() == 25


@pytest.mark.parametrize(
    "alphabet, blank, size",
    [
        (tuple("abc"), 0, 3),
        ([], 0, 0),
        (["a"], 7, 1),
        (["\U0001f600", "a", "a"], -3, 3),
        ([chr(c) for c in range(0x4E00, 0x4E00 + 29)], 0, 29),
    ],
)
def test_construction_accepts_any_alphabet_and_blank(alphabet, blank, size):
    d = ostrel.Ostrel(alphabet, blank)
    assert d.get_alphabet_size() == size
    assert d.get_blank_index() == blank


def test_construction_by_keyword():
    d = ostrel.Ostrel(blank_index=1, alphabet=["a", "_"])
    assert (d.get_alphabet_size(), d.get_blank_index()) == (2, 1)


@pytest.mark.parametrize(
    "alphabet, error, message",
    [
        (["a", "bc"], ValueError, "Expected a character, but multi-character string found"),
        (["a", ""], ValueError, "Cannot convert empty string to a character"),
        (["a", None], ValueError, "Cannot convert None to a character"),
        (["a", 1], TypeError, None),
        (["a", b"b"], TypeError, None),
        ("abc", TypeError, None),
        ({"a", "b"}, TypeError, None),
        (None, TypeError, None),
        ((c for c in "ab"), TypeError, None),
    ],
)
def test_bad_alphabets(alphabet, error, message):
    with pytest.raises(error) as excinfo:
        ostrel.Ostrel(alphabet, 0)
    if message is not None:
        assert str(excinfo.value) == message


@pytest.mark.parametrize("blank", [1.0, "0", None, INT32_MAX + 1, INT32_MIN - 1])
def test_bad_blank_index(blank):
    with pytest.raises(TypeError):
        ostrel.Ostrel(["a"], blank)


def test_exception_from_sequence_propagates():
    class Broken:
        def __len__(self):
            return 2

        def __getitem__(self, i):
            raise KeyError("broken")

    with pytest.raises(KeyError, match="broken"):
        ostrel.Ostrel(Broken(), 0)


@pytest.mark.parametrize(
    "setter, value, expected",
    [
        ("beam_width", SIZE_MAX, SIZE_MAX),
        ("beam_width", 0, 0),
        ("top_n", True, 1),
        ("beta", 2, 2.0),
        ("min_clip", 0.1, 0.10000000149011612),
        ("beta", 1e40, float("inf")),
        ("min_keyword_score", float("-inf"), float("-inf")),
        ("max_gap", -1, -1),
        ("blank_index", -1, -1),
        ("alphabet_size", 100, 100),
        ("top_n", INT32_MAX, INT32_MAX),
        ("max_gap", INT32_MIN, INT32_MIN),
    ],
)
def test_setters_store_values_unchanged(decoder, setter, value, expected):
    assert getattr(decoder, f"set_{setter}")(value) is None
    got = getattr(decoder, f"get_{setter}")()
    assert got == expected
    assert type(got) is type(expected)


def test_float_setter_keeps_nan(decoder):
    decoder.set_beta(float("nan"))
    assert decoder.get_beta() != decoder.get_beta()


@pytest.mark.parametrize(
    "setter, value",
    [
        ("beam_width", -1),
        ("beam_width", SIZE_MAX + 1),
        ("beam_width", 2.0),
        *[(p, v) for p in INT_PARAMS for v in (2.0, "1", None, INT32_MAX + 1, INT32_MIN - 1)],
        *[(p, v) for p in FLOAT_PARAMS for v in ("1.0", None, [1.0])],
    ],
)
def test_setters_refuse_unconvertible_values(decoder, setter, value):
    before = getattr(decoder, f"get_{setter}")()
    with pytest.raises(TypeError):
        getattr(decoder, f"set_{setter}")(value)
    assert getattr(decoder, f"get_{setter}")() == before


@pytest.mark.parametrize("param", ALL_PARAMS)
def test_setters_take_their_keyword(decoder, param):
    getattr(decoder, f"set_{param}")(**{param: 1})
    assert getattr(decoder, f"get_{param}")() == 1


def test_integer_like_objects_convert(decoder):
    class Index:
        def __index__(self):
            return 5

    decoder.set_top_n(Index())
    decoder.set_beta(Index())
    assert decoder.get_top_n() == 5
    assert decoder.get_beta() == 5.0


def test_alphabet_size_changes_only_the_count(decoder):
    decoder.set_alphabet_size(1)
    assert decoder.get_alphabet_size() == 1
    decoder.set_alphabet_size(3)
    assert decoder.get_alphabet_size() == 3


def test_second_init_keeps_state(decoder):
    decoder.set_top_n(3)
    assert decoder.__init__(["x"], 0) is None
    assert decoder.get_top_n() == 3
    assert decoder.get_alphabet_size() == 3


@pytest.mark.parametrize("words", [["yes", 1], ["yes", None], ["yes", b"no"], "yes", None, 3])
def test_failed_add_words_adds_nothing(words):
    import numpy as np

    d = ostrel.Ostrel(["_", "y", "e", "s"], 0)
    d.set_top_n(0)
    probs = np.eye(4, dtype=np.float32)[[1, 2, 3, 0]]  # y e s _
    with pytest.raises(TypeError):
        d.add_words(words)
    assert d.search(probs) == {}
    d.add_words(words=["yes"])
    assert list(d.search(probs)) == ["yes"]


@pytest.mark.parametrize(
    "method, signature, doc",
    [
        (
            "__init__",
            "__init__(self: ostrel.Ostrel, alphabet: list[str], blank_index: int) -> None",
            "Initialize the Ostrel with an alphabet and blank index.",
        ),
        (
            "add_words",
            "add_words(self: ostrel.Ostrel, words: list[str]) -> None",
            "Add a list of words to the decoder.",
        ),
        (
            "search",
            "search(self: ostrel.Ostrel, probs: numpy.ndarray[numpy.float32])"
            " -> dict[str, list[dict[str, float]]]",
            "Perform a search on the given probability array.",
        ),
        ("get_blank_index", "get_blank_index(self: ostrel.Ostrel) -> int", "Get the blank index."),
        (
            "get_alphabet_size",
            "get_alphabet_size(self: ostrel.Ostrel) -> int",
            "Get the size of the alphabet.",
        ),
        ("get_beam_width", "get_beam_width(self: ostrel.Ostrel) -> int", "Get the beam width."),
        ("get_beta", "get_beta(self: ostrel.Ostrel) -> float", "Get the beta value."),
        (
            "get_min_keyword_score",
            "get_min_keyword_score(self: ostrel.Ostrel) -> float",
            "Get the minimum keyword score.",
        ),
        ("get_max_gap", "get_max_gap(self: ostrel.Ostrel) -> int", "Get the maximum gap allowed."),
        ("get_min_clip", "get_min_clip(self: ostrel.Ostrel) -> float", "Get the minimum clip value."),
        ("get_top_n", "get_top_n(self: ostrel.Ostrel) -> int", "Get the top N results."),
        (
            "set_blank_index",
            "set_blank_index(self: ostrel.Ostrel, blank_index: int) -> None",
            "Set the blank index.",
        ),
        (
            "set_alphabet_size",
            "set_alphabet_size(self: ostrel.Ostrel, alphabet_size: int) -> None",
            "Set the size of the alphabet.",
        ),
        (
            "set_beam_width",
            "set_beam_width(self: ostrel.Ostrel, beam_width: int) -> None",
            "Set the beam width.",
        ),
        ("set_beta", "set_beta(self: ostrel.Ostrel, beta: float) -> None", "Set the beta value."),
        (
            "set_min_keyword_score",
            "set_min_keyword_score(self: ostrel.Ostrel, min_keyword_score: float) -> None",
            "Set the minimum keyword score.",
        ),
        (
            "set_max_gap",
            "set_max_gap(self: ostrel.Ostrel, max_gap: int) -> None",
            "Set the maximum gap allowed.",
        ),
        (
            "set_min_clip",
            "set_min_clip(self: ostrel.Ostrel, min_clip: float) -> None",
            "Set the minimum clip value.",
        ),
        ("set_top_n", "set_top_n(self: ostrel.Ostrel, top_n: int) -> None", "Set the top N results."),
    ],
)
def test_signatures_and_docstrings(method, signature, doc):
    assert getattr(ostrel.Ostrel, method).__doc__ == f"{signature}\n\n{doc}\n"


def test_method_registration_order():
    names = [n for n in vars(ostrel.Ostrel) if not n.startswith("__")]
    accessors = [f"{kind}_{p}" for kind in ("get", "set") for p in ALL_PARAMS]
    assert names == ["_pybind11_conduit_v1_", "add_words", "search", *accessors]


def test_refusal_message_names_the_method(decoder):
    with pytest.raises(TypeError) as excinfo:
        decoder.set_top_n("x")
    text = str(excinfo.value)
    assert text.startswith("set_top_n(): incompatible function arguments.")
    assert "1. (self: ostrel.Ostrel, top_n: int) -> None" in text
    with pytest.raises(TypeError) as excinfo:
        ostrel.Ostrel("ab", 0)
    assert str(excinfo.value).startswith("__init__(): incompatible constructor arguments.")


def test_keywords_accumulate_and_duplicates_count_once():
    import numpy as np

    alphabet = ["_", "y", "e", "s", "n", "o"]
    d = ostrel.Ostrel(alphabet, 0)
    d.set_top_n(0)
    d.add_words(["yes", "yes", ""])
    d.add_words([])
    d.add_words(["no", "nox"])  # x is not in the alphabet: stored, never found
    rows = [alphabet.index(c) for c in "_y_e_s__n_o_"]
    result = d.search(np.eye(len(alphabet), dtype=np.float32)[rows])
    assert list(result) == ["no", "yes"]
    assert [len(hits) for hits in result.values()] == [1, 1]
