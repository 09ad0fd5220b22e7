"""Benchmark of the index (``ostrel_spot.Index``) on the shipped test part.

Sections (each prints its figures; ``--only NAME`` runs one):

* ``size``: stored bytes of each test set against its float32 matrices, and
  for OCR against the UTF-8 text of each line's best reading;
* ``agreement``: ``spot()`` on the full matrices against a search of the
  index of the same set, at the defaults: the shipped keywords file (its
  keywords spotted together) and every word of the truth texts (each alone),
  as (input, keyword) pairs found or not, and the confidence of the pairs
  both find; every difference is listed;
* ``boolean``: the calibration (ECE) of two-keyword AND and OR queries
  over pages;
* ``latency``: one word, a Boolean and a wildcard query over indexes made by
  repeating the OCR test part under new names (100,000 lines, and with
  ``--million`` 1,000,000 lines in 2 shards on a 2-worker Dask cluster) and
  the speech test part (100 hours);
* ``indexing``: lines a second from ``.npz`` files, one process;
* ``dask``: 2 workers against 1, indexing and a batch of 100 queries.

Timings are min / median / max of ``--repeat`` runs and never fail the
benchmark; the results are checked (each repeated index must give each
copy's results, Dask the one-process results).

    python bench/bench_index.py                  # everything but the million lines
    python bench/bench_index.py --only agreement
    python bench/bench_index.py --million
"""

from __future__ import annotations

import argparse
import json
import shutil
import statistics
import sys
import tempfile
import time
from dataclasses import replace
from pathlib import Path

import numpy as np

from ostrel_spot import Index, Keyword, Spotter, _native, read_keywords, read_labels
from ostrel_spot.frontend import ModelProfile
from ostrel_spot.index.index import write_files
from ostrel_spot.index.ingest import FileContent, read_file

ROOT = Path(__file__).resolve().parent.parent
DATA = ROOT / "examples" / "data"
KEYWORDS = ROOT / "examples" / "keywords"
OCR_SETS = ["ocr_test", "ocr_test_hard"]
SPEECH_SETS = ["speech_test", "speech_test_noisy", "speech_test_fast"]


def meta_of(name: str) -> dict:
    return json.loads((DATA / f"{name}_meta.json").read_text(encoding="utf-8"))


def model_of(name: str) -> ModelProfile:
    meta = meta_of(name)
    labels = read_labels(DATA / meta["labels"])
    frame = meta.get("frame_seconds", meta.get("frame_pixels"))
    return ModelProfile(meta["model"], tuple(labels), meta["blank_index"], meta.get("word_boundary"), frame)


def matrices_of(name: str) -> dict[str, np.ndarray]:
    meta = meta_of(name)
    with np.load(DATA / f"{name}.npz") as archive:
        found = {n: archive[n] for n in archive.files}
    if meta["values"] != "probabilities":
        found = {n: np.exp(m).astype(np.float32) for n, m in found.items()}
    return found


def timed(function, repeat: int) -> tuple[list[float], object]:
    times, result = [], None
    for _ in range(repeat):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return times, result


def spread(times: list[float], unit: float = 1000.0) -> str:
    return f"{min(times) * unit:.0f} / {statistics.median(times) * unit:.0f} / {max(times) * unit:.0f}"


def build(folder: Path, name: str) -> Index:
    index = Index(folder / name, model_of(name))
    index.add([str(DATA / f"{name}.npz")])
    return index


def truth_words(name: str) -> list[Keyword]:
    """The words of a set's truth texts: OCR's spelled from their text,
    speech's as the phoneme spellings of the set's reference readings."""
    meta = meta_of(name)
    truth = json.loads((DATA / f"{name}_truth.json").read_text(encoding="utf-8"))
    labels = set(read_labels(DATA / meta["labels"]))
    found: dict[str, Keyword] = {}
    if "reference_tokens" not in meta:
        for text in truth.values():
            for word in text.split():
                word = word.strip(".,:;!?()\"'")
                if len(word) >= 3 and all(c in labels for c in word):
                    found.setdefault(word, Keyword(word))
        return list(found.values())
    for tokens in meta["reference_tokens"].values():
        word: list[str] = []
        for token in [*tokens, "<wb>"]:
            if token == "<wb>":
                if len(word) >= 3:
                    text = "".join(word)
                    found.setdefault(text, Keyword(text, (list(word),)))
                word = []
            else:
                word.append(token)
    return list(found.values())


