"""Building and searching an index shard by shard on a Dask cluster.

Each file belongs to one shard (by its name), so each shard is written by
one task, and no two tasks write the same SQLite file; a search runs each
shard (and a share of the queries) as a task and merges the rankings, which
gives the results of one process. Workers need the index folder at the same
path: a disk they share, or each its own shards (see docs/index.md).
"""

from __future__ import annotations

import os
from collections import defaultdict
from collections.abc import Iterable, Sequence
from typing import Any

from ..probabilities import InputKind
from .index import AddSummary, Index, ranked, search_settings, shard_of
from .results import SearchResult
from .search import DEFAULT_TOP, SearchSettings


def _add_files(path: str, files: list[str], input: InputKind) -> AddSummary:
    with Index(path) as index:
        return index.add(files, input=input)


def _search_queries(path: str, number: int, queries: list[str], settings: SearchSettings) -> list[list[SearchResult]]:
    with Index(path) as index:
        return [index.search_shard(number, query, settings) for query in queries]


def add_with_dask(client: Any, index: Index, files: Iterable[str | os.PathLike[str]], *,
                  input: InputKind = "auto") -> AddSummary:
    """``index.add(files)``, one Dask task per shard (the index must exist)."""
    by_shard: dict[int, list[str]] = defaultdict(list)
    count = len(index.shard_paths)
    for name in dict.fromkeys(os.fspath(f) for f in files):
        by_shard[shard_of(name, count)].append(name)
    futures = [client.submit(_add_files, index.path, names, input, pure=False) for names in by_shard.values()]
    summary = AddSummary([], [], [])
    for part in client.gather(futures):
        summary.added.extend(part.added)
        summary.replaced.extend(part.replaced)
        summary.unchanged.extend(part.unchanged)
    return summary


def search_with_dask(client: Any, index: Index, queries: Sequence[str], *, top: int | None = DEFAULT_TOP,
                     min_confidence: float | None = None, within: str | float = "page", keywords: Iterable[Any] = (),
                     whole_word: bool = False, ignore_case: bool | None = None, ignore_accents: bool = False,
                     tasks_per_shard: int | None = None) -> list[list[SearchResult]]:
    """``[index.search(q) for q in queries]``, each shard's share of the
    queries a Dask task (by default as many shares as the cluster has
    worker threads, spread over the shards)."""
    settings = search_settings(min_confidence, within, keywords, whole_word, ignore_case, ignore_accents)
    shards = len(index.shard_paths)
    if tasks_per_shard is None:
        threads = sum(client.nthreads().values()) or 1
        tasks_per_shard = max(1, -(-threads // shards))
    shares = [list(range(i, len(queries), tasks_per_shard)) for i in range(tasks_per_shard)]
    shares = [share for share in shares if share]
    futures = {(number, tuple(share)): client.submit(_search_queries, index.path, number,
                                                     [queries[i] for i in share], settings, pure=False)
               for number in range(shards) for share in shares}
    merged: list[list[SearchResult]] = [[] for _ in queries]
    for (_, share), future in futures.items():
        for i, results in zip(share, future.result()):
            merged[i] += results
    return [ranked(results, top) for results in merged]
