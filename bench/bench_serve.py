"""Load on the search page's API: ``ostrel-spot serve`` under many clients at once.

Builds an index of the shipped OCR test part (the test pages read by
PP-OCRv4 through the page front-end, and the ``ocr_test`` and
``ocr_test_hard`` matrices), serves it on 127.0.0.1 in a process of its
own, and sends ``--requests`` queries from ``--clients`` clients at once
(each its own kept-alive connection), ``--rounds`` times over: words of the
test part's keywords, phrases, wildcards and Boolean queries at a few bars,
drawn at random (seeded). Every answer is checked against ``Index.search``
in this process (the same JSON), so a wrong one fails the benchmark; the
timings never do.

Printed: the vector path; the latency of one request as its client saw it
(min / median / p95 / max) under the load and with one client alone; the
requests a second; and the server's resident memory (from /proc) when it has
started, during each round (its least and most, read every half second)
and after it, with its peak.

    python bench/bench_serve.py                     # builds the index in a temporary folder
    python bench/bench_serve.py --index /tmp/idx    # builds it there once, and reuses it
"""

from __future__ import annotations

import argparse
import http.client
import json
import queue
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path

from ostrel_spot import Index, PageFrontEnd, _native

ROOT = Path(__file__).resolve().parent.parent
DATA = ROOT / "examples" / "data"
MATRICES = [DATA / "ocr_test.npz", DATA / "ocr_test_hard.npz"]
PAGES = sorted((DATA / "pages_test").iterdir())


def build(folder: Path) -> None:
    """The index of the test part, unless it is there already."""
    started = time.perf_counter()
    with Index(folder, PageFrontEnd().model) as index:
        summary = index.add([str(p) for p in MATRICES + PAGES], jobs=None)
        held = len(index.sources())
    print(f"index {folder}: {len(summary.added)} files added, {len(summary.unchanged)} there already; "
          f"{held} inputs ({time.perf_counter() - started:.1f} s)")


def queries() -> list[dict[str, str]]:
    """The requests drawn from: each keyword of the test part alone, and some
    phrases, wildcards and Boolean queries, at two bars and two scopes."""
    keywords = sorted(json.loads((DATA / "ocr_test_keywords.json").read_text(encoding="utf-8")))
    pages = (ROOT / "examples" / "keywords" / "pages_test.txt").read_text(encoding="utf-8").splitlines()
    keywords += [line.strip() for line in pages if line.strip() and not line.startswith("#")]
    words = list(dict.fromkeys(k for k in keywords if " " not in k))
    texts = words + [f"{a} AND {b}" for a, b in zip(words[::2], words[1::2])]
    texts += [f"{a} OR {b}" for a, b in zip(words[1::3], words[2::3])]
    texts += [f"{w[:3]}*" for w in words[::4]] + [f"{w[0]}?{w[2:]}" for w in words[1::5]]
    texts += [f'"{a} {b}"' for a, b in zip(words[::7], words[3::7])]
    requests = []
    for text in texts:
        requests.append({"q": text})
        requests.append({"q": text, "min_confidence": "0.2", "top": "50"})
    requests += [{"q": f"{a} AND {b}", "within": "line"} for a, b in zip(words[::3], words[1::3])]
    return requests


def expected_answers(folder: Path, requests: list[dict[str, str]]) -> list[object]:
    """What each request must get: ``search --json``'s document for it, computed here."""
    answers = []
    with Index(folder) as index:
        for request in requests:
            results = index.search(request["q"], top=int(request.get("top", 20)),
                                   min_confidence=float(request.get("min_confidence", 0.5)),
                                   within=request.get("within", "page"))
            document = {"queries": [{"query": request["q"], "results": [r.to_dict() for r in results]}]}
            answers.append(json.loads(json.dumps(document)))
    return answers


