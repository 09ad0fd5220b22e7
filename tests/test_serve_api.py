"""The search page's server through Starlette's test client: the API's answers
against ``ostrel-spot search --json``, paging and the document filter, the
caps and errors, the media served only by the index's names, read-only, and
the headers that keep what it shows from running as a page's code."""

import hashlib
import importlib.resources
import io
import json
import os

import numpy as np

import pytest

pytest.importorskip("starlette", reason="the search page needs the [serve] extra")
pytest.importorskip("PIL.Image", reason="the test archive's pages are drawn with Pillow (the [ocr] extra)")

from hypothesis import given, settings, strategies as st  # noqa: E402
from starlette.testclient import TestClient  # noqa: E402

from ostrel_spot import Index  # noqa: E402
from ostrel_spot.cli import main  # noqa: E402
from ostrel_spot.pages.page_files import read_page, read_pages  # noqa: E402
from ostrel_spot.web import create_app  # noqa: E402
from ostrel_spot.web import media  # noqa: E402
from PIL import Image  # noqa: E402

from serve_archive import MARKUP_NAME, build_archive  # noqa: E402

ROOT = "http://127.0.0.1"


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    with pytest.MonkeyPatch.context() as monkeypatch:
        folder = tmp_path_factory.mktemp("archive")
        build_archive(folder, monkeypatch)
    return folder


@pytest.fixture(scope="module")
def client(archive):
    with TestClient(create_app(str(archive / "index"), handles=2), base_url=ROOT) as client:
        yield client


def searched_by_command(archive, capsys, *arguments):
    os.chdir(archive)
    assert main(["search", "index", "--json", *arguments]) in (0, 1)
    return json.loads(capsys.readouterr().out)


@pytest.mark.parametrize(("parameters", "arguments"), [
    ({"q": "light"}, ["light"]),
    ({"q": "oven", "min_confidence": "0"}, ["--min-confidence", "0", "oven"]),
    ({"q": "l*t", "top": "3"}, ["--top", "3", "l*t"]),
    ({"q": '"oven light" OR kitchen'}, ['"oven light" OR kitchen']),
    ({"q": "light AND on", "within": "line", "min_confidence": "0.3"},
     ["--within", "line", "--min-confidence", "0.3", "light AND on"]),
    ({"q": "light NOT oven", "within": "file"}, ["--within", "file", "light NOT oven"]),
    ({"q": "light AND on", "within": "2.5"}, ["--within", "2.5", "light AND on"]),
    ({"q": "TOTAL", "ignore_case": "true"}, ["--ignore-case", "TOTAL"]),
    ({"q": "fan"}, ["fan"]),
])
def test_the_api_answers_as_search_json_does(archive, client, capsys, parameters, arguments):
    response = client.get("/api/search", params=parameters)
    assert response.status_code == 200 and response.headers["content-type"] == "application/json"
    assert response.json() == searched_by_command(archive, capsys, *arguments)


def test_paging_and_the_document_filter_cut_the_one_ranking(client):
    def names(**parameters):
        response = client.get("/api/search", params={"q": "light", **parameters})
        assert response.status_code == 200
        return [(r["name"], r.get("line")) for r in response.json()["queries"][0]["results"]]

    everything = names(top="1000")
    assert len(everything) == 13
    assert names(top="5") + names(top="5", offset="5") + names(top="5", offset="10") == everything
    assert names(offset="13") == []
    assert names(file="ledger.png", top="3", offset="2") == [r for r in everything if r[0] == "ledger.png"][2:5]
    assert names(file="letters.pdf") == [r for r in everything if r[0].startswith("letters.pdf:")]
    response = client.get("/api/search", params={"q": "light", "file": "ledger"})
    assert (response.status_code, response.json()) == (400, {"error": "no file named 'ledger' in the index"})