# Boolean calibration.

def expected_calibration_error(pairs: list[tuple[float, bool]], bins: int = 10) -> float:
    """The mean over bins of equal width of |mean predicted - share true|, weighted by the bin's events."""
    total = 0.0
    for b in range(bins):
        inside = [(p, t) for p, t in pairs if b / bins <= p < (b + 1) / bins or (b == bins - 1 and p == 1.0)]
        if inside:
            total += len(inside) * abs(sum(p for p, _ in inside) / len(inside) - sum(t for _, t in inside) / len(inside))
    return total / len(pairs) if pairs else float("nan")


def section_boolean(folder: Path) -> None:
    """Two-keyword AND and OR queries over pages: for OCR, pages of 4
    consecutive test lines (one file each, searched --within file); for
    speech, each command (an input, --within page). Every pair of the
    shipped test keywords, every page; a page's query holds where its truth
    texts hold the keywords."""
    print("== Boolean calibration (test part, two-keyword queries, every page)")
    folder.mkdir(parents=True)
    for kind, names in (("ocr", OCR_SETS), ("speech", SPEECH_SETS)):
        keywords = read_keywords(KEYWORDS / f"{kind}_test.txt")
        events: dict[str, list[tuple[float, bool]]] = {"AND": [], "OR": []}
        for name in names:
            truth = json.loads((DATA / f"{name}_truth.json").read_text(encoding="utf-8"))
            matrices = matrices_of(name)
            index = Index(folder / name, model_of(name))
            pages: dict[str, list[str]] = {}
            if kind == "ocr":
                order = list(matrices)
                files = []
                for start in range(0, len(order), 4):
                    path = folder / f"{name}-page{start // 4:02d}.npz"
                    np.savez(path, **{n: matrices[n] for n in order[start:start + 4]})
                    files.append(str(path))
                    pages[str(path)] = order[start:start + 4]
                index.add(files)
                within = "file"
            else:
                index.add([str(DATA / f"{name}.npz")])
                pages = {f"{DATA / name}.npz:{n}": [n] for n in matrices}
                within = "page"
            for i, a in enumerate(keywords):
                for b in keywords[i + 1:]:
                    for operator in ("AND", "OR"):
                        query = f'"{a.text}" {operator} "{b.text}"'
                        results = index.search(query, top=None, min_confidence=0.0, within=within, keywords=keywords)
                        chance = {r.name: r.confidence for r in results}
                        for page, lines in pages.items():
                            has_a = any(a.text in truth[n] for n in lines)
                            has_b = any(b.text in truth[n] for n in lines)
                            holds = (has_a and has_b) if operator == "AND" else (has_a or has_b)
                            events[operator].append((chance.get(page, 0.0), holds))
        for operator, pairs in events.items():
            said = [(p, t) for p, t in pairs if p >= 0.02]
            print(f"  {kind:6} {operator:3}: ECE {expected_calibration_error(pairs):.4f} over {len(pairs)} "
                  f"(page, query) events, {sum(t for _, t in pairs)} true; over the {len(said)} with "
                  f"probability >= 0.02: ECE {expected_calibration_error(said):.4f}, "
                  f"{sum(t for _, t in said)} true")


# Size.

def best_reading_bytes(matrix: np.ndarray, labels: list[str], blank: int) -> int:
    best = matrix.argmax(axis=1)
    keep = np.ones(best.size, dtype=bool)
    keep[1:] = best[1:] != best[:-1]
    return len("".join(labels[c] for c in best[keep] if c != blank).encode("utf-8"))


