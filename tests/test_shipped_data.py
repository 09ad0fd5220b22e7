"""The real model output shipped in examples/data/ is what its README says it is.

The files are read here with json and numpy alone, as the README tells a user to."""

import json
from pathlib import Path

import numpy as np
import pytest

DATA = Path(__file__).resolve().parent.parent / "examples" / "data"

# set -> (labels file, keywords file, label of the blank, its column counted from 0,
#         or from the end when negative)
SETS = {
    "ocr": ("ocr_labels.txt", "ocr_keywords.json", "blank", 0),
    "ocr_hard": ("ocr_labels.txt", "ocr_keywords.json", "blank", 0),
    "speech": ("speech_labels.txt", "speech_keywords.json", "<blank>", -1),
    "speech_noisy": ("speech_labels.txt", "speech_keywords.json", "<blank>", -1),
    "speech_fast": ("speech_labels.txt", "speech_keywords.json", "<blank>", -1),
}
MODELS = {"ocr": ["ocr", "ocr_hard"], "speech": ["speech", "speech_noisy", "speech_fast"]}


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


@pytest.mark.parametrize("model", MODELS)
def test_keywords_are_spelt_in_labels_and_some_are_absent(model):
    labels = set(read_labels(f"{model}_labels.txt"))
    keywords = read_json(f"{model}_keywords.json")
    truths = [read_json(f"{name}_truth.json") for name in MODELS[model]]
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
