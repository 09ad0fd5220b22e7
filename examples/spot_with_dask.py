"""Spot keywords in many matrices at once with Dask's distributed scheduler.

A Spotter pickles as its settings and rebuilds its decoder where it lands, so
it goes to the workers once (scattered) and each task is one `Spotter.spot`
call. The results are the same as a loop over the matrices in this process.

    pip install .[dask]
    python examples/spot_with_dask.py                   # a local cluster of 2 workers
    python examples/spot_with_dask.py --scheduler tcp://host:8786

With no input of your own, the matrices are shifted copies of the shipped
sample (see make_sample.py), each with its own noise.
"""

from __future__ import annotations

import argparse
import json
from collections.abc import Mapping
from pathlib import Path

import numpy as np
from dask.distributed import Client, LocalCluster

from ostrel_spot import Detection, Spotter

HERE = Path(__file__).resolve().parent


def spot_with_dask(client: Client, spotter: Spotter, matrices: Mapping[str, np.ndarray]) -> dict[str, list[Detection]]:
    """The detections of every matrix, each one spotted by a Dask task."""
    [remote] = client.scatter([spotter], broadcast=True)
    names = list(matrices)
    futures = client.map(Spotter.spot, [remote] * len(names), [matrices[n] for n in names], names, pure=False)
    return dict(zip(names, client.gather(futures)))


def spot_serially(spotter: Spotter, matrices: Mapping[str, np.ndarray]) -> dict[str, list[Detection]]:
    """The same, in this process."""
    return {name: spotter.spot(matrix, name) for name, matrix in matrices.items()}


def sample_matrices(count: int, seed: int = 7) -> dict[str, np.ndarray]:
    """Copies of the shipped sample, rolled in time and with fresh noise on every row."""
    base = np.load(HERE / "sample_probs.npy")
    rng = np.random.default_rng(seed)
    matrices = {}
    for i in range(count):
        noisy = np.roll(base, int(rng.integers(0, 40)), axis=0) + rng.uniform(0, 0.005, base.shape)
        matrices[f"sample-{i}"] = (noisy / noisy.sum(axis=1, keepdims=True)).astype(np.float32)
    return matrices


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scheduler", help="address of a running scheduler (default: start a local cluster)")
    parser.add_argument("--count", type=int, default=8, help="how many sample matrices (default: 8)")
    args = parser.parse_args()

    labels = json.loads((HERE / "sample_alphabet.json").read_text(encoding="utf-8"))
    spotter = Spotter(labels, "_", ["ostrel", "kitchen", "light", "turn on"], min_confidence=0.5)
    matrices = sample_matrices(args.count)

    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None))
    with client:
        results = spot_with_dask(client, spotter, matrices)
    assert results == spot_serially(spotter, matrices), "the Dask run differs from the serial run"
    for name, detections in results.items():
        found = ", ".join(f"{d.keyword} (rows {d.start_row}-{d.end_row}, {d.confidence:.2f})" for d in detections)
        print(f"{name}: {found or 'nothing'}")


if __name__ == "__main__":
    main()