class Server:
    """``ostrel-spot serve`` on 127.0.0.1 in a process of its own."""

    def __init__(self, folder: Path) -> None:
        self.process = subprocess.Popen([sys.executable, "-m", "ostrel_spot", "serve", str(folder), "--port", "0"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True)
        assert self.process.stderr is not None
        line = self.process.stderr.readline()
        if " serving " not in line:
            self.process.kill()
            raise SystemExit(f"the server did not start: {line}")
        address = line.split("http://", 1)[1].split("/", 1)[0]
        self.host, port = address.rsplit(":", 1)
        self.port = int(port)

    def memory(self) -> tuple[int, int]:
        """The server's resident memory and its peak, in KiB."""
        fields = dict(line.split(":", 1) for line in Path(f"/proc/{self.process.pid}/status").read_text().splitlines())
        return int(fields["VmRSS"].split()[0]), int(fields["VmHWM"].split()[0])

    def stop(self) -> None:
        self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        assert self.process.stderr is not None
        rest = self.process.stderr.read()
        self.process.stderr.close()
        if rest.strip():
            print(f"the server said:\n{rest}")


def load(server: Server, requests: list[dict[str, str]], answers: list[object], order: list[int],
         clients: int) -> tuple[list[float], float, int]:
    """Sends the requests ``order`` names from ``clients`` threads; returns each
    one's latency, the time for all, and how many answers were wrong."""
    todo: queue.SimpleQueue[int] = queue.SimpleQueue()
    for number in order:
        todo.put(number)
    latencies: list[float] = []
    wrong = [0]
    lock = threading.Lock()

    def client() -> None:
        connection = http.client.HTTPConnection(server.host, server.port, timeout=60)
        mine: list[float] = []
        bad = 0
        while True:
            try:
                number = todo.get_nowait()
            except queue.Empty:
                break
            path = "/api/search?" + urllib.parse.urlencode(requests[number])
            started = time.perf_counter()
            connection.request("GET", path)
            response = connection.getresponse()
            body = response.read()
            mine.append(time.perf_counter() - started)
            if response.status != 200 or json.loads(body) != answers[number]:
                bad += 1
        connection.close()
        with lock:
            latencies.extend(mine)
            wrong[0] += bad

    threads = [threading.Thread(target=client) for _ in range(clients)]
    started = time.perf_counter()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return latencies, time.perf_counter() - started, wrong[0]


class MemoryWatch:
    """The server's resident memory, read every half second while a round runs: its least and most."""

    def __init__(self, server: Server) -> None:
        self.server = server
        self.samples: list[int] = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self) -> None:
        while not self._stop.wait(0.5):
            self.samples.append(self.server.memory()[0])

    def stop(self) -> tuple[int, int]:
        self._stop.set()
        self._thread.join()
        return min(self.samples), max(self.samples)


def percentile(values: list[float], share: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def report(label: str, latencies: list[float], seconds: float) -> tuple[float, float]:
    median, p95 = statistics.median(latencies), percentile(latencies, 0.95)
    print(f"{label}: {len(latencies)} requests in {seconds:.2f} s ({len(latencies) / seconds:.0f}/s); latency ms "
          f"min {1000 * min(latencies):.1f} / median {1000 * median:.1f} / p95 {1000 * p95:.1f} / "
          f"max {1000 * max(latencies):.1f}; p95 / median {p95 / median:.2f}")
    return median, p95


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--index", type=Path, help="where the index is (built there if missing)")
    parser.add_argument("--clients", type=int, default=50)
    parser.add_argument("--requests", type=int, default=2000, help="requests a round (default: 2000)")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    scratch = None
    if args.index is None:
        scratch = Path(tempfile.mkdtemp(prefix="bench-serve-"))
        args.index = scratch / "index"
    try:
        print(f"vector path: {_native.vector_path()}")
        build(args.index)
        requests = queries()
        answers = expected_answers(args.index, requests)
        found = sum(1 for a in answers if a["queries"][0]["results"])  # type: ignore[index]
        print(f"{len(requests)} distinct requests ({found} with results)")
        server = Server(args.index)
        try:
            rss, _ = server.memory()
            print(f"server memory at start: {rss / 1024:.1f} MiB")
            draw = random.Random(22)
            alone, seconds, wrong = load(server, requests, answers, [draw.randrange(len(requests))
                                                                     for _ in range(100)], 1)
            report("1 client", alone, seconds)
            failures = wrong
            for round_number in range(1, args.rounds + 1):
                order = [draw.randrange(len(requests)) for _ in range(args.requests)]
                watch = MemoryWatch(server)
                latencies, seconds, wrong = load(server, requests, answers, order, args.clients)
                least, most = watch.stop()
                failures += wrong
                median, p95 = report(f"round {round_number}, {args.clients} clients", latencies, seconds)
                rss, peak = server.memory()
                print(f"  answers wrong: {wrong}; server memory during the round {least / 1024:.1f} to "
                      f"{most / 1024:.1f} MiB, after it {rss / 1024:.1f} MiB (peak so far {peak / 1024:.1f} MiB); "
                      f"p95 within 5x the median: {'yes' if p95 <= 5 * median else 'NO'}")
        finally:
            server.stop()
        if failures:
            print(f"FAILED: {failures} answers differ from Index.search")
            return 1
        return 0
    finally:
        if scratch is not None:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
