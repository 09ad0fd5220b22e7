import struct

import numpy as np
import pytest

import ostrel

SIZE_MAX = 2 ** (struct.calcsize("N") * 8) - 1


def f32(x):
    return float(np.float32(x))


# Alphabet _ a b with the blank first; rows name their best symbol.
ROWS = {
    "_": [0.9, 0.05, 0.05],
    "a": [0.1, 0.8, 0.1],
    "b": [0.1, 0.1, 0.8],
}


def matrix(symbols):
    return np.array([ROWS[s] for s in symbols], dtype=np.float32)


def decoder(words=("ab",), alphabet=("_", "a", "b"), blank=0, **params):
    d = ostrel.Ostrel(list(alphabet), blank)
    d.add_words(list(words))
    for name, value in params.items():
        getattr(d, f"set_{name}")(value)
    return d


WORKED = matrix("_ab_")


def test_worked_search():
    # a at step 1 (0.8), then ab at step 2 from the paths of a times 0.8.
    ab = f32(f32(0.0 + f32(0.8)) * f32(0.8))
    score = f32(ab * float(np.float32(1.2)) ** 2)
    assert decoder(top_n=0).search(WORKED) == {
        "ab": [{"end": 3.0, "score": score, "timestep": 2.0}]
    }


def test_result_shape_and_order():
    d = decoder(words=["b", "a", "ab"], top_n=0, max_gap=1)
    result = d.search(matrix("_ab_ab"))
    assert list(result) == ["a", "ab", "b"]
    for hits in result.values():
        assert [list(h) for h in hits] == [["end", "score", "timestep"]] * len(hits)
        assert all(type(v) is float for h in hits for v in h.values())
        steps = [h["timestep"] for h in hits]
        assert steps == sorted(steps)


def test_keywords_iterate_in_code_point_order():
    alphabet = ["_", "a", "e", "b", "r", "z", "p", "l"]
    d = ostrel.Ostrel(alphabet, 0)
    d.add_words(["zebra", "apple"])
    d.set_top_n(0)
    eye = np.eye(len(alphabet), dtype=np.float32) * 0.9 + 0.01
    rows = [alphabet.index(c) for c in "_z_e_b_r_a_a_p_p_l_e_"]
    assert list(d.search(eye[rows])) == ["apple", "zebra"]


def test_no_hit_gives_empty_dict():
    assert decoder(words=["ba"], top_n=0).search(WORKED) == {}


def test_repeated_search_is_independent():
    d = decoder(top_n=0)
    first = d.search(WORKED)
    assert d.search(WORKED) == first
    d.set_beta(1.0)
    second = d.search(WORKED)
    assert second["ab"][0]["score"] == f32(f32(0.8) * f32(0.8))
    d.set_beta(float(np.float32(1.2)))
    assert d.search(WORKED) == first


def test_words_added_after_a_search_are_searched():
    d = decoder(words=["ab"], top_n=0)
    assert list(d.search(WORKED)) == ["ab"]
    d.add_words(["a"])
    assert list(d.search(WORKED)) == ["a", "ab"]


@pytest.mark.parametrize(
    "view",
    [
        lambda m: np.asfortranarray(m),
        lambda m: np.ascontiguousarray(m.T).T,
        lambda m: np.repeat(m, 2, axis=0)[::2],
        lambda m: np.repeat(m, 3, axis=1)[:, ::3],
        lambda m: np.ascontiguousarray(m[::-1])[::-1],
        lambda m: m.astype(">f4"),
        lambda m: m.astype(np.float64),
        lambda m: m.tolist(),
        lambda m: tuple(map(tuple, m.tolist())),
    ],
    ids=["fortran", "transposed", "row-stride", "column-stride", "reversed", "big-endian",
         "float64", "list", "tuples"],
)
def test_any_layout_gives_the_contiguous_result(view):
    probs = np.random.default_rng(5).dirichlet(np.full(3, 0.3), size=40).astype(np.float32)
    d = decoder(words=["ab", "ba", "a"], top_n=1)
    expected = d.search(probs)
    assert expected  # the case must find something to compare
    assert d.search(view(probs)) == expected


