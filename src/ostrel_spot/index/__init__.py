"""Index once, query many: model outputs kept compact on disk and searched for any word.

``Index(path, model)`` builds an index in a folder, ``add(files)`` adds
matrix files and the pages and recordings the front-ends read, and
``search(query)`` answers a word, a phrase, wildcards or a Boolean query with
ranked :class:`SearchResult` records. See ``docs/index.md``.
"""

from __future__ import annotations

from .index import AddSummary, Index, Media
from .query import parse_query
from .results import SearchResult
from .search import BOOLEAN_FLOOR, DEFAULT_TOP

__all__ = ["BOOLEAN_FLOOR", "DEFAULT_TOP", "AddSummary", "Index", "Media", "SearchResult", "parse_query"]
