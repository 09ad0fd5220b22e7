"""The optional extras: what a feature needs beyond NumPy, imported when first
used, and one line saying how to install it when it is missing."""

from __future__ import annotations

import importlib
import os
from typing import Any

from .errors import SpotError


def install_hint(extra: str) -> str:
    """How to install an extra: from PyPI, or, run in a checkout of ostrel, from that."""
    try:
        with open(os.path.join(os.getcwd(), "pyproject.toml"), encoding="utf-8") as project:
            in_checkout = 'name = "ostrel"' in project.read()
    except OSError:
        in_checkout = False
    return f"pip install '.[{extra}]'" if in_checkout else f"pip install 'ostrel[{extra}]'"


def need_extra(module: str, extra: str, what: str, package: str | None = None) -> Any:
    """The module, or a SpotError saying that ``what`` needs the extra (and
    which of its packages is missing)."""
    try:
        return importlib.import_module(module)
    except ImportError:
        missing = package or module.split(".")[0]
        raise SpotError(f"{what} needs the [{extra}] extra ({missing} is not installed): {install_hint(extra)}") from None
