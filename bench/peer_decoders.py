"""ostrel and the CTC decoders a user would reach for instead, doing one job.

The job: given a probability matrix (rows = frames, columns = symbols, blank in
column 0) and a list of keywords, say for each keyword whether it occurs and at
which rows. Every decoder here is prepared once (not timed) and then answers;
the benchmarks time the answer and judge it after the timing, through
occurrences(), which turns any answer into a list of Occurrence.

What a peer needs besides the matrix (log-probabilities, a substring search
over its transcript) is part of its answer and so of its time; its answer is
then already a list of Occurrence (a few hundred at most). ostrel's answer is
what its search returns, a dict from keyword to hits, which says for each
keyword whether and where it occurs; making one Occurrence of each hit is
judging work, as for the peers, and not timed. (At the defaults ostrel returns
tens of thousands of weak hits, and making their records in Python took three
times as long as the search itself on the letters case.)

The peers live in the benchmark environment only (bench/setup-peers.sh); each
is imported when it is first used, so ostrel alone needs none of them.
"""

from __future__ import annotations

from collections.abc import Callable, Sequence
from typing import Union
from dataclasses import dataclass

import numpy as np

import ostrel

BEAM = 64  # beam width of every decoder that has one
BLANK = 0  # column of the CTC blank in every matrix handed to a decoder
# Symbols a flashlight-text decoder tries at each frame: as many as pass ostrel's
# default top_n of 25. (torchaudio's default, every symbol, makes the lexicon-free
# decoder thousands of times slower than ostrel on 6,625 columns.)
TOKENS_PER_FRAME = 26
# fast-ctc-decode's beam_cut_threshold where its default (0) aborts: it must stay
# below 1 / len(alphabet), which is 1.5e-4 for 6,625 columns.
FAST_CTC_DECODE_CUT = 1e-4


@dataclass(frozen=True)
class Occurrence:
    keyword: str
    first_row: int  # first row that the decoder puts in the keyword (its start, or its last
    last_row: int   # character's row where the decoder tells no more)


# A peer's occurrences, or what ostrel's search returns.
RawAnswer = Union[list["Occurrence"], dict[str, list[dict[str, float]]]]
Answer = Callable[[np.ndarray], RawAnswer]


class PeerFailed(Exception):
    """The peer cannot do the job on this input (it refused or aborted)."""


# ---------------------------------------------------------------------------
# Transcripts to occurrences
# ---------------------------------------------------------------------------


def path_to_text(path: np.ndarray, alphabet: Sequence[str]) -> tuple[str, np.ndarray]:
    """Collapses a per-row best path (repeats merged, blanks dropped).

    Returns the text and, for each of its characters, the first and the last
    row of its run as an (n, 2) array.
    """
    path = np.asarray(path)
    if path.size == 0:
        return "", np.empty((0, 2), dtype=np.int64)
    starts = np.flatnonzero(np.concatenate(([True], path[1:] != path[:-1])))
    ends = np.concatenate((starts[1:], [path.size])) - 1
    keep = path[starts] != BLANK
    text = "".join(alphabet[k] for k in path[starts[keep]])
    return text, np.stack((starts[keep], ends[keep]), axis=1)


def find_in_text(text: str, char_rows: np.ndarray, keywords: Sequence[str]) -> list[Occurrence]:
    """Every (also overlapping) occurrence of every keyword in the text."""
    found = []
    for word in keywords:
        at = text.find(word)
        while at >= 0:
            found.append(Occurrence(word, int(char_rows[at, 0]),
                                    int(char_rows[at + len(word) - 1, 1])))
            at = text.find(word, at + 1)
    return found


# ---------------------------------------------------------------------------
# The decoders
# ---------------------------------------------------------------------------


def ostrel_answer(alphabet: Sequence[str], keywords: Sequence[str],
                  min_keyword_score: float | None = None) -> Answer:
    decoder = ostrel.Ostrel(list(alphabet), BLANK)
    decoder.add_words(list(keywords))
    decoder.set_beam_width(BEAM)
    if min_keyword_score is not None:
        decoder.set_min_keyword_score(min_keyword_score)

    def answer(probs: np.ndarray) -> RawAnswer:
        return decoder.search(probs)
    return answer


def occurrences(answer: RawAnswer) -> list[Occurrence]:
    """The occurrences an answer names; for ostrel's, one per hit."""
    if isinstance(answer, list):
        return answer
    # "end" is the row after the hit's pooled frame, which is its last character's run.
    return [Occurrence(word, int(h["end"]) - 1, int(h["end"]) - 1)
            for word, hits in answer.items() for h in hits]


def pyctcdecode_answer(alphabet: Sequence[str], keywords: Sequence[str],
                       hotwords: Sequence[str] | None = None) -> Answer:
    """pyctcdecode without a language model, the keywords as hotwords.

    It takes the probabilities as they are and converts them to logarithms
    itself. Its beams carry rows only per word (the text between spaces), so an
    occurrence spans the word that holds it.
    """
    import logging

    from pyctcdecode import build_ctcdecoder

    # It warns at every build that kenlm is missing and about alphabets
    # without a space; neither matters without a language model.
    logging.getLogger("pyctcdecode").setLevel(logging.ERROR)
    decoder = build_ctcdecoder([""] + list(alphabet[1:]))
    hot = list(keywords if hotwords is None else hotwords)

    def answer(probs: np.ndarray) -> list[Occurrence]:
        beams = decoder.decode_beams(probs, beam_width=BEAM, hotwords=hot)
        words = beams[0][2]  # [(word, (first row, row after its last character))]
        text = " ".join(w for w, _ in words)
        rows = np.empty((len(text), 2), dtype=np.int64)
        at = 0
        for word, (start, stop) in words:
            rows[at:at + len(word)] = (start, stop - 1)
            at += len(word) + 1
        return find_in_text(text, rows, keywords)
    return answer


