"""``ostrel-spot serve``: an index's search page, for a browser."""

from __future__ import annotations

import argparse
import ipaddress
import os
import socket
import sys
from collections.abc import Sequence

from ..errors import SpotError
from ..extras import install_hint
from .common import PROG, OneLineParser, failed

DEFAULT_HOST = "127.0.0.1"
DEFAULT_PORT = 8765

DESCRIPTION = f"""\
Serve the search page of an index (made with ostrel-spot index) at
http://HOST:PORT/: a query box taking the queries of ostrel-spot search, a
confidence slider, the results with their pages (the word's box drawn on
the page) and recordings (played from just before the word to just after),
a filter by document, and GET /api/search?q=QUERY giving what ostrel-spot
search --json gives. Read-only. Needs the [serve] extra; see docs/serve.md.
"""


def _port(text: str) -> int:
    value = int(text)
    if not 0 <= value <= 65535:
        raise ValueError(text)
    return value


_port.__name__ = "port (0 to 65535)"


def build_parser() -> argparse.ArgumentParser:
    parser = OneLineParser(prog=f"{PROG} serve", description=DESCRIPTION)
    parser.add_argument("index", metavar="INDEX", help="the index folder")
    parser.add_argument("--host", default=DEFAULT_HOST,
                        help="the address to listen on (default: %(default)s, this machine only; "
                             "0.0.0.0 opens the archive to the network)")
    parser.add_argument("--port", type=_port, default=DEFAULT_PORT,
                        help="the port (default: %(default)s; 0: a free one)")
    return parser


def is_loopback(host: str) -> bool:
    """Whether an address reaches this machine only."""
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def listening_socket(host: str, port: int) -> socket.socket:
    """A socket bound and listening, or SpotError saying why not (a port in use, say)."""
    try:
        family = socket.getaddrinfo(host, port, type=socket.SOCK_STREAM, flags=socket.AI_PASSIVE)[0][0]
    except socket.gaierror:
        raise SpotError(f"cannot listen on {host}: no such address") from None
    try:
        return socket.create_server((host, port), family=family)
    except OSError as error:
        reason = os.strerror(error.errno) if error.errno else str(error)
        raise SpotError(f"cannot listen on {host} port {port} ({reason})") from None


def _url(host: str, port: int) -> str:
    return f"http://[{host}]:{port}/" if ":" in host else f"http://{host}:{port}/"


def main(arguments: Sequence[str]) -> int:
    args = build_parser().parse_args(arguments)
    try:
        import uvicorn

        from ..web import LOOPBACK_HOSTS, create_app
    except ImportError as error:
        return failed(SpotError(f"ostrel-spot serve needs the [serve] extra ({error.name} is not installed): "
                                f"{install_hint('serve')}"))
    local = is_loopback(args.host)
    try:
        named = f"[{args.host}]" if ":" in args.host else args.host  # as a Host header gives it
        app = create_app(args.index, allowed_hosts=(*LOOPBACK_HOSTS, named) if local else None)
        listening = listening_socket(args.host, args.port)
    except SpotError as error:
        return failed(error)
    port = listening.getsockname()[1]
    if not local:
        print(f"{PROG}: warning: {args.host} is not this machine alone: anyone who can reach it on port {port} "
              "can search the archive and read its pages and recordings", file=sys.stderr)
    print(f"{PROG}: serving {args.index} at {_url(args.host, port)} (Ctrl-C stops)", file=sys.stderr, flush=True)
    server = uvicorn.Server(uvicorn.Config(app, log_level="warning", access_log=False, lifespan="on"))
    server.run(sockets=[listening])
    return 0