def test_the_page_learns_the_files_and_where_each_input_is(client):
    info = client.get("/api/info").json()
    assert info["model"] == "planted" and info["defaults"] == {"top": 20, "min_confidence": 0.5, "within": "page"}
    assert info["files"] == sorted(["invoice.png", "turned.jpg", MARKUP_NAME, "ledger.png", "letters.pdf",
                                    "kitchen.wav", "plain.npy"])
    assert info["limits"] == {"query_characters": 256, "query_terms": 12, "top": 1000, "offset": 10000,
                              "inputs": 100}
    response = client.get("/api/inputs", params=[("name", "letters.pdf:p2"), ("name", "kitchen.wav"),
                                                  ("name", "plain.npy")])
    assert response.json() == {"inputs": [
        {"name": "letters.pdf:p2", "file": "letters.pdf", "kind": "page", "page": 2},
        {"name": "kitchen.wav", "file": "kitchen.wav", "kind": "recording", "page": None},
        {"name": "plain.npy", "file": "plain.npy", "kind": "matrix", "page": None}]}
    assert client.get("/api/inputs", params={"name": "letters.pdf"}).json() == {
        "error": "no input named 'letters.pdf' in the index"}
    assert client.get("/api/inputs").json() == {"error": "name 1 to 100 inputs, each as name=NAME"}
    assert client.get("/api/inputs", params=[("name", "plain.npy")] * 101).status_code == 400
    assert client.get("/api/info", params={"q": "x"}).json() == {
        "error": "unknown parameter 'q' (the parameters are )"}


LONG = "a" * 257


@pytest.mark.parametrize(("parameters", "message"), [
    ({}, "give a query: /api/search?q=WORD"),
    ({"q": "  "}, "the query is empty"),
    ({"q": LONG}, "the query is 257 characters long; at most 256 are searched"),
    ({"q": " OR ".join("abcdefghijklm")}, "the query has 13 terms; at most 12 are searched"),
    ({"q": "light AND ("}, "query 'light AND (', position 12: expected a word, a phrase or '(' at the end of the query"),
    ({"q": "*"}, "the wildcard '*' needs at least one label that is not a wildcard"),
    ({"q": "light!"}, "keyword 'light!' cannot be spelled: '!' at position 5 is not in the labels"),
    ({"q": "TOTAL", "ignore_case": "false"}, "keyword 'TOTAL' cannot be spelled: 'T' at position 0 is not in the labels"),
    ({"q": "light", "top": "0"}, "top must be a whole number from 1 to 1000, not '0'"),
    ({"q": "light", "top": "1001"}, "top must be a whole number from 1 to 1000, not '1001'"),
    ({"q": "light", "top": "all"}, "top must be a whole number from 1 to 1000, not 'all'"),
    ({"q": "light", "offset": "-1"}, "offset must be a whole number from 0 to 10000, not '-1'"),
    ({"q": "light", "offset": "10001"}, "offset must be a whole number from 0 to 10000, not '10001'"),
    ({"q": "light", "min_confidence": "1.5"}, "min_confidence must be a number from 0 to 1, not '1.5'"),
    ({"q": "light", "min_confidence": "nan"}, "min_confidence must be a number from 0 to 1, not 'nan'"),
    ({"q": "light", "within": "week"},
     "within must be line, page, file or a number of seconds up to 86400, not 'week'"),
    ({"q": "light", "within": "0"}, "within must be line, page, file or a number of seconds up to 86400, not '0'"),
    ({"q": "light", "within": "inf"},
     "within must be line, page, file or a number of seconds up to 86400, not 'inf'"),
    ({"q": "light", "ignore_case": "maybe"}, "ignore_case must be true or false, not 'maybe'"),
    ({"q": "light", "limit": "5"}, "unknown parameter 'limit' (the parameters are q, top, offset, min_confidence, "
                                   "within, file, whole_word, ignore_case, ignore_accents)"),
    ([("q", "light"), ("q", "oven")], "the parameter 'q' is given twice"),
])
def test_a_bad_search_is_a_400_saying_why(client, parameters, message):
    response = client.get("/api/search", params=parameters)
    assert (response.status_code, response.json()) == (400, {"error": message})
    assert response.headers["content-type"] == "application/json"


@settings(max_examples=150, deadline=None)
@given(query=st.text(alphabet=st.sampled_from('ab lo()"*?\\ANDORT<>&\x00é'), max_size=40))
def test_any_query_is_answered_or_refused_never_an_error_of_the_server(client, query):
    response = client.get("/api/search", params={"q": query})
    assert response.status_code in (200, 400), response.text
    body = response.json()
    assert set(body) == ({"queries"} if response.status_code == 200 else {"error"})


