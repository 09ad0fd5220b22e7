"""A slow, plain-Python model of the keyword search, used as an oracle in tests.

Everything here is written the long way round on purpose: prefix tables are
dicts keyed by prefix string and walked in ``sorted()`` order (code-point
order, a proper prefix before its extensions), every step keeps its own
tables, and each phase of a step is a separate function named like the phase
it models.  Nothing is shared with the C++ code.

Numbers: every stored probability, score and record value is a 32-bit float,
held here as a Python float that is exactly representable in single
precision.  Intermediate sums and products are formed in double precision
(Python floats) and rounded once, with ``f32``, when they are stored.
Comparisons between two such values are therefore comparisons between 32-bit
floats.
"""

from __future__ import annotations

import math
import struct
from dataclasses import dataclass, field

import numpy as np

_F32 = struct.Struct("<f")


def f32(x: float) -> float:
    """Round a double to the nearest 32-bit float (ties to even)."""
    try:
        return _F32.unpack(_F32.pack(x))[0]
    except OverflowError:
        # struct refuses values that round to infinity; IEEE rounding gives inf.
        return math.copysign(math.inf, x)


def _pow(base: float, exponent: int) -> float:
    """C's pow() on doubles: like math.pow, but an overflow gives +/-inf."""
    try:
        return math.pow(base, float(exponent))
    except OverflowError:
        negative = base < 0.0 and exponent % 2 == 1
        return -math.inf if negative else math.inf


# ---------------------------------------------------------------------------
# Keywords


class WordSet:
    """The keyword store: whole words and every non-empty prefix of them."""

    def __init__(self, words):
        self.words = {w for w in words if w}
        self.prefixes = {w[:i] for w in self.words for i in range(1, len(w) + 1)}

    def has_word(self, word: str) -> bool:
        return word in self.words

    def is_promising(self, prefix: str) -> bool:
        return prefix in self.prefixes


# ---------------------------------------------------------------------------
# Parameters


@dataclass(frozen=True)
class Params:
    blank_index: int
    alphabet_size: int
    beam_width: int = 64
    beta: float = f32(1.2)
    min_keyword_score: float = f32(0.0001)
    max_gap: int = 3
    min_clip: float = f32(0.01)
    top_n: int = 25


def params_of(decoder) -> Params:
    """Read the eight search parameters of an ``ostrel.Ostrel`` through its getters."""
    return Params(
        blank_index=decoder.get_blank_index(),
        alphabet_size=decoder.get_alphabet_size(),
        beam_width=decoder.get_beam_width(),
        beta=decoder.get_beta(),
        min_keyword_score=decoder.get_min_keyword_score(),
        max_gap=decoder.get_max_gap(),
        min_clip=decoder.get_min_clip(),
        top_n=decoder.get_top_n(),
    )


# ---------------------------------------------------------------------------
# Search state


class StepTable:
    """Step index -> prefix table (a dict prefix -> float); every step is kept."""

    def __init__(self):
        self.steps: dict[int, dict[str, float]] = {}

    def table(self, t: int) -> dict[str, float]:
        return self.steps.setdefault(t, {})

    def get(self, t: int, prefix: str) -> float:
        return self.steps.get(t, {}).get(prefix, 0.0)


@dataclass
class SearchState:
    words: WordSet
    alphabet: list
    params: Params
    frames: list
    boundaries: list
    blank_probs: StepTable = field(default_factory=StepTable)
    non_blank_probs: StepTable = field(default_factory=StepTable)
    total_probs: dict = field(default_factory=dict)
    beams: list = field(default_factory=list)
    step_prefixes: list = field(default_factory=list)
    candidates: list = field(default_factory=list)
    # keyword -> list of hit records, each a dict "end", "score", "timestep"
    result: dict = field(default_factory=dict)


# ---------------------------------------------------------------------------
# Frame selection


def best_symbol(row) -> int:
    """Column of the row's largest entry above 0.0; the lowest column wins ties.

    A row with no entry above 0.0 keeps column 0.
    """
    best, best_value = 0, 0.0
    for c, x in enumerate(row):
        if x > best_value:
            best, best_value = c, x
    return best


def select_frames(rows, width: int):
    """Pool runs of rows sharing a best symbol; return (frames, boundaries).

    ``boundaries[i]`` is the first row of pooled frame i, and the list ends
    with the row count, so the run still open after the last row is pooled
    too.
    """
    boundaries = [0]
    if not rows:
        return [], boundaries
    current = best_symbol(rows[0])
    run = 0
    for row in rows:
        symbol = best_symbol(row)
        if symbol == current:
            run += 1
        else:
            boundaries.append(boundaries[-1] + run)
            current = symbol
            run = 1
    boundaries.append(boundaries[-1] + run)

    frames = []
    for i in range(1, len(boundaries)):
        pooled = [0.0] * width
        for r in range(boundaries[i - 1], boundaries[i]):
            for c in range(width):
                x = rows[r][c]
                pooled[c] = pooled[c] if pooled[c] > x else x
        frames.append(pooled)
    return frames, boundaries


# ---------------------------------------------------------------------------
# Prefix extension


def passing_threshold(frame, params: Params):
    """The value a column must reach to extend prefixes, or None if all pass."""
    n = params.alphabet_size
    if params.top_n < 0 or params.top_n >= n:
        return None
    sorted_row = sorted(frame[:n], reverse=True)
    return sorted_row[params.top_n]


