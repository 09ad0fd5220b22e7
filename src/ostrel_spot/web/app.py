"""The search page's web application (Starlette): the page, its API and the index's media.

Routes, all ``GET`` (and ``HEAD``); anything else is 404, another method 405:

- ``/``, ``/static/search.js``, ``/static/search.css``: the page, its script
  and its styles, shipped in the package (nothing is loaded from elsewhere);
- ``/api/search``: one query's results, the document ``ostrel-spot search
  --json`` gives for it (:mod:`.search_request` has the parameters and caps);
- ``/api/info``: the model, the files (for the document filter), the defaults
  and the caps;
- ``/api/inputs?name=...``: where the inputs of a page of results are (their
  file, kind and page number);
- ``/media/page?name=...``, ``/media/recording?name=...``: an input's page
  image or recording, by the index's name for it (:mod:`.media`).

Errors are JSON, ``{"error": "..."}``. Every response forbids scripts,
styles and media from anywhere but the server and forbids being framed; the
page writes what it shows as text, never as markup. Unless told otherwise
the server answers only requests addressed to the loopback host, so that a
web site cannot reach it through a name that resolves to 127.0.0.1.
"""

from __future__ import annotations

import contextlib
import importlib.resources
from collections.abc import AsyncIterator, Awaitable, Callable, Sequence
from typing import Any

from starlette.applications import Starlette
from starlette.exceptions import HTTPException
from starlette.middleware import Middleware
from starlette.middleware.trustedhost import TrustedHostMiddleware
from starlette.requests import Request
from starlette.responses import JSONResponse, Response
from starlette.routing import Route
from starlette.types import ASGIApp, Message, Receive, Scope, Send

from ..errors import SpotError
from ..index import DEFAULT_TOP, Index, Media
from ..options import DEFAULT_MIN_CONFIDENCE
from .index_handles import IndexHandles, default_handles
from .media import NotFound, page_response, recording_response
from .search_request import (MAX_OFFSET, MAX_QUERY_CHARACTERS, MAX_QUERY_TERMS, MAX_TOP, SearchRequest,
                             search_request, single_values)

# The names of this machine a request's Host header may give (an IPv6 address in brackets).
LOOPBACK_HOSTS = ("127.0.0.1", "localhost", "[::1]")
# The inputs one request may ask about (a page of results names far fewer).
MAX_INPUTS = 100
MAX_NAME_CHARACTERS = 4096

_STATIC = {"index.html": "text/html; charset=utf-8", "search.js": "text/javascript; charset=utf-8",
           "search.css": "text/css; charset=utf-8"}
_HEADERS = [
    (b"content-security-policy",
     b"default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; media-src 'self'; "
     b"connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'"),
    (b"x-content-type-options", b"nosniff"),
    (b"referrer-policy", b"no-referrer"),
    (b"x-frame-options", b"DENY"),
]


class _SecurityHeaders:
    """Adds the headers above to every response."""

    def __init__(self, app: ASGIApp) -> None:
        self.app = app

    async def __call__(self, scope: Scope, receive: Receive, send: Send) -> None:
        if scope["type"] != "http":
            await self.app(scope, receive, send)
            return

        async def with_headers(message: Message) -> None:
            if message["type"] == "http.response.start":
                message["headers"] = list(message.get("headers", [])) + _HEADERS
            await send(message)

        await self.app(scope, receive, with_headers)


def _static_files() -> dict[str, bytes]:
    folder = importlib.resources.files(__package__).joinpath("static")
    return {name: folder.joinpath(name).read_bytes() for name in _STATIC}


def _error(status: int, message: str) -> JSONResponse:
    return JSONResponse({"error": message}, status_code=status)


def _answer(index: Index, request: SearchRequest) -> dict[str, Any]:
    """The ``search --json`` document of one query: the results ranked ``offset``
    to ``offset + top``, of one file's inputs where the request names a file."""
    end = request.offset + request.top
    of_file = None if request.file is None else set(_inputs_of(index, request.file))
    results = index.search(request.query, top=end if of_file is None else None,
                           min_confidence=request.min_confidence, within=request.within,
                           whole_word=request.whole_word, ignore_case=request.ignore_case,
                           ignore_accents=request.ignore_accents)
    if of_file is not None:
        results = [r for r in results if r.name in of_file]
    return {"queries": [{"query": request.query, "results": [r.to_dict() for r in results[request.offset:end]]}]}


def _inputs_of(index: Index, file: str) -> list[str]:
    try:
        return index.inputs_of(file)
    except SpotError:
        raise SpotError(f"no file named {file!r} in the index") from None


