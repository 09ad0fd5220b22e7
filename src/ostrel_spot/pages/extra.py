"""The ``[ocr]`` extra: what reading pages needs beyond NumPy, imported when first used."""

from __future__ import annotations

import importlib
import os
from typing import Any

from ..errors import SpotError


def install_hint() -> str:
    """How to install the extra: from PyPI, or, run in a checkout of ostrel, from that."""
    try:
        with open(os.path.join(os.getcwd(), "pyproject.toml"), encoding="utf-8") as project:
            in_checkout = 'name = "ostrel"' in project.read()
    except OSError:
        in_checkout = False
    return "pip install '.[ocr]'" if in_checkout else "pip install 'ostrel[ocr]'"


def need_extra(module: str, package: str) -> Any:
    """The module, or one line saying that the extra that brings it is missing."""
    try:
        return importlib.import_module(module)
    except ImportError:
        raise SpotError(f"reading pages needs the [ocr] extra ({package} is not installed): {install_hint()}") from None
