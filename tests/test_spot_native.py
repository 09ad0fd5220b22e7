"""The native spotting layer against the Python oracle, and streams against whole matrices."""

import pathlib
import random
import sys
import threading

import numpy as np
import pytest

from ostrel_spot import Keyword, SpotError, Spotter, read_keywords
from ostrel_spot.confusions import Confusions

from spot_planting import LABELS, planted
from spot_reference import reference_spot, same_detections

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "examples"))

from posterior_set import load_set  # noqa: E402

SETTINGS = [
    {},
    {"raw": True},
    {"min_confidence": 0.3},
    {"whole_word": True, "min_confidence": 0.05},
    {"max_gap": 1, "beam_width": 8, "top_n": 3},
    {"max_gap": 0, "min_keyword_score": 0.001},
    {"tolerant": Confusions({"e": (("i", 0.4),), "o": (("u", 0.3), ("a", 0.2)), "t": (("h", 0.2),)}),
     "min_confidence": 0.05},
]


def random_matrix(rng, rows, words, labels=LABELS):
    """Planted words with blanks, spaces and confusions between them."""
    text = ""
    while len(text) < rows:
        text += rng.choice(["_", "__", " ", "_" * rng.randint(3, 9), rng.choice(words), "x", "ee"])
    peaks = {i: rng.choice([0.3, 0.5, 0.9]) for i in range(rows) if rng.random() < 0.3}
    return planted(text[:rows], labels, peaks=peaks)


WORDS = ["light", "the", "on", "other", "ee", "teeth", "lit", "ox"]


@pytest.mark.parametrize("settings", SETTINGS)
def test_native_spotting_equals_the_python_oracle_on_random_matrices(settings):
    rng = random.Random(7)
    keywords = ["light", "the", Keyword("on", ["on", ["o", "n", "n"]]), "other", "teeth", Keyword("ee", confidence=0.5)]
    spotter = Spotter(LABELS, 0, keywords, **settings)
    for _ in range(40):
        matrix = random_matrix(rng, rng.randint(0, 90), WORDS)
        assert same_detections(spotter.spot(matrix), reference_spot(spotter, matrix))


@pytest.mark.parametrize("name", ["ocr", "speech_noisy"])
@pytest.mark.parametrize("settings", [{}, {"raw": True}, {"whole_word": True}])
def test_native_spotting_equals_the_python_oracle_on_real_output(name, settings):
    matrices, labels, _, _, meta = load_set(name)
    keywords = read_keywords(ROOT / "examples" / "keywords" / ("ocr.txt" if name.startswith("ocr") else "speech.txt"))
    if settings.get("whole_word") and "word_boundary" in meta:
        settings = {**settings, "word_separator": meta["word_boundary"]}
    spotter = Spotter(labels, int(meta["blank_index"]), keywords, **settings)
    for key, matrix in matrices.items():
        assert same_detections(spotter.spot(matrix, key), reference_spot(spotter, matrix)), key


def cut(rows, how, rng):
    """Feed sizes that add up to rows."""
    sizes, left = [], rows
    while left > 0:
        size = {"one": 1, "seven": 7, "twenty": 20, "random": rng.randint(0, 15)}[how]
        sizes.append(min(size, left))
        left -= sizes[-1]
    return sizes


def streamed(spotter, matrix, sizes):
    stream = spotter.stream()
    found, at = [], 0
    for size in sizes:
        batch = stream.feed(matrix[at:at + size])
        assert batch == sorted(batch, key=lambda d: (d.start_row, d.end_row, d.keyword)) or spotter.settings["raw"]
        found += batch
        at += size
    found += stream.finish()
    return found


@pytest.mark.parametrize("how", ["one", "seven", "twenty", "random"])
@pytest.mark.parametrize("settings", SETTINGS)
def test_a_stream_finds_what_the_whole_matrix_holds_however_it_is_cut(how, settings):
    rng = random.Random(11)
    spotter = Spotter(LABELS, 0, ["light", "the", Keyword("on", ["on", ["o", "n", "n"]]), "other", "teeth", "ee"],
                      frame_seconds=0.02, **settings)
    order = (lambda d: (d.keyword, d.timestep)) if settings.get("raw") else (lambda d: (d.start_row, d.end_row, d.keyword))
    for _ in range(25):
        matrix = random_matrix(rng, rng.randint(0, 120), WORDS)
        whole = spotter.spot(matrix)
        assert sorted(streamed(spotter, matrix, cut(len(matrix), how, rng)), key=order) == sorted(whole, key=order)


