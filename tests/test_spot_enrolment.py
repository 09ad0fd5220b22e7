"""Enrolment: a keyword's spellings learned from examples of it, and judged."""

import numpy as np
import pytest

from ostrel_spot import Keyword, SpotError, Spotter
from ostrel_spot.cli import main
from ostrel_spot.enrolment import enroll
from ostrel_spot.keywords_file import format_keyword, parse_keyword_line

from spot_planting import LABELS, planted

# Three examples of "kettle": two read it as the dictionary does, one
# mishears a letter, and each has its own margins.
EXAMPLES = [planted("___kkeettllee___"), planted("__kettle____"), planted("_____keddle__")]
# Ordinary output without the word, where the misheard reading "keddle" is said.
AGAINST = [planted("__the__keddle__was__here__")]


def test_the_reading_every_example_supports_is_learned_and_a_false_alarm_is_left():
    result = enroll("kettle", EXAMPLES, LABELS, "_", against=AGAINST)
    spellings = list(result.spellings)
    assert ("k", "e", "t", "l", "e") in spellings  # runs of a letter read once, as CTC does
    judged = {r.tokens: r for r in result.readings}
    misheard = judged[("k", "e", "d", "l", "e")]
    assert not misheard.kept and misheard.false_alarm >= 0.5 and "fires" in misheard.why
    assert all(r.support >= 0.3 for r in result.readings if r.kept)
    # What enrolment learned finds the word in speech it never saw.
    keyword = enroll("kettle", EXAMPLES, LABELS, "_", against=AGAINST).keyword()
    assert [tuple(s) for s in keyword.spellings] == spellings and keyword.confidence == result.confidence
    spotter = Spotter(LABELS, "_", [keyword])
    assert [d.keyword for d in spotter.spot(planted("__put__the__kettle__on__"))] == ["kettle"]


def test_the_callers_spelling_is_kept_beside_the_best_learned_ones():
    result = enroll("kettle", EXAMPLES, LABELS, "_", spellings=["kxttle"], max_spellings=1)
    spellings = list(result.spellings)
    assert ("k", "x", "t", "t", "l", "e") in spellings  # the caller's own, though no example says it
    assert len(spellings) == 2 and ("k", "e", "t", "l", "e") in spellings  # the best learned one beside it


def test_a_word_read_as_one_token_everywhere_is_an_error():
    with pytest.raises(SpotError, match="nothing of two tokens or more"):
        enroll("a", [planted("__a__"), planted("___a_")], LABELS, "_")


def test_skipped_labels_stay_out_of_the_readings():
    result = enroll("turn on", [planted("__turn on__"), planted("_turn  on_")], LABELS, "_", skip=[" "])
    assert ("t", "u", "r", "n", "o", "n") in result.spellings
    # The space is skipped by default, being the space label.
    by_default = enroll("turn on", [planted("__turn on__")], LABELS, "_")
    assert by_default.spellings and all(" " not in s for s in by_default.spellings)


@pytest.mark.parametrize("examples, options, message", [
    ([], {}, "no example given"),
    ([planted("______")], {}, "example 1 of 'kettle': nothing was read"),
    ([np.ones((5, 3), np.float32) / 3], {}, "example of 'kettle' 1"),
    ([("mine.npy", np.ones((5, 3), np.float32) / 3)], {}, "mine.npy"),
    ([planted("__kettle__")], {"skip": ["<wb>"]}, "'<wb>' to skip is not one of the labels"),
    ([planted("__kettle__")], {"least_support": 1.5}, "least_support"),
    ([planted("__kettle__")], {"max_spellings": 0}, "max_spellings"),
])
def test_bad_input_is_a_clear_error(examples, options, message):
    with pytest.raises(SpotError, match=message):
        enroll("kettle", examples, LABELS, "_", **options)


@pytest.mark.parametrize("keyword", [
    Keyword("turn off", [["t", "ɝ", "n"], ["ɔ", "f"]], 0.65),
    Keyword(" padded ", [["a b", "|", "@", "#x", " ", "\\"]]),
    Keyword("#a=b", ['"quoted"', "text"]),
])
def test_a_formatted_keyword_reads_back_as_it_was(keyword):
    back = parse_keyword_line(format_keyword(keyword))
    normal = [s if isinstance(s, str) else list(s) for s in keyword.spellings]
    assert back is not None and back.text == keyword.text and back.confidence == keyword.confidence
    assert [s if isinstance(s, str) else list(s) for s in back.spellings] == normal