def test_unaligned_and_read_only_arrays_are_read_in_place():
    probs = np.random.default_rng(6).dirichlet(np.full(3, 0.3), size=30).astype(np.float32)
    raw = bytearray(probs.nbytes + 1)
    unaligned = np.frombuffer(raw, dtype=np.float32, count=probs.size, offset=1)
    unaligned = unaligned.reshape(probs.shape)
    raw[1:] = probs.tobytes()
    unaligned.flags.writeable = False
    assert not unaligned.flags.aligned
    d = decoder(words=["ab", "ba", "a"], top_n=1)
    assert d.search(unaligned) == d.search(probs)


def test_float64_input_is_rounded_to_float32():
    probs = np.random.default_rng(7).dirichlet(np.full(3, 0.3), size=30)
    d = decoder(words=["ab", "ba", "a"], top_n=1)
    assert d.search(probs) == d.search(probs.astype(np.float32))


def test_subclass_of_ndarray_is_accepted():
    d = decoder(top_n=0)
    assert d.search(np.ma.MaskedArray(WORKED)) == d.search(WORKED)
    assert d.search(probs=WORKED) == d.search(WORKED)


@pytest.mark.parametrize(
    "probs, ndim",
    [
        (np.zeros(3, np.float32), 1),
        (np.zeros((2, 2, 3), np.float32), 3),
        (0.5, 0),
        ([], 1),
    ],
)
def test_matrix_must_be_two_dimensional(probs, ndim):
    with pytest.raises(ValueError) as excinfo:
        decoder().search(probs)
    assert str(excinfo.value) == f"array has incorrect number of dimensions: {ndim}; expected 2"


@pytest.mark.parametrize("probs", ["not numbers", [[1.0, "x"]], [[1.0], [1.0, 2.0]], object()])
def test_unconvertible_input_is_a_type_error(probs):
    with pytest.raises(TypeError):
        decoder().search(probs)


@pytest.mark.parametrize("shape", [(0, 3), (0, 0), (0, 1)])
def test_matrix_without_rows_gives_empty_result(shape):
    # Even when the alphabet is wider than the matrix: no row, nothing to check.
    assert decoder().search(np.zeros(shape, np.float32)) == {}


def test_last_run_is_pooled_too():
    # No blank after the final b: the hit is still found, ending at the last row.
    hits = decoder(top_n=0).search(matrix("_abb"))["ab"]
    assert [(h["timestep"], h["end"]) for h in hits] == [(2.0, 4.0)]


def test_row_without_positive_entry_keeps_column_zero():
    # Column 0 is a; the all-zero and all-negative rows join the run of a.
    d = decoder(words=["a"], alphabet=("a", "_"), blank=1, top_n=0)
    probs = np.array([[0.9, 0.1], [0.0, 0.0], [-1.0, -2.0], [0.8, 0.2]], np.float32)
    hits = d.search(probs)["a"]
    assert [(h["timestep"], h["end"]) for h in hits] == [(0.0, 4.0)]
    assert hits[0]["score"] == f32(f32(0.9) * float(np.float32(1.2)))


@pytest.mark.parametrize("top_n", [-1, -100, 3, 1000])
def test_top_n_out_of_range_lets_every_column_pass(top_n):
    # b never leads a frame, so only a threshold that lets every column pass
    # extends a by b.
    probs = np.array([[0.2, 0.7, 0.1], [0.8, 0.1, 0.1]], np.float32)
    assert decoder(top_n=0).search(probs) == {}
    everything = decoder(top_n=2).search(probs)
    assert list(everything) == ["ab"]
    assert decoder(top_n=top_n).search(probs) == everything


@pytest.mark.parametrize(
    "columns, size, message",
    [
        (3, 4, "alphabet_size (4) is larger than the number of columns of probs (3)"),
        (5, 4, "alphabet_size (4) is larger than the number of characters in the alphabet (3)"),
        (0, 3, "alphabet_size (3) is larger than the number of columns of probs (0)"),
    ],
)
def test_alphabet_size_beyond_matrix_or_alphabet_is_refused(columns, size, message):
    with pytest.raises(ValueError) as excinfo:
        decoder(alphabet_size=size).search(np.full((2, columns), 0.2, np.float32))
    assert str(excinfo.value) == message


@pytest.mark.parametrize("size", [0, -1])
def test_alphabet_size_zero_or_less_extends_nothing(size):
    assert decoder(words=["a", "ab"], alphabet_size=size).search(WORKED) == {}


def test_alphabet_size_limits_the_columns_read():
    # With two columns, b is out of reach and so is ab; a is still found.
    d = decoder(words=["a", "ab"], alphabet_size=2, top_n=0)
    assert list(d.search(WORKED)) == ["a"]
    # Columns past alphabet_size take no part, whatever they hold.
    wide = np.hstack([WORKED, np.full((4, 2), 0.05, np.float32)])
    assert d.search(wide) == d.search(WORKED)