def extend_beams(state: SearchState, t: int) -> None:
    params = state.params
    frame = state.frames[t]
    threshold = passing_threshold(frame, params)
    B, N = state.blank_probs, state.non_blank_probs
    Bt, Nt = B.table(t), N.table(t)
    for l in state.beams:
        for k in range(params.alphabet_size):
            p = frame[k]
            if threshold is not None and threshold > p:
                continue
            q = params.min_clip if p < params.min_clip else p
            if k == params.blank_index:
                cur = Bt.get(l, 0.0)
                Bt[l] = f32((B.get(t - 1, l) + N.get(t - 1, l)) * q + cur)
                continue
            c = state.alphabet[k]
            l2 = l + c
            if l and l[-1] == c:
                cur = Nt.get(l2, 0.0)
                Nt[l2] = f32(q * B.get(t - 1, l) + cur)
                cur = Nt.get(l, 0.0)
                Nt[l] = f32(q * N.get(t - 1, l) + cur)
            else:
                cur = Nt.get(l2, 0.0)
                Nt[l2] = f32((B.get(t - 1, l) + N.get(t - 1, l)) * q + cur)


def merge_probs(a: dict, b: dict) -> dict:
    return {x: f32(a.get(x, 0.0) + b.get(x, 0.0)) for x in sorted(set(a) | set(b))}


# ---------------------------------------------------------------------------
# Keyword hits


def prefix_score(state: SearchState, prefix: str) -> float:
    m = state.total_probs.get(prefix, 0.0)
    return f32(m * _pow(state.params.beta, len(prefix)))


def record_hit(state: SearchState, keyword: str, score: float, t: int) -> None:
    record = {"end": f32(state.boundaries[t + 1]), "score": score, "timestep": f32(t)}
    hits = state.result.setdefault(keyword, [])
    if not hits:
        hits.append(record)
        return
    last = hits[-1]
    gap = f32(f32(t) - last["timestep"])
    if f32(state.params.max_gap) > gap:
        if score > last["score"]:
            hits[-1] = record
    else:
        hits.append(record)


def record_hits(state: SearchState, t: int) -> None:
    for l in state.step_prefixes:
        s = prefix_score(state, l)
        if state.params.min_keyword_score > s:
            continue
        if state.words.is_promising(l):
            state.candidates.append(l)
        if state.words.has_word(l):
            record_hit(state, l, s, t)


# ---------------------------------------------------------------------------
# Beam pruning


def beam_cutoff(scores, beam_width: int):
    """The beam_width-th best score (NaNs left out), 0.0 with fewer scores.

    None when beam_width is 0: then nothing is admitted.
    """
    if beam_width == 0:
        return None
    ranked = sorted((s for s in scores if not math.isnan(s)), reverse=True)
    if len(ranked) < beam_width:
        return 0.0
    return ranked[beam_width - 1]


def prune_beam(state: SearchState, t: int) -> None:
    scores = [prefix_score(state, l) for l in state.candidates]
    cutoff = beam_cutoff(scores, state.params.beam_width)
    beams = []
    if cutoff is not None:
        beams = [l for l, s in zip(state.candidates, scores) if s >= cutoff]
    if "" not in beams:
        beams.append("")
    state.beams = beams
    state.blank_probs.table(t)[""] = 1.0
    state.non_blank_probs.table(t)[""] = 0.0


# ---------------------------------------------------------------------------
# Driver


def _check_inputs(rows, width: int, alphabet, params: Params) -> None:
    if params.alphabet_size > width or params.alphabet_size > len(alphabet):
        raise ValueError("alphabet_size exceeds the matrix columns or the alphabet")
    if any(not math.isfinite(x) for row in rows for x in row):
        raise ValueError("probability matrix holds NaN or infinity")
    if not math.isfinite(params.beta) or not math.isfinite(params.min_clip):
        raise ValueError("beta and min_clip must be finite")
    if math.isnan(params.min_keyword_score):
        raise ValueError("min_keyword_score must not be NaN")


def run_search(probs, alphabet, words, params: Params) -> dict:
    """The whole search; returns keyword -> list of hit dicts in code-point order."""
    matrix = np.asarray(probs, dtype=np.float32)
    if matrix.ndim != 2:
        raise ValueError(
            f"array has incorrect number of dimensions: {matrix.ndim}; expected 2"
        )
    rows = matrix.tolist()
    if not rows:
        return {}
    width = matrix.shape[1]
    alphabet = list(alphabet)
    _check_inputs(rows, width, alphabet, params)

    frames, boundaries = select_frames(rows, width)
    state = SearchState(WordSet(words), alphabet, params, frames, boundaries)
    state.blank_probs.table(-1)[""] = 1.0
    state.non_blank_probs.table(-1)[""] = 0.0
    state.beams = [""]
    for t in range(len(frames)):
        extend_beams(state, t)
        state.total_probs = merge_probs(
            state.blank_probs.table(t), state.non_blank_probs.table(t)
        )
        state.candidates = []
        state.step_prefixes = list(state.total_probs)
        if state.step_prefixes:
            record_hits(state, t)
        prune_beam(state, t)
    return {k: state.result[k] for k in sorted(state.result)}


def reference_search(
    probs,
    alphabet,
    words,
    *,
    blank_index: int,
    alphabet_size: int,
    beam_width: int = 64,
    beta: float = f32(1.2),
    min_keyword_score: float = f32(0.0001),
    max_gap: int = 3,
    min_clip: float = f32(0.01),
    top_n: int = 25,
) -> dict:
    """Keyword search with explicit parameters; float ones are rounded to 32 bits."""
    params = Params(
        blank_index=blank_index,
        alphabet_size=alphabet_size,
        beam_width=beam_width,
        beta=f32(beta),
        min_keyword_score=f32(min_keyword_score),
        max_gap=max_gap,
        min_clip=f32(min_clip),
        top_n=top_n,
    )
    return run_search(probs, alphabet, words, params)
