import numpy as np
import pytest

from ostrel_spot import Index
from ostrel_spot.frontend import ModelProfile

from spot_planting import LABELS, planted

# In the 32-bit x86 environment only Debian's packages are at hand, Dask not among them.
distributed = pytest.importorskip("distributed")


def test_dask_builds_and_searches_shard_by_shard_as_one_process(tmp_path):
    from ostrel_spot.index.distributed import add_with_dask, search_with_dask

    files = []
    for n in range(12):
        path = tmp_path / f"f{n:02d}.npz"
        np.savez(path, a=planted("__light__" if n % 2 else "__oven_on__"), b=planted("__kitchen__light__on__"))
        files.append(str(path))
    model = ModelProfile("planted", tuple(LABELS), 0)
    one = Index(tmp_path / "one", model)
    one.add(files)
    sharded = Index(tmp_path / "sharded", model, shards=3)
    queries = ["light", "oven OR kitchen", "light AND NOT oven", "l*t"]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=":0") as cluster:
        with distributed.Client(cluster) as client:
            summary = add_with_dask(client, sharded, files)
            found = search_with_dask(client, sharded, queries, top=None)
    assert sorted(summary.added) == files
    assert [len(Index(tmp_path / "sharded").shard(n).files()) for n in range(3)] != [12, 0, 0]
    assert found == [one.search(q, top=None) for q in queries]
    assert found == [sharded.search(q, top=None) for q in queries]
    assert all(found)