def test_a_stream_of_real_speech_returns_detections_before_it_ends():
    matrices, labels, _, _, meta = load_set("speech")
    spotter = Spotter(labels, int(meta["blank_index"]), read_keywords(ROOT / "examples" / "keywords" / "speech.txt"),
                      min_confidence=0.05)
    # The commands one after another, as one recording.
    recording = np.concatenate(list(matrices.values()))
    stream = spotter.stream()
    delays = []
    for at in range(0, len(recording), 10):
        for d in stream.feed(recording[at:at + 10]):
            delays.append(stream.rows_seen - d.end_row)
    rest = stream.finish()
    assert len(delays) > 10 * len(rest)  # nearly all before the end
    assert sorted(delays)[len(delays) // 2] < 60
    whole = spotter.spot(recording)
    assert len(delays) + len(rest) == len(whole)


def test_a_refused_feed_leaves_the_stream_as_it_was():
    spotter = Spotter(LABELS, 0, ["light", "on"], min_confidence=0.5)
    matrix = planted("__light___on____light__")
    stream = spotter.stream()
    first = stream.feed(matrix[:9])
    bad = matrix[9:14].copy()
    bad[2, 3] = np.nan
    with pytest.raises(SpotError) as nan:
        stream.feed(bad)
    with pytest.raises(SpotError) as whole:
        spotter.spot(bad, "stream rows 9-14")
    assert str(nan.value) == str(whole.value) == "stream rows 9-14: the matrix holds NaN or infinite entries"
    with pytest.raises(SpotError, match="^stream rows 9-10: the matrix has 27 columns but there are 28 labels$"):
        stream.feed(matrix[9:10, 1:])
    assert stream.rows_seen == 9
    assert first + stream.feed(matrix[9:]) + stream.finish() == spotter.spot(matrix)
    with pytest.raises(SpotError, match="the stream has finished"):
        stream.feed(matrix)
    with pytest.raises(SpotError, match="the stream has finished"):
        stream.finish()


def test_the_first_rows_decide_what_a_stream_holds():
    spotter = Spotter(LABELS, 0, ["light"], min_confidence=0.5)
    matrix = planted("__light___")
    stream = spotter.stream()
    stream.feed(np.zeros((0, len(LABELS)), np.float32))  # no rows: nothing decided yet
    assert stream.feed(np.log(matrix[:4])) == []
    with pytest.raises(SpotError, match="log-probabilities must be at most 0"):
        stream.feed(matrix[4:])
    assert stream.feed(np.log(matrix[4:])) + stream.finish() == spotter.spot(matrix)


def test_spotting_threads_share_a_spotter():
    spotter = Spotter(LABELS, 0, ["light", "the", "on", "other"], min_confidence=0.1)
    rng = random.Random(3)
    matrices = [random_matrix(rng, 3000, WORDS) for _ in range(4)]
    expected = [spotter.spot(m) for m in matrices]
    found = {}

    def spot(i):
        found[i] = [spotter.spot(matrices[j]) for j in range(len(matrices))]

    threads = [threading.Thread(target=spot, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(found[i] == expected for i in range(4))


def test_whole_words_are_decided_while_the_runs_after_them_are_kept():
    # "on" waits for the run after its blank; many runs follow before the end.
    matrix = planted("__on_ " + "ab" * 40 + "__")
    spotter = Spotter(LABELS, 0, ["on", "ab"], whole_word=True, min_confidence=0.0)
    found = spotter.spot(matrix)
    assert same_detections(found, reference_spot(spotter, matrix)) and [d.keyword for d in found][:1] == ["on"]


def test_a_huge_max_gap_aligns_on_the_runs_there_are():
    matrix = planted("__light___on____light__")
    huge = Spotter(LABELS, 0, ["light", "on"], max_gap=2**31 - 1)
    enough = Spotter(LABELS, 0, ["light", "on"], max_gap=1000)  # as many as the matrix has runs, and more
    assert huge.spot(matrix) == enough.spot(matrix) != []
    assert same_detections(enough.spot(matrix), reference_spot(enough, matrix))


def test_worker_threads_share_the_files_as_processes_do(tmp_path):
    spotter = Spotter(LABELS, 0, ["light", "on"], min_confidence=0.2)
    paths = []
    for i, rows in enumerate(["__light__", "_on_light_on", "_____", "on__light"]):
        paths.append(tmp_path / f"m{i}.npy")
        np.save(paths[-1], planted(rows))
    serial = spotter.spot_files(paths)
    assert spotter.spot_files(paths, jobs=3, workers="threads") == serial
    assert list(serial) == [str(p) for p in paths] and sum(len(v) for v in serial.values()) == 6
    with pytest.raises(SpotError, match=r"^unknown workers 'fibres' \(choose from processes, threads\)$"):
        spotter.spot_files(paths, jobs=2, workers="fibres")
