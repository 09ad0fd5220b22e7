import pickle
from pathlib import Path

import numpy as np
import pytest

import ostrel
from ostrel_spot import Keyword, SpotError, Spotter, read_labels
from ostrel_spot.calibration import Calibration

from spot_planting import LABELS, planted


def spans(detections):
    return [(d.keyword, d.start_row, d.end_row) for d in detections]


@pytest.mark.parametrize(
    "rows, keyword, expected",
    [
        ("___ttthhee____", "the", [(3, 10)]),  # runs of several rows are covered whole
        ("the_____", "the", [(0, 3)]),  # at the first row
        ("_____the", "the", [(5, 8)]),  # at the last row
        ("__bel_l___", "bell", [(2, 7)]),  # a repeated letter needs the blank between
        ("__ab__ab____ab__", "ab", [(2, 4), (6, 8), (12, 14)]),
        ("__lamp_and__light_____________________", "light", [(12, 17)]),  # the hit ends on the last row
    ],
)
def test_alignment_finds_the_rows_of_planted_keywords(rows, keyword, expected):
    detections = Spotter(LABELS, 0, [keyword], min_confidence=0.2).spot(planted(rows))
    assert spans(detections) == [(keyword, *span) for span in expected]
    assert all(d.end_row <= d.end for d in detections)


def test_an_occurrence_right_after_a_cleaner_one_keeps_its_own_rows():
    matrix = planted("__open_opin____")  # the second "open" has its e led by an i
    matrix[9, LABELS.index("e")], matrix[9, LABELS.index("i")] = 0.4, 0.5
    found = Spotter(LABELS, 0, ["open"]).spot(matrix / matrix.sum(axis=1, keepdims=True))
    assert spans(found) == [("open", 2, 6), ("open", 7, 11)]
    assert found[1].token_posteriors[2] == pytest.approx(0.4, rel=0.05)


def test_echo_hits_merge_into_the_strongest_and_raw_keeps_the_search_result():
    matrix = planted("__light___on_the__table___light_____")
    raw = Spotter(LABELS, 0, ["light"], raw=True).spot(matrix)
    search = ostrel.Ostrel(LABELS, 0)
    search.add_words(["light"])
    assert [(d.score, float(d.timestep), float(d.end)) for d in raw] == [
        (h["score"], h["timestep"], h["end"]) for h in search.search(matrix)["light"]
    ]
    merged = Spotter(LABELS, 0, ["light"]).spot(matrix)
    assert spans(merged) == [("light", 2, 7), ("light", 26, 31)]
    assert len(raw) > len(merged)
    assert sum(d.hits for d in merged) == len(raw)
    for d in merged:  # the kept one is the strongest of those on its rows
        assert d.score == max(r.score for r in raw if r.start_row < d.end_row and d.start_row < r.end_row)


def test_confidence_falls_with_a_weak_token_and_a_short_keyword_earns_less():
    rows = "__at___at_tention____at_ten_tion__"
    spotter = Spotter(LABELS, 0, ["at", "attention"], min_confidence=0.0)
    strong = {d.keyword: d.confidence for d in spotter.spot(planted(rows)) if d.start_row < 20}
    # The same evidence on every token: the short keyword could have come by chance.
    assert 0.0 < strong["at"] < strong["attention"] < 1.0
    weak = {rows.index("n"): 0.3}  # the first n of "attention" only 0.3
    found = [d for d in spotter.spot(planted(rows, peaks=weak)) if d.keyword == "attention"]
    assert [d.start_row for d in found] == [7, 21]
    assert found[0].token_posteriors[4] == pytest.approx(0.3)
    assert found[0].confidence < strong["attention"]


