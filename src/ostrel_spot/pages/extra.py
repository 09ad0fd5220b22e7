"""The ``[ocr]`` extra: what reading pages needs beyond NumPy, imported when first used."""

from __future__ import annotations

from typing import Any

from ..extras import install_hint as extra_hint
from ..extras import need_extra as need


def install_hint() -> str:
    """How to install the extra: from PyPI, or, run in a checkout of ostrel, from that."""
    return extra_hint("ocr")


def need_extra(module: str, package: str) -> Any:
    """The module, or one line saying that the extra that brings it is missing."""
    return need(module, "ocr", "reading pages", package)
