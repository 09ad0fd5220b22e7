"""The real model output shipped in examples/data/ is what its README says it is.

The files are read here with json and numpy alone, as the README tells a user to."""

import json
from pathlib import Path

import numpy as np
import pytest

DATA = Path(__file__).resolve().parent.parent / "examples" / "data"

# set -> (labels file, keywords file, label of the blank, its column counted from 0,
#         or from the end when negative)
OCR = ("ocr_labels.txt", "ocr_keywords.json", "blank", 0)
OCR_TEST = ("ocr_labels.txt", "ocr_test_keywords.json", "blank", 0)
SPEECH = ("speech_labels.txt", "speech_keywords.json", "<blank>", -1)
SPEECH_TEST = ("speech_labels.txt", "speech_test_keywords.json", "<blank>", -1)
SETS = {
    "ocr": OCR, "ocr_hard": OCR, "ocr_extra": OCR,
    "ocr_test": OCR_TEST, "ocr_test_hard": OCR_TEST,
    "speech": SPEECH, "speech_noisy": SPEECH, "speech_fast": SPEECH,
    "speech_extra": SPEECH, "speech_extra_noisy": SPEECH, "speech_extra_fast": SPEECH,
    "speech_test": SPEECH_TEST, "speech_test_noisy": SPEECH_TEST, "speech_test_fast": SPEECH_TEST,
}
# Sets made from the same inputs, by the keywords file they are spotted with.
FAMILIES = {
    "ocr": ["ocr", "ocr_hard"],
    "ocr_extra": ["ocr_extra"],
    "ocr_test": ["ocr_test", "ocr_test_hard"],
    "speech": ["speech", "speech_noisy", "speech_fast"],
    "speech_extra": ["speech_extra", "speech_extra_noisy", "speech_extra_fast"],
    "speech_test": ["speech_test", "speech_test_noisy", "speech_test_fast"],
}


def read_json(name):
    return json.loads((DATA / name).read_text(encoding="utf-8"))


def read_labels(name):
    text = (DATA / name).read_text(encoding="utf-8")
    assert text.endswith("\n")
    return text[:-1].split("\n")


def read_matrices(name):
    with np.load(DATA / f"{name}.npz") as archive:
        return {key: archive[key] for key in archive.files}


@pytest.mark.parametrize("name", SETS)
def test_set_is_consistent(name):
    labels_file, keywords_file, blank_label, blank_column = SETS[name]
    meta = read_json(f"{name}_meta.json")
    labels = read_labels(labels_file)
    matrices = read_matrices(name)
    assert (meta["labels"], meta["keywords"]) == (labels_file, keywords_file)
    assert meta["values"] in ("probabilities", "log_probabilities")
    assert meta["blank_index"] == blank_column % len(labels)
    assert labels[meta["blank_index"]] == blank_label
    assert set(matrices) == set(read_json(f"{name}_truth.json"))
    for key, matrix in matrices.items():
        assert matrix.dtype == np.float32 and matrix.ndim == 2, key
        assert matrix.shape[1] == len(labels), key
        assert matrix.shape[0] > 0, key
        # Every row a distribution, in the domain the metadata names.
        probs = np.exp(matrix.astype(np.float64)) if meta["values"] == "log_probabilities" \
            else matrix.astype(np.float64)
        assert probs.min() >= 0.0, key
        np.testing.assert_allclose(probs.sum(axis=1), 1.0, atol=1e-3, err_msg=key)
        if "frame_pixels" in meta:
            assert matrix.shape[0] * meta["frame_pixels"] == meta["image_widths"][key], key


def test_ocr_labels_end_with_a_space_and_speech_labels_have_the_word_boundary():
    ocr = read_labels("ocr_labels.txt")
    assert (len(ocr), ocr[0], ocr[-1]) == (6625, "blank", " ")
    assert len(set(ocr)) == len(ocr)
    speech = read_labels("speech_labels.txt")
    assert len(speech) == 191 and len(set(speech)) == len(speech)
    assert speech.index(read_json("speech_meta.json")["word_boundary"]) == 189


@pytest.mark.parametrize("family", FAMILIES)
def test_keywords_are_spelt_in_labels_and_some_are_absent(family):
    model = family.split("_")[0]
    labels = set(read_labels(f"{model}_labels.txt"))
    keywords = read_json(SETS[family][1])
    truths = [read_json(f"{name}_truth.json") for name in FAMILIES[family]]
    # The sets of one model hold the same inputs under the same names.
    assert all(truth == truths[0] for truth in truths)
    texts = list(truths[0].values())
    present = [k for k in keywords if any(k in text for text in texts)]
    assert 0 < len(present) < len(keywords)
    for keyword, spellings in keywords.items():
        assert spellings and all(spellings), keyword
        for spelling in spellings:
            assert set(spelling) <= labels, (keyword, spelling)
        assert len({tuple(s) for s in spellings}) == len(spellings), keyword
        if model == "ocr":
            assert spellings == [list(keyword)]


def part_of(name):
    return read_json(f"{name}_meta.json").get("part", "dev")


def sources(name):
    """The voices or fonts a set was made with."""
    meta = read_json(f"{name}_meta.json")
    if "voices" in meta:
        return {v["voice"] for v in meta["voices"].values()}
    return {d["font"] for d in meta["damage"].values()}


@pytest.mark.parametrize("model", ["ocr", "speech"])
def test_the_test_part_shares_nothing_with_the_development_part(model):
    names = [name for name in SETS if name.startswith(model)]
    dev = [name for name in names if part_of(name) == "dev"]
    test = [name for name in names if part_of(name) == "test"]
    assert dev and test
    texts = {part: {t for name in names_ for t in read_json(f"{name}_truth.json").values()}
             for part, names_ in (("dev", dev), ("test", test))}
    assert not texts["dev"] & texts["test"]
    assert not {s for n in dev for s in sources(n)} & {s for n in test for s in sources(n)}
    dev_keywords = {k for n in dev for k in read_json(SETS[n][1])}
    test_keywords = {k for n in test for k in read_json(SETS[n][1])}
    assert not {k.lower() for k in dev_keywords} & {k.lower() for k in test_keywords}


@pytest.mark.parametrize("name", SETS)
def test_positions_give_rows_within_the_matrix_to_every_character(name):
    truth = read_json(f"{name}_truth.json")
    matrices = read_matrices(name)
    lines = (DATA / f"{name}_positions.json").read_text(encoding="utf-8")
    positions = json.loads(lines)
    assert set(positions) == set(truth)
    for key, text in truth.items():
        entry = positions[key]
        assert entry["rows"] == matrices[key].shape[0], key
        assert len(entry["characters"]) == len(text), key
        # A space, or a word the model all but swallowed, may hold no rows.
        assert all(0 <= first <= end <= entry["rows"] for first, end in entry["characters"]), key
        assert [first for first, _ in entry["characters"]] == sorted(first for first, _ in entry["characters"])
        assert entry["characters"][0][0] < entry["characters"][-1][1], key