def section_size(folder: Path) -> None:
    print("== size (test part)")
    for name in OCR_SETS + SPEECH_SETS:
        index = build(folder, name)
        matrices = matrices_of(name)
        raw = sum(m.nbytes for m in matrices.values())
        stored = index.shard(0).stored_bytes()
        # The write-ahead log holds what is not yet checkpointed into the file.
        whole = sum(Path(p).stat().st_size + (Path(p + "-wal").stat().st_size if Path(p + "-wal").exists() else 0)
                    for p in index.shard_paths)
        line = (f"{name:18} float32 {raw / 1e6:5.1f} MB  outputs {stored / 1e3:6.1f} KB (1/{raw / stored:,.0f}), "
                f"index file {whole / 1e3:6.1f} KB (1/{raw / whole:,.0f})")
        if name.startswith("ocr"):
            meta = meta_of(name)
            labels = read_labels(DATA / meta["labels"])
            text = sum(best_reading_bytes(m, labels, meta["blank_index"]) for m in matrices.values())
            line += f"  {stored / len(matrices):.0f} B a line, {stored / text:.1f}x its best reading's text"
        else:
            seconds = sum(m.shape[0] for m in matrices.values()) * meta_of(name)["frame_seconds"]
            line += f"  {stored / seconds:.0f} B a second"
        print(line)


# Agreement.

def _pairs(results: dict[str, list], keyword: str) -> dict[str, float]:
    best: dict[str, float] = {}
    for name, found in results.items():
        for d in found:
            if d.keyword == keyword:
                best[name] = max(best.get(name, 0.0), d.confidence)
    return best


def section_agreement(folder: Path) -> None:
    print("== agreement with spot() on the full matrices (test part, defaults)")
    totals = {"pairs": 0, "same": 0, "both": 0, "close": 0}
    for name in OCR_SETS + SPEECH_SETS:
        index = build(folder, name)
        model = model_of(name)
        matrices = matrices_of(name)
        prefix = str(DATA / f"{name}.npz") + ":"
        keywords_file = KEYWORDS / ("ocr_test.txt" if name.startswith("ocr") else "speech_test.txt")
        shipped = read_keywords(keywords_file)
        lists = [("keywords file", shipped, True)] + [("truth word", [k], False) for k in truth_words(name)]
        counts = {"pairs": 0, "same": 0, "both": 0, "close": 0}
        differences = []
        for what, keywords, together in lists:
            try:
                spotter = Spotter(model.labels, model.blank, keywords, frame_seconds=model.frame_seconds)
            except Exception:
                continue  # a word the labels cannot spell
            full = {n: spotter.spot(m) for n, m in matrices.items()}
            for keyword in spotter.keywords:
                expected = _pairs(full, keyword.text)
                if together:
                    # The keywords spotted together, as ostrel-spot --keywords does: rivals share probability.
                    searched = _together(index, spotter, matrices)
                    found = _pairs(searched, keyword.text)
                else:
                    results = index.search(f'"{keyword.text}"', top=None, keywords=keywords)
                    found = {}
                    for r in results:
                        short = r.name[len(prefix):]
                        found[short] = max(found.get(short, 0.0), r.confidence)
                for input_name in matrices:
                    counts["pairs"] += 1
                    a, b = expected.get(input_name), found.get(input_name)
                    if (a is None) == (b is None):
                        counts["same"] += 1
                    else:
                        differences.append((what, input_name, keyword.text, a, b))
                    if a is not None and b is not None:
                        counts["both"] += 1
                        if abs(a - b) <= 0.02:
                            counts["close"] += 1
                        else:
                            differences.append((what, input_name, keyword.text, a, b))
        print(f"{name:18} pairs {counts['pairs']:6}  same found/not {counts['same'] / counts['pairs']:.4f}  "
              f"confidence within 0.02 {counts['close'] / max(counts['both'], 1):.4f} of {counts['both']}")
        for what, input_name, keyword, a, b in differences:
            show = lambda c: "-" if c is None else f"{c:.3f}"  # noqa: E731
            print(f"   differs: {what:13} {input_name:24} {keyword:14} full {show(a)}  index {show(b)}")
        for key in totals:
            totals[key] += counts[key]
    print(f"all test sets: same found/not {totals['same'] / totals['pairs']:.4f} of {totals['pairs']} pairs, "
          f"confidence within 0.02 {totals['close'] / max(totals['both'], 1):.4f} of {totals['both']}")


