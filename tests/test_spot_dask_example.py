import importlib.util
import json
import pathlib

from dask import distributed

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"


def _example():
    spec = importlib.util.spec_from_file_location("spot_with_dask", EXAMPLES / "spot_with_dask.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_the_dask_example_gives_the_serial_results():
    from ostrel_spot import Spotter

    example = _example()
    labels = json.loads((EXAMPLES / "sample_alphabet.json").read_text(encoding="utf-8"))
    spotter = Spotter(labels, "_", ["ostrel", "kitchen", "light", "turn on"], min_confidence=0.5)
    matrices = example.sample_matrices(6)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            results = example.spot_with_dask(client, spotter, matrices)
    serial = example.spot_serially(spotter, matrices)
    assert results == serial
    assert all(sorted(d.keyword for d in found) == ["kitchen", "light", "ostrel", "turn on"] for found in serial.values())