def test_the_same_letter_in_another_case_counts_against_a_detection():
    labels = LABELS + ["I"]
    spotter = Spotter(labels, 0, ["invoice"], min_confidence=0.0)
    [capital] = spotter.spot(planted("__Invoice__", labels))  # the model read "I", not "i"
    [other] = spotter.spot(planted("__lnvoice__", labels))     # another letter than "i"
    [clean] = spotter.spot(planted("__invoice__", labels))
    assert capital.variant_log_ratio < 0.0 == other.variant_log_ratio == clean.variant_log_ratio
    assert capital.log_ratio == pytest.approx(other.log_ratio)
    assert capital.confidence < 0.5 < other.confidence < clean.confidence


def test_a_keyword_read_across_a_letter_it_lacks_gets_a_low_confidence():
    # "the" over "tche": the c run must be a blank or an h to the alignment.
    spotter = Spotter(LABELS, 0, ["the"], min_confidence=0.0)
    [across] = spotter.spot(planted("__tc_he__"))
    other = (1 - 0.9) / (len(LABELS) - 1)
    assert (across.start_row, across.end_row) == (2, 7)
    assert across.token_posteriors == pytest.approx((0.9, 0.9, 0.9))
    assert across.span_fit == pytest.approx(other / 0.9)
    assert across.log_ratio == pytest.approx(np.log(other / 0.9))
    [clean] = spotter.spot(planted("__t_he__"))
    assert (clean.span_fit, clean.log_ratio) == pytest.approx((1.0, 0.0))
    assert across.confidence < clean.confidence


def test_confidence_bars_drop_weak_detections_per_keyword():
    matrix = planted("__cat__dog__", peaks={2: 0.5, 3: 0.5, 4: 0.5})
    seen = {d.keyword: d.confidence for d in Spotter(LABELS, 0, ["cat", "dog"], min_confidence=0.0).spot(matrix)}
    assert seen["cat"] < seen["dog"]
    below, between, above = seen["cat"] - 0.01, (seen["cat"] + seen["dog"]) / 2, seen["dog"] + 0.01
    keywords = ["dog", Keyword("cat", confidence=below)]
    assert [d.keyword for d in Spotter(LABELS, 0, keywords, min_confidence=above).spot(matrix)] == ["cat"]
    keywords = ["dog", Keyword("cat", confidence=between)]
    assert [d.keyword for d in Spotter(LABELS, 0, keywords, min_confidence=below).spot(matrix)] == ["dog"]


@pytest.mark.parametrize(
    "rows, kept",
    [
        ("the __there_ether__ the__", [(0, 3), (20, 23)]),  # the matrix edge counts as a bound
        ("__ the ___ to_the__", [(3, 6)]),  # a blank pause beside the space is fine
        ("bathe the_", [(6, 9)]),
    ],
)
def test_whole_word_keeps_keywords_bounded_by_the_separator_or_the_edge(rows, kept):
    matrix = planted(rows)
    inside = Spotter(LABELS, 0, ["the"], min_confidence=0.5).spot(matrix)
    assert len(inside) > len(kept)
    whole = Spotter(LABELS, 0, ["the"], min_confidence=0.5, whole_word=True).spot(matrix)
    assert spans(whole) == [("the", *span) for span in kept]


def test_whole_word_with_a_named_boundary_token():
    labels = ["<b>", "<wb>", "a", "n", "d"]
    rows = ["<b>", "<wb>", "a", "n", "d", "<wb>", "<b>", "a", "n", "d", "a", "<b>"]
    spotter = Spotter(labels, "<b>", ["and"], whole_word=True, word_separator="<wb>", min_confidence=0.5)
    assert spans(spotter.spot(planted(rows, labels))) == [("and", 2, 5)]


PHONEME_LABELS = read_labels(Path(__file__).parents[1] / "examples" / "data" / "speech_labels.txt")
# "and" said twice: between word boundaries, then between two "s".
PHONEME_ROWS = ["<blank>", "<wb>", "æ", "n", "d", "<wb>", "<blank>", "s", "æ", "n", "d", "s", "<blank>"]