def test_a_deeply_nested_query_within_the_cap_is_answered(client):
    nested = client.get("/api/search", params={"q": "(" * 125 + "light" + ")" * 125, "top": "1000"})
    plain = client.get("/api/search", params={"q": "light", "top": "1000"})
    assert nested.status_code == 200
    assert nested.json()["queries"][0]["results"] == plain.json()["queries"][0]["results"]


def test_pages_and_recordings_are_the_files_the_index_read(archive, client):
    for name in ("invoice.png", MARKUP_NAME):
        response = client.get("/media/page", params={"name": name})
        assert response.status_code == 200 and response.content == (archive / name).read_bytes()
        assert response.headers["content-type"] == "image/png"
    # A page a browser would turn by its orientation tag, and a PDF's pages: the pixels the
    # front-end read (and its boxes are in), as PNG.
    pages = [("turned.jpg", read_page(str(archive / "turned.jpg"), 1, 200.0))]
    pages += [(f"letters.pdf:p{number}", pixels) for number, (_, pixels) in enumerate(
        read_pages(str(archive / "letters.pdf"), 200.0), start=1)]
    for name, pixels in pages:
        response = client.get("/media/page", params={"name": name})
        assert response.headers["content-type"] == "image/png"
        shown = Image.open(io.BytesIO(response.content))
        assert shown.size == (400, 300) and (np.asarray(shown.convert("RGB")) == pixels).all()
        assert "exif" not in shown.info
    recording = (archive / "kitchen.wav").read_bytes()
    response = client.get("/media/recording", params={"name": "kitchen.wav"})
    assert (response.status_code, response.headers["content-type"], response.content) == (200, "audio/wav", recording)
    part = client.get("/media/recording", params={"name": "kitchen.wav"}, headers={"Range": "bytes=1000-1999"})
    assert (part.status_code, part.content) == (206, recording[1000:2000])


def test_one_page_is_read_alone_and_a_page_not_there_is_named(archive):
    pages = dict(read_pages(str(archive / "letters.pdf"), 200.0))
    assert (read_page(str(archive / "letters.pdf"), 2, 200.0) == pages[str(archive / "letters.pdf") + ":p2"]).all()
    with pytest.raises(Exception) as caught:
        read_page(str(archive / "letters.pdf"), 3, 200.0)
    assert str(caught.value) == f"{archive / 'letters.pdf'}: the PDF has no page 3 (it has 2)"
    with pytest.raises(Exception) as caught:
        read_page(str(archive / "invoice.png"), 2, 200.0)
    assert str(caught.value) == f"{archive / 'invoice.png'}: the image has no page 2"


@pytest.fixture
def file_system_watch(monkeypatch):
    """The files the media routes looked at: every one passes through media._present."""
    touched = []
    present = media._present

    def watched(found):
        touched.append(found.path)
        return present(found)

    monkeypatch.setattr(media, "_present", watched)
    return touched


@pytest.mark.parametrize(("path", "parameters"), [
    ("/media/page", {"name": "../index/shard-000.sqlite"}),
    ("/media/page", {"name": "/etc/passwd"}),
    ("/media/page", {"name": "ABSOLUTE"}),  # an indexed page's file by its absolute path, not the index's name
    ("/media/page", {"name": "..%2Finvoice.png"}),
    ("/media/page", {"name": "%2e%2e/%2e%2e/etc/passwd"}),
    ("/media/page", {"name": ".\\invoice.png"}),
    ("/media/page", {"name": "invoice.png\x00.txt"}),
    ("/media/page", {"name": ""}),
    ("/media/page", {"name": "a" * 5000}),
    ("/media/page", {}),
    ("/media/page", [("name", "invoice.png"), ("name", "turned.jpg")]),
    ("/media/page", {"name": "invoice.png", "path": "/etc/passwd"}),
    ("/media/page", {"name": "kitchen.wav"}),
    ("/media/page", {"name": "plain.npy"}),
    ("/media/recording", {"name": "invoice.png"}),
    ("/media/recording", {"name": "/etc/passwd"}),
    ("/media/invoice.png", {}),
    ("/media/page/../../etc/passwd", {}),
    ("/media/%2e%2e/%2e%2e/etc/passwd", {}),
    ("/static/../app.py", {}),
    ("/static/%2e%2e%2fapp.py", {}),
    ("/static/index.html", {}),
    ("/index/shard-000.sqlite", {}),
    ("/etc/passwd", {}),
])
def test_only_the_indexs_own_names_reach_a_file(archive, client, file_system_watch, path, parameters):
    if parameters == {"name": "ABSOLUTE"}:
        parameters = {"name": str(archive / "invoice.png")}
    response = client.get(path, params=parameters)
    assert response.status_code == 404 and response.headers["content-type"] == "application/json"
    assert set(response.json()) == {"error"}
    if parameters in ({"name": "kitchen.wav"}, {"name": "plain.npy"}, {"name": "invoice.png"}):
        # Held, but of another kind.
        assert response.json() == {"error": f"{parameters['name']}: not a {path.rsplit('/', 1)[1]}"}
    assert file_system_watch == []


