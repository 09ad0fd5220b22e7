"""Spellings from a pronunciation dictionary, written in a phoneme model's labels."""

import pytest

from ostrel_spot import Keyword
from ostrel_spot.pronunciations import MAX_SPELLINGS, arpabet_to_labels, dictionary_spellings, with_dictionary_spellings

PHONEMES = ["<blank>", "k", "æ", "m", "ɝ", "ə", "ʌ", "v", "n", "ɹ", "t", "ɔ", "f", "g", "i"]
DICTIONARY = {
    "camera": [["K", "AE1", "M", "ER0", "AH0"], ["K", "AE1", "M", "R", "AH0"]],
    "oven": [["AH1", "V", "AH0", "N"]],
    "turn": [["T", "ER1", "N"]],
    "off": [["AO1", "F"], ["AO1", "F"]],
    "judge": [["JH", "AH1", "JH"]],  # no label for JH here
}


@pytest.mark.parametrize("phonemes, expected", [
    (["AH1", "V", "AH0", "N"], ("ʌ", "v", "ə", "n")),  # stressed AH is ʌ, unstressed ə
    (["G", "IY1"], ("g", "i")),                          # the first form the labels hold
    (["JH", "AH1"], None),                               # a phoneme the labels cannot write
    (["K", "XX"], None),
])
def test_arpabet_is_written_in_the_labels(phonemes, expected):
    assert arpabet_to_labels(phonemes, PHONEMES) == expected


def test_every_pronunciation_of_every_word_is_a_spelling():
    assert dictionary_spellings("Camera", PHONEMES, DICTIONARY) == [("k", "æ", "m", "ɝ", "ə"), ("k", "æ", "m", "ɹ", "ə")]
    assert dictionary_spellings("turn off", PHONEMES, DICTIONARY) == [("t", "ɝ", "n", "ɔ", "f")]
    assert dictionary_spellings("turn judge", PHONEMES, DICTIONARY) == []
    assert dictionary_spellings("kettle", PHONEMES, DICTIONARY) == []
    many = {"a": [["K"], ["M"], ["N"]], "b": [["T"], ["F"], ["V"]]}
    assert len(dictionary_spellings("a b a", PHONEMES, many)) == MAX_SPELLINGS


def test_dictionary_spellings_come_after_the_keywords_own():
    given = [Keyword("oven", [["ɔ", "v", "ə", "n"]], 0.7), Keyword("camera"), Keyword("kettle")]
    out = with_dictionary_spellings(given, PHONEMES, DICTIONARY)
    assert out[0] == Keyword("oven", (["ɔ", "v", "ə", "n"], ["ʌ", "v", "ə", "n"]), 0.7)
    assert out[1].spellings[0] == "camera" and len(out[1].spellings) == 3  # its text spelling first
    assert out[2] == Keyword("kettle", ("kettle",))
