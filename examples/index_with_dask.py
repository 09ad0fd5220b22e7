"""Build and search an index shard by shard on a Dask cluster.

Each shard of the index is one SQLite file, written by one task; a search
runs each shard as a task and merges the rankings, which gives the results
of one process. The workers need the index folder at the same path (a shared
disk, or each its own shards; see docs/index.md).

    pip install '.[dask]'
    python examples/index_with_dask.py                       # a local cluster of 2 workers
    python examples/index_with_dask.py tcp://scheduler:8786  # a real cluster
"""

from __future__ import annotations

import sys
import tempfile
from pathlib import Path

from distributed import Client, LocalCluster

from ostrel_spot import Index, read_keywords, read_labels
from ostrel_spot.frontend import ModelProfile
from ostrel_spot.index.distributed import add_with_dask, search_with_dask

DATA = Path(__file__).resolve().parent / "data"


def main(scheduler: str | None) -> None:
    labels = read_labels(DATA / "ocr_labels.txt")
    model = ModelProfile("PP-OCRv4", tuple(labels), 0, frame_seconds=8)
    files = [str(DATA / "ocr_test.npz"), str(DATA / "ocr_test_hard.npz")]
    words = [k.text for k in read_keywords(DATA.parent / "keywords" / "ocr_test.txt")]
    with tempfile.TemporaryDirectory() as folder:
        index = Index(Path(folder) / "index", model, shards=2)
        cluster = None if scheduler else LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=":0")
        with Client(scheduler or cluster) as client:
            added = add_with_dask(client, index, files)
            found = search_with_dask(client, index, words + ["price AND unit"], top=3)
        if cluster is not None:
            cluster.close()
        print(f"indexed {len(added.added)} files, {len(index.sources())} inputs, in {len(index.shard_paths)} shards")
        for query, results in zip(words + ["price AND unit"], found):
            shown = ", ".join(f"{r.name.rsplit(':', 1)[-1]} {r.confidence:.2f}" for r in results)
            print(f"{query:15} {shown}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else None)