def test_a_file_gone_since_it_was_indexed_is_not_found(archive, client, file_system_watch):
    os.rename(archive / "invoice.png", archive / "moved.png")
    try:
        response = client.get("/media/page", params={"name": "invoice.png"})
    finally:
        os.rename(archive / "moved.png", archive / "invoice.png")
    assert (response.status_code, response.json()) == (
        404, {"error": "invoice.png: the file it was read from is not there any more"})
    assert file_system_watch == [str(archive / "invoice.png")]  # the index's record, and only that


def _digests(folder):
    return {p.name: hashlib.sha256(p.read_bytes()).hexdigest() for p in sorted(folder.iterdir())}


def test_nothing_in_a_request_changes_the_index(archive, client):
    before = _digests(archive / "index")
    for method in ("POST", "PUT", "PATCH", "DELETE"):
        for path in ("/", "/api/search", "/api/info", "/api/inputs", "/media/page", "/media/recording"):
            response = client.request(method, path, params={"q": "light", "name": "invoice.png"}, content=b"x")
            assert (response.status_code, response.json()) == (405, {"error": "Method Not Allowed"})
    client.get("/api/search", params={"q": "light; DROP TABLE files"})
    client.get("/media/page", params={"name": "invoice.png'; DELETE FROM sources; --"})
    assert client.head("/api/info").status_code == 200
    assert _digests(archive / "index") == before
    with Index(archive / "index") as index:
        assert len(index.sources()) == 8


def test_what_is_shown_cannot_run_as_the_pages_code(client):
    page = client.get("/", params={"q": "<script>alert(1)</script>"})
    shipped = importlib.resources.files("ostrel_spot.web").joinpath("static", "index.html").read_bytes()
    assert page.status_code == 200 and page.content == shipped
    for response in (page, client.get("/api/search", params={"q": "<script>"}), client.get("/nowhere"),
                     client.get("/media/page", params={"name": "invoice.png"})):
        headers = response.headers
        assert headers["x-content-type-options"] == "nosniff" and headers["x-frame-options"] == "DENY"
        assert "script-src 'self'" in headers["content-security-policy"]
        assert "default-src 'none'" in headers["content-security-policy"]
    refused = client.get("/api/search", params={"q": "<script>alert(1)</script>"})
    assert refused.headers["content-type"] == "application/json"
    assert client.get("/static/search.js").headers["content-type"] == "text/javascript; charset=utf-8"
    script = client.get("/static/search.js").text
    assert "innerHTML" not in script and "insertAdjacentHTML" not in script and "eval(" not in script


def test_requests_for_another_host_are_refused_unless_the_server_is_open(archive):
    for host, status in [("http://evil.example", 400), ("http://127.0.0.1.evil.example", 400),
                         ("http://localhost:8765", 200), ("http://[::1]:8765", 200)]:
        with TestClient(create_app(str(archive / "index"), handles=1), base_url=host) as client:
            assert client.get("/api/info").status_code == status, host
    with TestClient(create_app(str(archive / "index"), handles=1, allowed_hosts=None),
                    base_url="http://archive.lan") as client:
        assert client.get("/api/info").status_code == 200
