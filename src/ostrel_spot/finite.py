"""Whether a value a caller or a file gave is a finite number."""

from __future__ import annotations

import math
from typing import TypeGuard

# The search's numbers are 32-bit floats: a larger magnitude would become infinite.
FLOAT32_MAX = 3.4028234663852886e38


def is_finite_number(value: object) -> TypeGuard[int | float]:
    """True for an int or a float, not a bool, that is finite as a float: not
    a NaN, not an infinity, not an integer too large for a float."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return False
    try:
        return math.isfinite(value)
    except OverflowError:  # an integer beyond the largest float
        return False