def test_a_label_with_a_line_break_cannot_be_written():
    with pytest.raises(SpotError, match="line break"):
        format_keyword(Keyword("x", [["a\nb"]]))


@pytest.fixture()
def example_files(tmp_path):
    labels = tmp_path / "labels.txt"
    labels.write_text("\n".join(LABELS) + "\n", encoding="utf-8")
    np.savez(tmp_path / "kettle.npz", **{f"take{i}": m for i, m in enumerate(EXAMPLES)})
    np.save(tmp_path / "everyday.npy", AGAINST[0])
    np.save(tmp_path / "narrow.npy", np.ones((4, 3), np.float32) / 3)
    return tmp_path


def test_the_command_prints_a_keywords_line_that_spots_the_word(example_files, capsys, monkeypatch):
    monkeypatch.chdir(example_files)
    status = main(["enroll", "--labels", "labels.txt", "--blank-label", "_", "--keyword", "kettle",
                   "--against", "everyday.npy", "--spelling", "k e t t l e", "-v", "kettle.npz"])
    out, err = capsys.readouterr()
    assert status == 0
    keyword = parse_keyword_line(out.strip())
    assert keyword.text == "kettle" and ["k", "e", "t", "t", "l", "e"] in [list(s) for s in keyword.spellings]
    assert ["k", "e", "d", "l", "e"] not in [list(s) for s in keyword.spellings]
    assert "left  k e d l e" in err  # the judgement, on stderr


@pytest.mark.parametrize("takes, doubt", [
    (["take0", "take1", "take2"], None),
    (["take1"], "keyword 'kettle': learned from one example alone; three or more would show which readings are"
                " the word's"),
])
def test_the_command_says_when_what_it_learned_rests_on_one_example(example_files, capsys, monkeypatch, takes, doubt):
    monkeypatch.chdir(example_files)
    status = main(["enroll", "--labels", "labels.txt", "--blank-label", "_", "--keyword", "kettle",
                   *(f"kettle.npz:{take}" for take in takes)])  # an array of an archive, named as the output names it
    out, err = capsys.readouterr()
    assert status == 0 and parse_keyword_line(out.strip()).text == "kettle"
    assert err == ("" if doubt is None else f"ostrel-spot: warning: {doubt}\n")


def test_readings_that_no_second_example_gives_are_doubted():
    # Three voices, three readings, none found again in another take.
    takes = [planted("__kettle__"), planted("__mbrela__"), planted("__ojvwxq__")]
    result = enroll("kettle", takes, LABELS, "_")
    assert result.doubts == ("keyword 'kettle': no reading learned was found again in a second example (at a"
                             " confidence of 0.3); more examples, or a spelling of your own, would help",)
    assert enroll("kettle", EXAMPLES, LABELS, "_").doubts == ()


@pytest.mark.parametrize("arguments, message", [
    (["--keyword", "kettle", "missing.npz"], "missing.npz: no such file"),
    (["--keyword", "kettle", "kettle.npz:take9"], "kettle.npz: no array named 'take9' (it holds take0, take1, take2)"),
    (["--keyword", "kettle", "narrow.npy"], "narrow.npy"),
    (["--keyword", "kettle", "--against", "nowhere/*.npy", "kettle.npz"], "no file matches"),
    (["--keyword", "kettle", "--spelling", "a | b", "kettle.npz"], "not one spelling"),
    (["--keyword", "kettle", "--spelling", "k ö", "kettle.npz"], "'ö'"),
])
def test_command_mistakes_are_one_line_and_status_2(example_files, capsys, monkeypatch, arguments, message):
    monkeypatch.chdir(example_files)
    status = main(["enroll", "--labels", "labels.txt", "--blank-label", "_", *arguments])
    out, err = capsys.readouterr()
    assert status == 2 and out == ""
    assert err.startswith("ostrel-spot: ") and err.count("\n") == 1 and message in err, err
