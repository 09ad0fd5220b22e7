import numpy as np
import pytest

from ostrel_spot import Keyword, SpotError, Spotter, Vocabulary

from spot_planting import planted

# A phoneme model's kind of label list: a multi-character blank, a word
# boundary token and multi-character tokens beside single letters.
PHONEMES = ["<blank>", "<wb>", "a", "ɪ", "aɪ", "t", "ʃ", "t͡ʃ", "m", "j", "u", "ju", "z", "k", " "]


def test_multi_character_labels_become_distinct_single_characters_and_round_trip():
    v = Vocabulary(PHONEMES + ["\ue000"], "<blank>")  # a private-use label of its own
    alphabet = v.decoder_alphabet
    assert all(len(c) == 1 for c in alphabet)
    assert len(set(alphabet)) == len(alphabet)
    assert alphabet[PHONEMES.index("a")] == "a"
    assert alphabet[-1] == "\ue000"
    tokens = ("t͡ʃ", "aɪ", "<wb>", "ju", " ", "a")
    assert v.decode(v.encode(tokens)) == tokens
    assert v.blank_index == 0 and v.blank_label == "<blank>"


@pytest.mark.parametrize(
    "text, tokens",
    [
        ("aɪ", ("aɪ",)),  # the longer label wins over a then ɪ
        ("t͡ʃaɪ", ("t͡ʃ", "aɪ")),
        ("tʃ", ("t", "ʃ")),
        ("mjuzɪk", ("m", "ju", "z", "ɪ", "k")),
        ("a a", ("a", " ", "a")),
    ],
)
def test_text_is_split_by_longest_match(text, tokens):
    assert Vocabulary(PHONEMES, 0).spell(text) == tokens


@pytest.mark.parametrize(
    "labels, blank, message",
    [
        (["_", "a", "b", "a"], 0, "duplicate label 'a' at columns 1 and 3"),
        (["_", "a", ""], 0, "label 2 is empty"),
        (["_", "a"], "<blank>", "the blank label '<blank>' is not among the labels"),
        (["_", "a"], 2, "blank index 2 is outside the 2 labels (0 to 1)"),
        (["_", 3], 0, "label 1 is int 3, not a string"),
        ("_ab", 0, "labels must be a list of strings, not one string"),
        ([], 0, "the label list is empty"),
    ],
)
def test_bad_label_lists_are_refused_by_name(labels, blank, message):
    with pytest.raises(SpotError) as excinfo:
        Vocabulary(labels, blank)
    assert str(excinfo.value) == message


@pytest.mark.parametrize(
    "keywords, message",
    [
        (["Light"], "keyword 'Light' cannot be spelled: 'L' at position 0 is not in the labels"),
        (["kaïk"], "keyword 'kaïk' cannot be spelled: 'ï' at position 2 is not in the labels"),
        ([Keyword("music", [["m", "ü"]])],
         "keyword 'music' cannot be spelled: token 'ü' at position 1 is not in the labels"),
        ([Keyword("gap", [["a", "<blank>", "a"]])],
         "keyword 'gap' cannot be spelled: token '<blank>' at position 1 is the blank"),
        (["a", "a"], "keyword 'a' is given twice"),
        (["aɪ", Keyword("eye", ["aɪ"])], "keywords 'aɪ' and 'eye' share the spelling 'aɪ'"),
        ([], "no keywords given"),
    ],
)
def test_keywords_that_cannot_be_spelled_are_named(keywords, message):
    with pytest.raises(SpotError) as excinfo:
        Spotter(PHONEMES, "<blank>", keywords)
    assert str(excinfo.value) == message


def test_detections_report_tokens_and_the_spelling_that_matched():
    spellings = [["m", "j", "u", "z", "ɪ", "k"], ["m", "ju", "z", "ɪ", "k"]]
    # The noise gives "taɪm" weak hits elsewhere; the confidence bar drops them.
    spotter = Spotter(PHONEMES, "<blank>", [Keyword("music", spellings), Keyword("time", [["t", "aɪ", "m"]])],
                      min_confidence=0.5)
    rows = ["<blank>"] * 3 + ["m", "m", "<blank>", "ju", "z", "z", "ɪ", "k"] + ["<blank>"] * 4
    rows += ["t", "aɪ", "m"] + ["<blank>"] * 2 + ["m", "j", "u", "z", "ɪ", "k"] + ["<blank>"] * 3
    log_probs = np.log(planted(rows, PHONEMES))  # what such a model emits
    found = [(d.keyword, d.spelling, d.start_row, d.end_row) for d in spotter.spot(log_probs)]
    assert found == [
        ("music", ("m", "ju", "z", "ɪ", "k"), 3, 11),
        ("time", ("t", "aɪ", "m"), 15, 18),
        ("music", ("m", "j", "u", "z", "ɪ", "k"), 20, 26),
    ]
