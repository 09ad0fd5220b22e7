"""Small model outputs with known content, for the ostrel_spot tests.

A matrix is written as its rows' leading labels: "__the__" is seven rows,
blank, blank, t, h, e, blank, blank. Each row gives its label ``peak`` and
spreads the rest evenly over the other columns, so every row is a
distribution and every label is possible everywhere.
"""

from __future__ import annotations

import numpy as np

LABELS = ["_", " "] + [chr(c) for c in range(ord("a"), ord("z") + 1)]


def planted(rows, labels=LABELS, peak=0.9, peaks=None):
    """A float32 probability matrix whose row i leads with label ``rows[i]``.

    ``peaks`` maps row indices to another peak for those rows.
    """
    column = {label: k for k, label in enumerate(labels)}
    probs = np.full((len(rows), len(labels)), 0.0)
    for i, label in enumerate(rows):
        p = (peaks or {}).get(i, peak)
        probs[i] = (1.0 - p) / (len(labels) - 1)
        probs[i, column[label]] = p
    return probs.astype(np.float32)