@pytest.mark.parametrize("calibration, separator, kept", [
    (None, None, [("and", 2, 5)]),  # the shipped profile of the phoneme model names <wb>
    (Calibration(0.0, (1.0,) * 7), None, [("and", 2, 5)]),  # a profile that names none: the model's still
    (Calibration(0.0, (1.0,) * 7, word_separator="s"), None, [("and", 8, 11)]),  # a profile's own
    (None, "s", [("and", 8, 11)]),  # one named outright comes first
])
def test_whole_words_are_bounded_by_the_separator_the_models_profile_names(calibration, separator, kept):
    spotter = Spotter(PHONEME_LABELS, "<blank>", [Keyword("and", [["æ", "n", "d"]])], whole_word=True,
                      word_separator=separator, calibration=calibration, min_confidence=0.0)
    assert spans(spotter.spot(planted(PHONEME_ROWS, PHONEME_LABELS))) == kept


@pytest.mark.parametrize("value", ["", 5, ["<wb>"]])
def test_a_profiles_word_separator_must_be_a_label(value):
    document = {**Calibration(0.0, (1.0,) * 7).as_document(), "word_separator": value}
    with pytest.raises(SpotError, match="word_separator must be a label"):
        Calibration.from_document(document, "profile.json")


def test_times_are_rows_times_the_row_duration():
    [d] = Spotter(LABELS, 0, ["go"], frame_seconds=0.04, min_confidence=0.2).spot(planted("___go__"))
    assert (d.start_row, d.end_row) == (3, 5)
    assert (d.start_seconds, d.end_seconds) == pytest.approx((0.12, 0.2))


def test_a_spotter_pickles_as_its_settings_and_spots_the_same():
    spotter = Spotter(LABELS, "_", ["light", Keyword("on", ["on", ["o", "n", "n"]], 0.5)], beta=1.5, whole_word=True)
    copy = pickle.loads(pickle.dumps(spotter))
    assert copy.settings == spotter.settings
    matrix = planted("__light_on_the__ light ___onn_")
    assert copy.spot(matrix) == spotter.spot(matrix) != []
    assert len(pickle.dumps(spotter)) < 2000  # settings, not the decoder's state


def test_spot_files_with_worker_processes_equals_the_serial_run(tmp_path):
    spotter = Spotter(LABELS, 0, ["light", "on"], min_confidence=0.2)
    paths = []
    for i, rows in enumerate(["__light__", "_on_light_on", "_____"]):
        paths.append(tmp_path / f"m{i}.npy")
        np.save(paths[-1], planted(rows))
    np.savez(tmp_path / "both.npz", a=planted("on__"), b=planted("light"))
    paths.append(tmp_path / "both.npz")
    seen = []
    serial = spotter.spot_files(paths, jobs=1, progress=lambda done, total: seen.append((done, total)))
    assert list(serial) == [str(p) for p in paths[:3]] + [f"{paths[3]}:a", f"{paths[3]}:b"]
    assert [len(v) for v in serial.values()] == [1, 3, 0, 1, 1]
    assert seen == [(1, 4), (2, 4), (3, 4), (4, 4)]
    assert spotter.spot_files(paths, jobs=2) == serial


@pytest.mark.parametrize(
    "options, message",
    [
        ({"beam_width": 0}, "beam_width must be at least 1, not 0"),
        ({"max_gap": 2.0}, "max_gap must be a whole number, not 2.0"),
        ({"beta": float("nan")}, "beta must be a finite number, not nan"),
        ({"frame_seconds": 0}, "frame_seconds must be a positive number, not 0"),
        ({"min_confidence": 2}, "min_confidence must be between 0 and 1, not 2"),
        ({"input": "logits"}, "unknown input kind 'logits' (choose from auto, probs, log-probs)"),
        ({"whole_word": True, "word_separator": "|"}, "the word separator '|' is not among the labels"),
    ],
)
def test_bad_options_are_refused_by_name(options, message):
    with pytest.raises(ValueError) as excinfo:
        Spotter(LABELS, 0, ["a"], **options)
    assert str(excinfo.value) == message