def _together(index: Index, spotter: Spotter, matrices: dict[str, np.ndarray]) -> dict[str, list]:
    """The index's stored outputs searched for all of a spotter's keywords at once."""
    from ostrel_spot.index.compact_search import CompactSearch
    from ostrel_spot.index.search import _batch

    shard = index.shard(0)
    segments = shard.segments_of_sources([s.id for s in shard.sources()])
    sources = shard.sources_by_id(s.source for s in segments)
    batch = _batch(segments, len(spotter.vocabulary))
    found = CompactSearch(spotter, index.model_settings.quantiser).spot_batch(
        batch, [sources[s.source].name for s in segments])
    return {sources[s.source].name.rsplit(":", 1)[1]: f for s, f in zip(segments, found)}


# Latency.

def repeated(folder: Path, name: str, copies: int, shards: int = 1) -> Index:
    """An index of ``copies`` copies of a set, each under new names."""
    model = model_of(name)
    path = folder / f"{name}-x{copies}"
    index = Index(path, model, shards=shards)
    content = read_file(str(DATA / f"{name}.npz"), model, "auto", index.model_settings.quantiser)
    from ostrel_spot.index.index import shard_of

    pending: dict[int, list[FileContent]] = {}
    for copy in range(copies):
        file_name = f"copy{copy:06d}.npz"
        sources = [replace(s, name=s.name.replace(str(DATA / f"{name}.npz"), file_name)) for s in content.sources]
        number = shard_of(file_name, shards)
        pending.setdefault(number, []).append(FileContent(file_name, 0, copy, f"{copy}", sources))
        if len(pending[number]) * len(sources) >= 4096:
            write_files(index.shard(number), pending.pop(number))
    for number, contents in pending.items():
        write_files(index.shard(number), contents)
    return index


