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

    <set>_positions.json   array name -> {"rows": the matrix's rows, "characters":
                       the rows of each character of its truth text, [first
                       row, row after the last]}: from the rendering for OCR,
                       from the greedy reading aligned to the sentence's
                       dictionary spelling for speech (each character of a word
                       gets the word's rows). With the truth it lets
                       `ostrel-spot evaluate --positions` locate any keyword.

Used by make_ocr_data.py and make_speech_data.py, which also print a few
figures about each set they write (see summarise).
"""

from __future__ import annotations

import json
from collections.abc import Mapping, Sequence
from pathlib import Path

import numpy as np

KEYWORDS = Path(__file__).resolve().parent / "keywords"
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


_SPECIAL = set('=|@"#\\ ')


def _literal(text: str) -> str:
    """A keyword or label as the keywords file reads it: a backslash before
    each character that file gives a meaning, spaces inside a keyword aside."""
    return "".join("\\" + c if c in _SPECIAL and c != " " else c for c in text)


def write_keywords_text(json_name: str, path: Path, header: str, directory: Path = DATA) -> None:
    """The spellings of ``<json_name>`` as an ``ostrel-spot --keywords`` file:
    one keyword a line, its spellings' labels separated by spaces."""
    spellings = json.loads((directory / json_name).read_text(encoding="utf-8"))
    lines = [f"# {line}".rstrip() for line in header.strip().splitlines()]
    for keyword, options in spellings.items():
        if options == [list(keyword)]:  # spelled from its own text, a label a character
            lines.append(_literal(keyword))
            continue
        if any(" " in label or label == "" for spelling in options for label in spelling):
            raise ValueError(f"{keyword!r}: a label with a space cannot be written in this form")
        lines.append(f"{_literal(keyword)} = " + " | ".join(" ".join(_literal(t) for t in s) for s in options))
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")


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


def flatten_tail(probs: np.ndarray, keep: int, always: tuple[int, ...]) -> np.ndarray:
    """Keeps each row's `keep` largest values and the `always` columns; sets the rest
    of the row to their mean, so the row's sum and its top `keep` stay as they were."""
    rows = np.arange(probs.shape[0])[:, None]
    kept = np.zeros(probs.shape, dtype=bool)
    kept[rows, np.argpartition(-probs, keep - 1, axis=1)[:, :keep]] = True
    kept[:, list(always)] = True
    p = probs.astype(np.float64)
    rest = np.where(kept, 0.0, p)
    mean = rest.sum(axis=1, keepdims=True) / (~kept).sum(axis=1, keepdims=True)
    return np.where(kept, p, mean).astype(np.float32)


def greedy_runs(matrix: np.ndarray, blank: int) -> list[tuple[int, int, int]]:
    """(column, first row, row after the last) of each run the blank does not lead."""
    best = matrix.argmax(axis=1)
    starts = np.concatenate(([0], np.flatnonzero(best[1:] != best[:-1]) + 1))
    stops = np.concatenate((starts[1:], [len(best)]))
    return [(int(best[a]), int(a), int(b)) for a, b in zip(starts, stops) if best[a] != blank]


def edit_pairs(reference: Sequence[str], hypothesis: Sequence[str]) -> list[tuple[int | None, int | None]]:
    """A minimum-edit alignment: (reference index, hypothesis index) pairs, None for a gap."""
    n, m = len(reference), len(hypothesis)
    cost = np.zeros((n + 1, m + 1), dtype=np.int64)
    cost[:, 0] = np.arange(n + 1)
    cost[0, :] = np.arange(m + 1)
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            cost[i, j] = min(cost[i - 1, j] + 1, cost[i, j - 1] + 1,
                             cost[i - 1, j - 1] + (reference[i - 1] != hypothesis[j - 1]))
    pairs: list[tuple[int | None, int | None]] = []
    i, j = n, m
    while i > 0 or j > 0:
        if i > 0 and j > 0 and cost[i, j] == cost[i - 1, j - 1] + (reference[i - 1] != hypothesis[j - 1]):
            i, j = i - 1, j - 1
            pairs.append((i, j))
        elif j > 0 and cost[i, j] == cost[i, j - 1] + 1:
            j -= 1
            pairs.append((None, j))
        else:
            i -= 1
            pairs.append((i, None))
    pairs.reverse()
    return pairs


def word_rows(matrix: np.ndarray, labels: Sequence[str], blank: int, reference: Sequence[str],
              boundary: str) -> list[tuple[int, int]]:
    """Where each word of a spoken sentence lies: the rows of the greedy tokens that
    a minimum-edit alignment pairs with the word's dictionary spelling. A word no
    token is paired with gets the rows between its neighbours."""
    words: list[list[str]] = [[]]
    for token in reference:
        if token == boundary:
            words.append([])
        else:
            words[-1].append(token)
    word_of = [w for w, word in enumerate(words) for _ in word]
    runs = [run for run in greedy_runs(matrix, blank) if labels[run[0]] != boundary]
    spans: list[list[int]] = [[] for _ in words]
    for r, h in edit_pairs([t for word in words for t in word], [labels[c] for c, _, _ in runs]):
        if r is not None and h is not None:
            spans[word_of[r]] += [runs[h][1], runs[h][2]]
    rows: list[tuple[int, int] | None] = [(min(s), max(s)) if s else None for s in spans]
    for w, found in enumerate(rows):
        if found is None:
            before = next((rows[v][1] for v in range(w - 1, -1, -1) if rows[v] is not None), 0)
            after = next((rows[v][0] for v in range(w + 1, len(rows)) if rows[v] is not None), len(matrix))
            rows[w] = (before, max(before, after))
    return [row for row in rows if row is not None]


def character_rows(text: str, word_spans: Sequence[tuple[int, int]]) -> list[tuple[int, int]]:
    """Each character's rows from its word's: a space gets the rows between the words."""
    words = text.split(" ")
    if len(words) != len(word_spans):
        raise ValueError(f"{len(words)} words but {len(word_spans)} spans")
    rows: list[tuple[int, int]] = []
    for w, (word, span) in enumerate(zip(words, word_spans)):
        if w:
            rows.append((word_spans[w - 1][1], max(word_spans[w - 1][1], span[0])))
        rows += [span] * len(word)
    return rows


def write_positions(name: str, positions: Mapping[str, Sequence[tuple[int, int]]], rows: Mapping[str, int],
                    directory: Path = DATA) -> None:
    # One line per input: the pairs would take a line each otherwise.
    lines = [f" {json.dumps(k, ensure_ascii=False)}: "
             + json.dumps({"rows": rows[k], "characters": [list(p) for p in v]}, separators=(",", ":"))
             for k, v in positions.items()]
    (directory / f"{name}_positions.json").write_text("{\n" + ",\n".join(lines) + "\n}\n", encoding="utf-8")


def write_word_rows(name: str, directory: Path = DATA) -> None:
    """The positions of a speech set's characters, from its words' rows."""
    matrices, labels, truth, _, meta = load_set(name, directory)
    positions = {}
    for key, matrix in matrices.items():
        spans = word_rows(matrix, labels, int(meta["blank_index"]), meta["reference_tokens"][key],
                          meta["word_boundary"])
        positions[key] = character_rows(truth[key], spans)
    write_positions(name, positions, {key: len(m) for key, m in matrices.items()}, directory)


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