def _info(index: Index) -> dict[str, Any]:
    return {
        "model": index.model.name,
        "files": index.files(),
        "defaults": {"top": DEFAULT_TOP, "min_confidence": DEFAULT_MIN_CONFIDENCE, "within": "page"},
        "limits": {"query_characters": MAX_QUERY_CHARACTERS, "query_terms": MAX_QUERY_TERMS, "top": MAX_TOP,
                   "offset": MAX_OFFSET, "inputs": MAX_INPUTS},
    }


def _media(index: Index, name: str) -> Media:
    try:
        return index.media(name)
    except SpotError:
        raise NotFound(f"no input named {name!r} in the index") from None


def _inputs(index: Index, names: Sequence[str]) -> dict[str, Any]:
    found = []
    for name in names:
        media = _media(index, name)
        try:
            file = index.file_of(name)
        except SpotError:  # replaced by another process meanwhile
            raise NotFound(f"no input named {name!r} in the index") from None
        found.append({"name": name, "file": file, "kind": media.kind, "page": media.page})
    return {"inputs": found}


def _media_name(request: Request) -> str:
    """The one ``name`` a media request gives; anything else is not found (and the index is not asked)."""
    values = request.query_params.multi_items()
    if len(values) != 1 or values[0][0] != "name":
        raise NotFound("a media request names one input: ?name=NAME")
    name = values[0][1]
    if not 0 < len(name) <= MAX_NAME_CHARACTERS or "\x00" in name:
        raise NotFound("no such input")
    return name


def create_app(index_path: str, *, allowed_hosts: Sequence[str] | None = LOOPBACK_HOSTS,
               handles: int | None = None) -> Starlette:
    """The application serving the index at ``index_path`` (opened now: raises
    SpotError for a folder that is not an index). ``allowed_hosts``: the host
    names requests may be addressed to (None: any); ``handles``: searches run
    at once (None: one a core, up to 8)."""
    pool = IndexHandles(index_path, default_handles() if handles is None else handles)
    static = _static_files()

    def static_file(name: str) -> Callable[[Request], Awaitable[Response]]:
        async def serve(request: Request) -> Response:
            return Response(static[name], media_type=_STATIC[name])
        return serve

    async def search(request: Request) -> Response:
        try:
            wanted = search_request(request.query_params.multi_items())
            return JSONResponse(await pool.run(lambda index: _answer(index, wanted)))
        except SpotError as error:
            return _error(400, str(error))

    async def info(request: Request) -> Response:
        try:
            single_values(request.query_params.multi_items(), ())
        except SpotError as error:
            return _error(400, str(error))
        return JSONResponse(await pool.run(_info))

    async def inputs(request: Request) -> Response:
        values = request.query_params.multi_items()
        names = [value for key, value in values if key == "name"]
        if len(names) != len(values) or not 0 < len(names) <= MAX_INPUTS:
            return _error(400, f"name 1 to {MAX_INPUTS} inputs, each as name=NAME")
        return JSONResponse(await pool.run(lambda index: _inputs(index, names)))

    def media_route(respond: Callable[[Media], Response]) -> Callable[[Request], Awaitable[Response]]:
        async def serve(request: Request) -> Response:
            name = _media_name(request)
            return await pool.run(lambda index: respond(_media(index, name)))
        return serve

    async def http_error(request: Request, error: Exception) -> Response:
        assert isinstance(error, HTTPException)
        # Starlette's own 404 (no such route) says only that.
        message = error.detail if isinstance(error, NotFound) or error.status_code != 404 else "not found"
        return _error(error.status_code, message)

    async def server_error(request: Request, error: Exception) -> Response:
        return _error(500, "the server could not answer (see its log)")

    @contextlib.asynccontextmanager
    async def lifespan(app: Starlette) -> AsyncIterator[None]:
        try:
            yield
        finally:
            pool.close()

    routes = [
        Route("/", static_file("index.html"), methods=["GET"]),
        Route("/static/search.js", static_file("search.js"), methods=["GET"]),
        Route("/static/search.css", static_file("search.css"), methods=["GET"]),
        Route("/api/search", search, methods=["GET"]),
        Route("/api/info", info, methods=["GET"]),
        Route("/api/inputs", inputs, methods=["GET"]),
        Route("/media/page", media_route(page_response), methods=["GET"]),
        Route("/media/recording", media_route(recording_response), methods=["GET"]),
    ]
    middleware = [Middleware(_SecurityHeaders)]
    if allowed_hosts is not None:
        middleware.append(Middleware(TrustedHostMiddleware, allowed_hosts=list(allowed_hosts)))
    return Starlette(routes=routes, middleware=middleware, lifespan=lifespan,
                     exception_handlers={HTTPException: http_error, Exception: server_error})