def section_latency(folder: Path, repeat: int, million: bool) -> None:
    print("== latency (one core unless said; min / median / max ms)")
    lines = len(matrices_of("ocr_test"))
    copies = -(-100_000 // lines)
    index = repeated(folder, "ocr_test", copies)
    single = Index(folder / "single-ocr", model_of("ocr_test"))
    single.add([str(DATA / "ocr_test.npz")])
    queries = ["price", "credit", "supplier", "price AND unit", "credit NOT note", "pri*", "?nit"]
    print(f"ocr_test x{copies} = {copies * lines:,} lines")
    plain = []
    for query in queries:
        once = len(single.search(query, top=None))
        times, results = timed(lambda: index.search(query, top=None), repeat)
        assert len(results) == once * copies, (query, len(results), once)
        if " " not in query and "*" not in query and "?" not in query:
            plain.append(statistics.median(times))
        print(f"  {query:18} {len(results):7} results  {spread(times)} ms")
    times, _ = timed(lambda: index.search("price", top=20), repeat)
    print(f"  price, top 20      {spread(times)} ms")
    print(f"  plain words' median {statistics.median(plain) * 1000:.0f} ms")
    speech_rows = sum(m.shape[0] for m in matrices_of("speech_test").values())
    copies = -(-100 * 3600 * 50 // speech_rows)
    index = repeated(folder, "speech_test", copies)
    keywords = read_keywords(KEYWORDS / "speech_test.txt")
    print(f"speech_test x{copies} = {copies * speech_rows / 50 / 3600:.0f} hours")
    for query in ["oven", "oven AND NOT fan"]:
        times, results = timed(lambda: index.search(query, top=None, keywords=keywords), max(1, repeat // 3))
        print(f"  {query:18} {len(results):7} results  {spread(times)} ms")
    if million:
        section_million(folder, repeat)


def section_million(folder: Path, repeat: int) -> None:
    import distributed

    from ostrel_spot.index.distributed import search_with_dask

    lines = len(matrices_of("ocr_test"))
    copies = -(-1_000_000 // lines)
    index = repeated(folder, "ocr_test", copies, shards=2)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=":0") as cluster:
        with distributed.Client(cluster) as client:
            for query in ["price", "price AND unit"]:
                times, results = timed(lambda: search_with_dask(client, index, [query], top=None), repeat)
                print(f"  1,000,000 lines, 2 workers: {query:16} {len(results[0]):7} results  {spread(times)} ms")


# Indexing.

def section_indexing(folder: Path, repeat: int) -> None:
    print("== indexing from .npz (one process)")
    files = []
    for copy in range(8):
        path = folder / f"lines{copy}.npz"
        shutil.copy(DATA / "ocr_test.npz", path)
        files.append(str(path))
    lines = 8 * len(matrices_of("ocr_test"))
    rates = []
    for attempt in range(repeat):
        target = folder / f"rate{attempt}"
        start = time.perf_counter()
        Index(target, model_of("ocr_test")).add(files)
        rates.append(lines / (time.perf_counter() - start))
    reading = []
    for _ in range(repeat):
        start = time.perf_counter()
        for f in files:
            with np.load(f) as archive:
                for n in archive.files:
                    archive[n]
        reading.append(lines / (time.perf_counter() - start))
    print(f"  OCR lines a second, index: {min(rates):,.0f} / {statistics.median(rates):,.0f} / {max(rates):,.0f}; "
          f"numpy's reading of the .npz alone: {statistics.median(reading):,.0f}")


# Dask.

def section_dask(folder: Path, repeat: int) -> None:
    import distributed

    from ostrel_spot.index.distributed import add_with_dask, search_with_dask

    print("== Dask: 2 workers against 1 (ratio of medians)")
    files = []
    for copy in range(24):
        path = folder / f"dask{copy:02d}.npz"
        shutil.copy(DATA / "ocr_test.npz", path)
        files.append(str(path))
    queries = [k.text for k in read_keywords(KEYWORDS / "ocr_test.txt")] * 6
    queries = queries[:100]
    medians = {}
    reference = None
    for workers in (1, 2):
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, dashboard_address=":0") as cluster:
            with distributed.Client(cluster) as client:
                adds, searches = [], []
                for attempt in range(repeat):
                    index = Index(folder / f"dask-{workers}-{attempt}", model_of("ocr_test"), shards=2)
                    start = time.perf_counter()
                    add_with_dask(client, index, files)
                    adds.append(time.perf_counter() - start)
                    start = time.perf_counter()
                    results = search_with_dask(client, index, queries, top=None)
                    searches.append(time.perf_counter() - start)
                    if reference is None:
                        reference = [[(r.name, r.confidence) for r in found] for found in results]
                    assert [[(r.name, r.confidence) for r in found] for found in results] == reference
                medians[workers] = (statistics.median(adds), statistics.median(searches))
                print(f"  {workers} worker(s): indexing {spread(adds, 1)} s, 100 queries {spread(searches, 1)} s")
    print(f"  speed-up: indexing {medians[1][0] / medians[2][0]:.2f}x, queries {medians[1][1] / medians[2][1]:.2f}x")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", choices=["size", "agreement", "boolean", "latency", "indexing", "dask"])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--million", action="store_true", help="also 1,000,000 lines on 2 Dask workers")
    args = parser.parse_args()
    print(f"vector path: {_native.vector_path()}; python {sys.version.split()[0]}")
    with tempfile.TemporaryDirectory() as scratch:
        folder = Path(scratch)
        if args.only in (None, "size"):
            section_size(folder / "size")
        if args.only in (None, "agreement"):
            section_agreement(folder / "agreement")
        if args.only in (None, "boolean"):
            section_boolean(folder / "boolean")
        if args.only in (None, "latency"):
            section_latency(folder / "latency", args.repeat, args.million)
        if args.only in (None, "indexing"):
            (folder / "indexing").mkdir()
            section_indexing(folder / "indexing", args.repeat)
        if args.only in (None, "dask"):
            (folder / "dask").mkdir()
            section_dask(folder / "dask", max(1, args.repeat // 2))


if __name__ == "__main__":
    main()