def test_beam_width_zero_admits_no_candidate():
    # Single characters come from the re-seeded empty prefix; longer words need a beam.
    result = decoder(words=["a", "ab"], beam_width=0, top_n=0).search(WORKED)
    assert list(result) == ["a"]


def test_huge_beam_width_means_no_pruning():
    probs = np.random.default_rng(8).dirichlet(np.full(3, 0.5), size=60).astype(np.float32)
    words = ["ab", "ba", "aba", "bab", "abab"]
    unpruned = decoder(words=words, beam_width=10**6, min_keyword_score=0.0).search(probs)
    assert unpruned
    assert decoder(words=words, beam_width=SIZE_MAX, min_keyword_score=0.0).search(probs) == unpruned
    assert decoder(words=words, beam_width=1, min_keyword_score=0.0).search(probs) != unpruned


@pytest.mark.parametrize("value, name", [(np.nan, "nan"), (np.inf, "inf"), (-np.inf, "-inf")])
@pytest.mark.parametrize("row, column", [(0, 0), (2, 1), (3, 2)])
def test_non_finite_entry_is_refused(value, name, row, column):
    probs = WORKED.copy()
    probs[row, column] = value
    with pytest.raises(ValueError) as excinfo:
        decoder(top_n=0).search(probs)
    assert str(excinfo.value) == f"probs[{row}, {column}] is {name}; every entry must be finite"


def test_non_finite_entry_outside_the_alphabet_columns_is_refused():
    probs = np.hstack([WORKED, np.zeros((4, 1), np.float32)])
    probs[1, 3] = np.nan
    with pytest.raises(ValueError, match=r"probs\[1, 3\] is nan"):
        decoder(top_n=0).search(probs)


def test_negative_entries_are_floored_at_zero():
    probs = WORKED.copy()
    probs[:, 2] = np.where(probs[:, 2] < 0.5, -5.0, probs[:, 2])
    d = decoder(top_n=0)
    assert d.search(probs) == d.search(WORKED)


@pytest.mark.parametrize(
    "param, value, message",
    [
        ("beta", np.nan, "beta must be finite, got nan"),
        ("beta", np.inf, "beta must be finite, got inf"),
        ("beta", 1e39, "beta must be finite, got inf"),
        ("min_clip", -np.inf, "min_clip must be finite, got -inf"),
        ("min_clip", np.nan, "min_clip must be finite, got nan"),
        ("min_keyword_score", np.nan, "min_keyword_score must not be nan"),
    ],
)
def test_non_finite_parameters_are_refused_by_search(param, value, message):
    d = decoder(**{param: value})
    with pytest.raises(ValueError) as excinfo:
        d.search(WORKED)
    assert str(excinfo.value) == message


@pytest.mark.parametrize("score, found", [(-np.inf, True), (np.inf, False)])
def test_infinite_min_keyword_score_is_allowed(score, found):
    assert bool(decoder(top_n=0, min_keyword_score=score).search(WORKED)) is found


def test_blank_index_outside_alphabet_makes_every_column_a_symbol():
    # With no blank, the _ column is a character like any other.
    d = decoder(words=["_a", "ab"], blank=-1, top_n=0)
    assert list(d.search(WORKED)) == ["_a", "ab"]


def test_duplicate_characters_repeat_each_other():
    # Columns 1 and 2 are both a: a frame led by column 1 then one led by
    # column 2 collapse to a single a, so aa needs a blank in between.
    d = decoder(words=["aa"], alphabet=("_", "a", "a"), top_n=0)
    assert d.search(matrix("_ab_")) == {}
    assert list(d.search(matrix("_a_b_"))) == ["aa"]


def test_keyword_inside_a_longer_keyword_keeps_the_longer_alive():
    d = decoder(words=["a", "ab"], top_n=0)
    assert list(d.search(WORKED)) == ["a", "ab"]


def test_gap_rule_merges_close_hits():
    # ab held over consecutive frames scores a hit per step; max_gap decides how many stay.
    probs = matrix("_ab_ab____ab")
    merged = decoder(top_n=0).search(probs)["ab"]
    every = decoder(top_n=0, max_gap=1).search(probs)["ab"]
    assert len(every) > len(merged) >= 2
    for hit in merged:
        assert hit in every
