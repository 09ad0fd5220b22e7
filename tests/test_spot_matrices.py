import numpy as np
import pytest

from ostrel_spot import SpotError, Spotter, load_matrices, to_probabilities

from spot_planting import LABELS, planted

PROBS = planted("__the___ot_her__")
COLUMNS = len(LABELS)


def log_softmax(x):
    x = np.asarray(x, dtype=np.float64)
    shifted = x - x.max(axis=1, keepdims=True)
    return (shifted - np.log(np.exp(shifted).sum(axis=1, keepdims=True))).astype(np.float32)


def test_a_float32_probability_matrix_is_used_without_a_copy():
    assert to_probabilities(PROBS, COLUMNS) is PROBS
    view = np.asfortranarray(PROBS)[::1]
    assert to_probabilities(view, COLUMNS, "probs") is view


@pytest.mark.parametrize(
    "matrix, kind",
    [
        (np.log(PROBS), "auto"),
        (np.log(PROBS), "log-probs"),
        (np.log(PROBS.astype(np.float64)), "auto"),
        (log_softmax(np.log(PROBS) * 1.0 + 3.0), "auto"),  # shifted logits, normalised again
        (PROBS.astype(np.float64), "auto"),
        (PROBS.tolist(), "probs"),
    ],
)
def test_log_probabilities_and_other_dtypes_give_the_same_probabilities(matrix, kind):
    probs = to_probabilities(matrix, COLUMNS, kind)
    assert probs.dtype == np.float32
    np.testing.assert_allclose(probs, PROBS, rtol=1e-5, atol=1e-7)


def test_log_probabilities_give_the_detections_of_their_probabilities():
    spotter = Spotter(LABELS, 0, ["the", "other", "her"], min_confidence=0.5)

    def found(matrix):
        return [(d.keyword, d.start_row, d.end_row, d.timestep) for d in spotter.spot(matrix)]

    # Keywords match inside longer words too: "the" and "her" in "other".
    expected = [("the", 2, 5, 3), ("other", 8, 14, 10), ("the", 9, 13, 9), ("her", 11, 14, 10)]
    assert found(np.log(PROBS)) == found(PROBS) == expected
    assert spotter.spot(np.log(PROBS)) == spotter.spot(PROBS)


@pytest.mark.parametrize(
    "matrix, kind, message",
    [
        (PROBS.T, "auto",
         "m: the matrix has 16 columns but there are 28 labels; its transpose would match (rows must be frames)"),
        (PROBS[:, :5], "auto", "m: the matrix has 5 columns but there are 28 labels"),
        (PROBS[0], "auto", "m: expected a 2-D matrix (one row per frame, one column per label), got shape (28,)"),
        (np.log(PROBS) * 4.0 + 7.5, "auto",
         "m: entries run from -14.9 to 7.08, so they are neither probabilities nor log-probabilities (logits?);"
         " apply softmax or log_softmax first"),
        (np.log(PROBS) * 2.0, "auto",
         "m: rows are not log-probabilities (row 0 has logsumexp -0.21, not 0); apply log_softmax to logits first"),
        (PROBS, "log-probs", "m: log-probabilities must be at most 0, but the largest entry is 0.9"),
        (np.log(PROBS), "probs",
         "m: entries run from -5.6 to -0.105, so they are neither probabilities nor log-probabilities (logits?);"
         " apply softmax or log_softmax first"),
        (np.where(PROBS > 0.5, np.nan, PROBS), "auto", "m: the matrix holds NaN or infinite entries"),
        (np.full((3, 28), "x"), "auto", "m: entries of type <U1 are not numbers the spotter can read"),
        (PROBS, "logits", "unknown input kind 'logits' (choose from auto, probs, log-probs)"),
    ],
)
def test_matrices_that_are_not_model_output_are_refused_clearly(matrix, kind, message):
    with pytest.raises(SpotError) as excinfo:
        to_probabilities(matrix, COLUMNS, kind, "m")
    assert str(excinfo.value) == message


def test_rows_that_do_not_sum_to_one_warn():
    with pytest.warns(RuntimeWarning, match="row 0 sums to 0.5"):
        to_probabilities(PROBS * 0.5, COLUMNS)


def test_a_matrix_without_rows_has_no_detections():
    assert Spotter(LABELS, 0, ["the"]).spot(np.zeros((0, COLUMNS), dtype=np.float32)) == []


def test_log_probabilities_may_hold_minus_infinity():
    logs = np.log(PROBS)
    logs[:, 5] = -np.inf
    probs = to_probabilities(logs / 1.0, COLUMNS)  # the rows still sum to about 1
    assert probs[:, 5].max() == 0.0


def test_files_give_every_array_in_order_with_their_names(tmp_path):
    np.save(tmp_path / "one.npy", PROBS)
    np.savez(tmp_path / "two.npz", zeta=PROBS[:4], alpha=PROBS[:2])
    [(name, matrix)] = load_matrices(tmp_path / "one.npy")
    assert name == str(tmp_path / "one.npy") and np.array_equal(matrix, PROBS)
    loaded = load_matrices(tmp_path / "two.npz")
    assert [(n, m.shape[0]) for n, m in loaded] == [(f"{tmp_path / 'two.npz'}:zeta", 4), (f"{tmp_path / 'two.npz'}:alpha", 2)]


@pytest.mark.parametrize(
    "content, message",
    [
        (None, "{}: no such file"),
        (b"not numpy", "{}: not a NumPy .npy or .npz file"),
    ],
)
def test_unreadable_files_are_named(tmp_path, content, message):
    path = tmp_path / "bad.npy"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(SpotError) as excinfo:
        load_matrices(path)
    assert str(excinfo.value).startswith(message.format(path))
