"""``ostrel-spot serve``: what it says when it starts and stops, the warning for
an address open to the network, and its mistakes as one line and status 2."""

import builtins
import json
import socket
import urllib.request

import pytest

pytest.importorskip("starlette", reason="the search page needs the [serve] extra")
pytest.importorskip("PIL.Image", reason="the test archive's pages are drawn with Pillow (the [ocr] extra)")

from ostrel_spot.cli import main  # noqa: E402

from serve_archive import build_archive, serving  # noqa: E402


@pytest.fixture(scope="module")
def index(tmp_path_factory):
    with pytest.MonkeyPatch.context() as monkeypatch:
        return build_archive(tmp_path_factory.mktemp("archive"), monkeypatch)


def test_it_serves_on_this_machine_until_ctrl_c(index):
    with serving(index) as served:
        port = int(served.url.rsplit(":", 1)[1].rstrip("/"))
        assert served.lines == [f"ostrel-spot: serving {index} at http://127.0.0.1:{port}/ (Ctrl-C stops)\n"]
        with urllib.request.urlopen(f"{served.url}api/search?q=oven") as response:
            assert [r["name"] for r in json.load(response)["queries"][0]["results"]] == ["invoice.png", "turned.jpg"]
        assert served.stop() == 130  # as every command that Ctrl-C ends
    assert served.lines == [f"ostrel-spot: serving {index} at http://127.0.0.1:{port}/ (Ctrl-C stops)\n"]


def test_an_address_open_to_the_network_is_warned_of(index):
    with serving(index, "--host", "0.0.0.0") as served:
        port = int(served.url.rsplit(":", 1)[1].rstrip("/"))
        assert served.lines == [
            f"ostrel-spot: warning: 0.0.0.0 is not this machine alone: anyone who can reach it on port {port} can "
            "search the archive and read its pages and recordings\n",
            f"ostrel-spot: serving {index} at http://0.0.0.0:{port}/ (Ctrl-C stops)\n"]
        # Open to the network, it answers whatever name the machine is reached by.
        request = urllib.request.Request(f"http://127.0.0.1:{port}/api/info", headers={"Host": "archive.lan"})
        with urllib.request.urlopen(request) as response:
            assert response.status == 200


@pytest.fixture
def taken_port():
    with socket.create_server(("127.0.0.1", 0)) as taken:
        yield taken.getsockname()[1]


@pytest.mark.parametrize(("arguments", "line"), [
    (["nowhere"], "ostrel-spot: nowhere: no such index\n"),
    (["INDEX", "--port", "TAKEN"], "ostrel-spot: cannot listen on 127.0.0.1 port TAKEN (Address already in use)\n"),
    (["INDEX", "--host", "192.0.2.1"], "ostrel-spot: cannot listen on 192.0.2.1 port 8765 (Cannot assign requested "
                                       "address)\n"),
    (["INDEX", "--port", "70000"], "ostrel-spot serve: argument --port: invalid port (0 to 65535) value: '70000' "
                                   "(see --help)\n"),
])
def test_a_mistake_is_one_line_and_status_two(index, taken_port, capsys, arguments, line):
    arguments = [str(index) if a == "INDEX" else str(taken_port) if a == "TAKEN" else a for a in arguments]
    try:
        status = main(["serve", *arguments])
    except SystemExit as stop:
        status = stop.code
    captured = capsys.readouterr()
    assert (status, captured.out, captured.err) == (2, "", line.replace("TAKEN", str(taken_port)))


def test_without_the_extra_it_says_how_to_install_it(index, capsys, monkeypatch):
    real_import = builtins.__import__

    def without_uvicorn(name, *args, **kwargs):
        if name == "uvicorn":
            raise ModuleNotFoundError("No module named 'uvicorn'", name="uvicorn")
        return real_import(name, *args, **kwargs)

    monkeypatch.setattr(builtins, "__import__", without_uvicorn)
    monkeypatch.chdir(index.parent)
    assert main(["serve", str(index)]) == 2
    assert capsys.readouterr().err == ("ostrel-spot: ostrel-spot serve needs the [serve] extra (uvicorn is not "
                                       "installed): pip install 'ostrel[serve]'\n")