def fast_ctc_decode_answer(alphabet: Sequence[str], keywords: Sequence[str],
                           beam_cut_threshold: float | None = None) -> Answer:
    """fast-ctc-decode's beam search on the probabilities, then a substring search.

    It gives one row per character of its transcript, so an occurrence runs from
    its first character's row to its last one's. Without beam_cut_threshold
    its default is used.
    """
    import fast_ctc_decode

    labels = list(alphabet)
    options = {} if beam_cut_threshold is None else {"beam_cut_threshold": beam_cut_threshold}

    def answer(probs: np.ndarray) -> list[Occurrence]:
        try:
            text, rows = fast_ctc_decode.beam_search(probs, labels, beam_size=BEAM, **options)
        except BaseException as error:  # a Rust panic arrives as a BaseException
            if isinstance(error, (KeyboardInterrupt, SystemExit)):
                raise
            raise PeerFailed(f"{type(error).__name__}: {error}") from None
        rows = np.asarray(rows, dtype=np.int64)
        return find_in_text(text, np.stack((rows, rows), axis=1), keywords)
    return answer


def _log_probs(probs: np.ndarray) -> np.ndarray:
    """What flashlight-text reads: C-ordered float32 natural logarithms."""
    with np.errstate(divide="ignore"):
        return np.ascontiguousarray(np.log(probs), dtype=np.float32)


def _silence(alphabet: Sequence[str]) -> int:
    # The word separator, where the alphabet has one; otherwise the blank.
    return alphabet.index(" ") if " " in alphabet else BLANK


def flashlight_lexicon_free_answer(alphabet: Sequence[str], keywords: Sequence[str]) -> Answer:
    """flashlight-text's lexicon-free beam search, then a substring search.

    Options as torchaudio's ctc_decoder sets them with no language model (a beam
    threshold of 50), but TOKENS_PER_FRAME symbols tried at each frame.
    """
    from flashlight.lib.text import decoder as fl

    options = fl.LexiconFreeDecoderOptions(
        beam_size=BEAM, beam_size_token=min(TOKENS_PER_FRAME, len(alphabet)),
        beam_threshold=50.0, lm_weight=0.0,
        sil_score=0.0, log_add=False, criterion_type=fl.CriterionType.CTC)
    lm = fl.ZeroLM()
    decoder = fl.LexiconFreeDecoder(options, lm, _silence(alphabet), BLANK, [])

    def answer(probs: np.ndarray) -> list[Occurrence]:
        emissions = _log_probs(probs)
        best = decoder.decode(emissions.ctypes.data, *emissions.shape)[0]
        path = np.asarray(best.tokens)[1:-1]  # one padding token at each end
        return find_in_text(*path_to_text(path, alphabet), keywords)
    return answer


def flashlight_lexicon_answer(alphabet: Sequence[str], keywords: Sequence[str]) -> Answer:
    """flashlight-text's lexicon decoder with the keywords as its lexicon.

    Options as torchaudio's ctc_decoder sets them with a lexicon and no language
    model (unk_score -inf, word_score 0), with TOKENS_PER_FRAME symbols tried
    at each frame. Other unk_score and word_score values
    tried on the letters case found fewer keywords. The decoder names a word at
    one row; the occurrence takes that row.
    """
    from flashlight.lib.text import decoder as fl

    column = {ch: k for k, ch in enumerate(alphabet)}
    silence = _silence(alphabet)
    trie = fl.Trie(len(alphabet), silence)
    for index, word in enumerate(keywords):
        trie.insert([column[ch] for ch in word], index, 0.0)
    trie.smear(fl.SmearingMode.MAX)
    options = fl.LexiconDecoderOptions(
        beam_size=BEAM, beam_size_token=min(TOKENS_PER_FRAME, len(alphabet)),
        beam_threshold=50.0, lm_weight=0.0,
        word_score=0.0, unk_score=float("-inf"), sil_score=0.0, log_add=False,
        criterion_type=fl.CriterionType.CTC)
    lm = fl.ZeroLM()
    unknown = len(keywords)
    decoder = fl.LexiconDecoder(options, trie, lm, silence, BLANK, unknown, [], False)
    # Keep what the decoder only points to alive as long as it.
    keep_alive = (trie, lm)

    def answer(probs: np.ndarray) -> list[Occurrence]:
        emissions = _log_probs(probs)
        best = decoder.decode(emissions.ctypes.data, *emissions.shape)[0]
        words = np.asarray(best.words)[1:-1]
        at = np.flatnonzero((words >= 0) & (words < unknown))
        assert keep_alive
        return [Occurrence(keywords[int(words[r])], int(r), int(r)) for r in at]
    return answer
