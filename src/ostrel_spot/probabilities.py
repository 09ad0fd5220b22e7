"""Model output as probabilities: checking a matrix and telling probabilities from log-probabilities.

What counts as "plainly probabilities", rows that are searched as they are
without a conversion or a warning, is decided natively by the tolerance
defined here (:data:`TOLERANCE`), which the spotter passes into its plan;
this module explains, converts or refuses whatever is not.
"""

from __future__ import annotations

import warnings
from typing import Literal

import numpy as np
import numpy.typing as npt

from . import _native
from .errors import SpotError, shown

InputKind = Literal["auto", "probs", "log-probs"]
INPUT_KINDS: tuple[InputKind, ...] = ("auto", "probs", "log-probs")

# A row of log-probabilities has a logsumexp of 0; allow for float32 and
# half-precision rounding of large vocabularies.
LOGSUMEXP_TOLERANCE = 0.05
# A row of probabilities sums to 1; beyond this the rows are not distributions.
ROW_SUM_TOLERANCE = 0.1
# An entry of a probability row may exceed 1 by float rounding, not by more.
ENTRY_TOLERANCE = 1e-6


def probability_tolerance() -> _native.ProbabilityTolerance:
    """The tolerances above as the native code takes them."""
    tolerance = _native.ProbabilityTolerance()
    tolerance.entry = ENTRY_TOLERANCE
    tolerance.row_sum = ROW_SUM_TOLERANCE
    return tolerance


TOLERANCE = probability_tolerance()


def to_probabilities(
    matrix: npt.ArrayLike, columns: int, kind: InputKind = "auto", name: str = "matrix"
) -> npt.NDArray[np.float32]:
    """A float32 probability matrix of shape (rows, columns) from model output.

    ``kind`` says what the entries are: ``"probs"``, ``"log-probs"`` (turned
    into probabilities once, with ``np.exp``), or ``"auto"``, which takes the
    matrix for log-probabilities when every entry is at most 0 and every row's
    logsumexp is close to 0. A float32 matrix of probabilities is returned as
    it is, never copied. Raises :class:`SpotError`, naming ``name``, for a
    matrix of the wrong shape, with non-finite entries, or whose rows are not
    distributions (logits, say).
    """
    return probabilities_and_kind(matrix, columns, kind, name)[0]


def probabilities_and_kind(
    matrix: npt.ArrayLike, columns: int, kind: InputKind = "auto", name: str = "matrix", *, warn: bool = True
) -> tuple[npt.NDArray[np.float32], InputKind, bool]:
    """:func:`to_probabilities`, what the matrix was taken for (``kind``, or
    for ``"auto"`` the kind it chose: ``"auto"`` again when the matrix has no
    rows to tell by), and whether its rows are probabilities that do not sum
    to 1, which it warns of unless ``warn`` is False."""
    if not isinstance(kind, str) or kind not in INPUT_KINDS:
        raise SpotError(f"unknown input kind {shown(kind)} (choose from {', '.join(INPUT_KINDS)})")
    try:
        array = np.asarray(matrix)
    except (ValueError, TypeError):  # rows of different lengths, or what NumPy makes no array of
        raise SpotError(f"{name}: not a matrix (rows of different lengths, or entries that are not numbers)") from None
    if array.dtype.kind not in "fiu":
        raise SpotError(f"{name}: entries of type {array.dtype} are not numbers the spotter can read")
    if array.ndim != 2:
        raise SpotError(
            f"{name}: expected a 2-D matrix (one row per frame, one column per label), got shape {array.shape}"
        )
    rows, found = array.shape
    if found != columns:
        hint = "; its transpose would match (rows must be frames)" if rows == columns else ""
        raise SpotError(f"{name}: the matrix has {found} columns but there are {columns} labels{hint}")
    with np.errstate(over="ignore"):  # an entry beyond float32 becomes infinite, and is refused below
        array = np.asarray(array, dtype=np.float32)
    if rows == 0:
        return array, kind, False
    # One pass gives what the checks need. The largest and smallest entry are
    # counted from 0.0: enough to decide with, and exact where a message
    # shows them, but for the range of a matrix that is not model output,
    # which is looked up when it is refused.
    totals = _native.summarise(array, TOLERANCE)
    if totals.plain and kind != "log-probs":
        return array, "probs", False
    finite, high, low, worst, total = totals.finite, totals.max, totals.min, totals.worst_row, totals.worst_sum
    if not finite:
        low, high = float(array.min()), float(array.max())  # -inf is allowed in log-probabilities
        if np.isnan(low) or np.isnan(high) or high == np.inf:
            raise SpotError(f"{name}: the matrix holds NaN or infinite entries")

    if kind == "auto":
        kind = "log-probs" if high <= 0.0 else "probs"
    if kind == "log-probs":
        if high > 0.0:
            raise SpotError(f"{name}: log-probabilities must be at most 0, but the largest entry is {high:.3g}")
        # The one conversion; its row sums give each row's logsumexp. A row of
        # log-probabilities has an entry of at least -log(columns), so the
        # exponentials cannot all underflow.
        probs: npt.NDArray[np.float32] = np.exp(array)
        logs = _native.summarise(probs, TOLERANCE, log_distance=True)
        worst, total = logs.worst_row, logs.worst_sum
        with np.errstate(divide="ignore"):
            logsumexp = float(np.log(total))
        if not abs(logsumexp) <= LOGSUMEXP_TOLERANCE:
            raise SpotError(
                f"{name}: rows are not log-probabilities (row {worst} has logsumexp {logsumexp:.3g},"
                " not 0); apply log_softmax to logits first"
            )
        return probs, kind, False

    if low == -np.inf or low < 0.0 or high > 1.0 + ENTRY_TOLERANCE:
        low, high = float(array.min()), float(array.max())
        raise SpotError(
            f"{name}: entries run from {low:.3g} to {high:.3g}, so they are neither probabilities"
            " nor log-probabilities (logits?); apply softmax or log_softmax first"
        )
    off = abs(total - 1.0) > ROW_SUM_TOLERANCE
    if off and warn:
        warnings.warn(
            f"{name}: rows are not probability distributions (row {worst} sums to {total:.3g});"
            " scores and confidences assume they are",
            RuntimeWarning,
            stacklevel=4,
        )
    return array, kind, off
