"""Reading and writing the sets of model output shipped in examples/data/.

A set is a handful of files that share the set's name as a prefix:

    <set>.npz          one float32 matrix per text line or utterance, rows = frames,
                       columns = the model's labels in order (np.savez_compressed)
    <set>_truth.json   array name -> the text that was rendered or spoken
    <set>_meta.json    how the set was made and how to read it: the labels file,
                       the keywords file, the blank column, what the values are
                       (probabilities or natural-log probabilities) and how long
                       a frame is (seconds, or pixels of the text line image)

Sets made by the same model share its labels file (UTF-8, one label per line,
in column order; lines are separated by "\\n" only) and its keywords file
(keyword -> list of spellings, each a list of labels).

Used by make_ocr_data.py and make_speech_data.py, which also print a few
figures about each set they write (see summarise).
"""

from __future__ import annotations

import json
from collections.abc import Mapping, Sequence
from pathlib import Path

import numpy as np

DATA = Path(__file__).resolve().parent / "data"


def write_labels(path: Path, labels: Sequence[str]) -> None:
    for label in labels:
        # A label holding a line break could not be read back one per line.
        if "\n" in label or "\r" in label or len(label.splitlines()) != 1:
            raise ValueError(f"label {label!r} cannot be written one per line")
    path.write_text("\n".join(labels) + "\n", encoding="utf-8")


def read_labels(path: Path) -> list[str]:
    text = path.read_text(encoding="utf-8")
    if not text.endswith("\n"):
        raise ValueError(f"{path}: the last label must end with a line break")
    return text[:-1].split("\n")


def write_json(path: Path, value: object) -> None:
    path.write_text(json.dumps(value, ensure_ascii=False, indent=1) + "\n", encoding="utf-8")


def write_set(name: str, matrices: Mapping[str, np.ndarray], truth: Mapping[str, str],
              meta: Mapping[str, object], directory: Path = DATA) -> None:
    if set(matrices) != set(truth):
        raise ValueError("every matrix needs its truth and every truth its matrix")
    for key, matrix in matrices.items():
        if matrix.dtype != np.float32 or matrix.ndim != 2:
            raise ValueError(f"{key}: expected a 2-D float32 matrix, got {matrix.dtype} {matrix.shape}")
    directory.mkdir(parents=True, exist_ok=True)
    np.savez_compressed(directory / f"{name}.npz", **matrices)
    write_json(directory / f"{name}_truth.json", dict(truth))
    write_json(directory / f"{name}_meta.json", dict(meta))


def load_set(name: str, directory: Path = DATA):
    """Returns (matrices, labels, truth, keywords, meta) of one shipped set."""
    meta = json.loads((directory / f"{name}_meta.json").read_text(encoding="utf-8"))
    truth = json.loads((directory / f"{name}_truth.json").read_text(encoding="utf-8"))
    keywords = json.loads((directory / meta["keywords"]).read_text(encoding="utf-8"))
    labels = read_labels(directory / meta["labels"])
    with np.load(directory / f"{name}.npz") as archive:
        matrices = {key: archive[key] for key in truth}
    return matrices, labels, truth, keywords, meta


def best_path(matrix: np.ndarray, blank: int) -> list[int]:
    """Greedy CTC decoding: the best column of each row, runs merged, blanks dropped."""
    best = matrix.argmax(axis=1)
    keep = np.ones(best.shape, dtype=bool)
    keep[1:] = best[1:] != best[:-1]
    return [int(k) for k in best[keep] if k != blank]


def contains(tokens: Sequence[str], part: Sequence[str]) -> bool:
    n = len(part)
    return any(list(tokens[i:i + n]) == list(part) for i in range(len(tokens) - n + 1))


def edit_distance(a: Sequence[str], b: Sequence[str]) -> int:
    row = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        diagonal, row[0] = row[0], i
        for j, y in enumerate(b, 1):
            diagonal, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, diagonal + (x != y))
    return row[-1]


def mean_run_length(matrix: np.ndarray) -> float:
    """Mean number of consecutive rows that share their best column."""
    best = matrix.argmax(axis=1)
    runs = 1 + int(np.count_nonzero(best[1:] != best[:-1]))
    return len(best) / runs


def summarise(name: str, directory: Path = DATA) -> dict[str, float]:
    """Figures about a written set: its size, and how well greedy decoding reads it.

    The token error rate compares the greedy tokens with the truth's reference
    tokens (the text's characters for OCR, the truth's phoneme spelling for
    speech); keyword recall counts the (array, keyword) pairs where a keyword
    of the truth is found by a plain substring search in the greedy output
    with any of its spellings, and false hits the pairs where an absent one is.
    """
    matrices, labels, truth, keywords, meta = load_set(name, directory)
    blank = int(meta["blank_index"])
    references = meta.get("reference_tokens")
    errors = reference_length = exact = 0
    present = found = absent = false_hits = 0
    # A word-boundary token is no part of any spelling: left out on both sides.
    skip = meta.get("word_boundary")
    for key, matrix in matrices.items():
        tokens = [labels[k] for k in best_path(matrix, blank) if labels[k] != skip]
        reference = [t for t in (references[key] if references else truth[key]) if t != skip]
        errors += edit_distance(tokens, reference)
        reference_length += len(reference)
        exact += tokens == reference
        for keyword, spellings in keywords.items():
            hit = any(contains(tokens, spelling) for spelling in spellings)
            if keyword_in(truth[key], keyword):
                present += 1
                found += hit
            else:
                absent += 1
                false_hits += hit
    rows = sum(m.shape[0] for m in matrices.values())
    return {
        "matrices": len(matrices),
        "rows": rows,
        "columns": len(labels),
        "bytes_on_disk": (directory / f"{name}.npz").stat().st_size,
        "greedy_exact": exact / len(matrices),
        "greedy_token_error_rate": errors / reference_length,
        "greedy_keyword_recall": found / present if present else float("nan"),
        "keyword_pairs_present": present,
        "greedy_false_hits": false_hits,
        "keyword_pairs_absent": absent,
        "mean_run_length": float(np.mean([mean_run_length(m) for m in matrices.values()])),
    }


def keyword_in(text: str, keyword: str) -> bool:
    """Whether a keyword occurs in a truth text, also inside a longer word."""
    return keyword in text


def print_summary(name: str, directory: Path = DATA) -> None:
    figures = summarise(name, directory)
    print(f"{name}: " + ", ".join(
        f"{k} {v:.3f}" if isinstance(v, float) else f"{k} {v}" for k, v in figures.items()))
