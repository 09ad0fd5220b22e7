"""The search page of an index: ``ostrel-spot serve INDEX`` (the ``[serve]`` extra).

:func:`create_app` makes the web application (Starlette) that serves the
page, its API and the index's media; see ``docs/serve.md``.
"""

from __future__ import annotations

from .app import LOOPBACK_HOSTS, create_app

__all__ = ["LOOPBACK_HOSTS", "create_app"]
