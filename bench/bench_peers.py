"""ostrel beside the CTC decoders a user would pick instead, on the same job.

For each case of peer_cases.py (the shipped OCR output and the synthetic cases
a and b of bench_search.py) every peer answers, for each keyword, whether and
where it occurs (see peer_decoders.py). Each peer's CPU time is paired with
ostrel's on the same matrices in every repetition (the order alternating) and
reported as the ratio peer / ostrel, min/median/max. A peer that is too slow
for the whole of a case is timed on its first rows, and so is ostrel beside it
(the "rows" column says how many).

The answers are checked, not the times: ostrel must find every planted keyword
of a and b and give the same answer in every repetition; the table shows how
many truth entries each decoder found, how many of its occurrences lie
elsewhere, and in how many repetitions a peer's answer changed.

Run in the benchmark environment (bench/setup-peers.sh):

    .venv-bench/bin/python bench/bench_peers.py            # full sizes, about a quarter of an hour
    .venv-bench/bin/python bench/bench_peers.py --quick    # small sizes
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import time
from collections.abc import Callable

import numpy as np

import peer_cases
import peer_decoders as peers
from peer_cases import PeerCase

clock = time.process_time  # CPU time: waiting for a shared core is not the decoder's

# Row caps (full, quick) of the slow peers, per case. pyctcdecode's hotword
# scoring matches every hotword against the whole text of every beam at every
# step, so its time on the letters case grows faster than its rows.
ROW_CAPS = {"b: letters": {"pyctcdecode": (500, 300)}}

# Peers that cannot do a case on this machine, and why; they are not run there.
# (fast-ctc-decode asks for 6.9 GB at once on 200 rows of a, also at the fallback
# threshold, and the kernel kills a process that gets it.)
CANNOT = {"a: CJK-like": {"fast-ctc-decode": "asks for 6.9 GB of memory at once"}}

# Memory for a child process that tries a peer which may ask for far more.
TRY_MEMORY = 4 << 30


def hotword_counts(case: PeerCase) -> list[int]:
    return sorted({n for n in (0, 15, 100, len(case.keywords)) if n <= len(case.keywords)})


def peer_makers(case: PeerCase, fcd_cut: float | None):
    """(name, family, maker) of every peer on this case."""
    makers = [
        # A stricter least score, as on real OCR output: far fewer weak hits to return.
        ("ostrel, min_keyword_score 0.1", "ostrel",
         lambda a, k: peers.ostrel_answer(a, k, min_keyword_score=0.1)),
        ("flashlight-text lexicon", "flashlight", peers.flashlight_lexicon_answer),
        ("flashlight-text lexicon-free", "flashlight", peers.flashlight_lexicon_free_answer),
        ("fast-ctc-decode" + ("" if fcd_cut is None else f", beam_cut_threshold {fcd_cut:g}"),
         "fast-ctc-decode",
         lambda a, k: peers.fast_ctc_decode_answer(a, k, fcd_cut)),
    ]
    for n in hotword_counts(case):
        makers.append((f"pyctcdecode, {n} hotwords", "pyctcdecode",
                       lambda a, k, n=n: peers.pyctcdecode_answer(a, k, k[:n])))
    return makers


def run_all(answer: Callable, case: PeerCase) -> list[peers.RawAnswer]:
    return [answer(m) for m in case.matrices]


def time_pair(case: PeerCase, peer: Callable, repeats: int) -> dict:
    """Times the peer beside ostrel on the case.

    ostrel must answer alike every time. A peer need not: flashlight-text's
    lexicon decoder breaks ties between equal-scoring splits ("order" + "ed"
    or "ordered") differently from run to run, so its changes are counted.
    """
    mine = peers.ostrel_answer(case.alphabet, case.keywords)
    mine_ref, peer_ref = run_all(mine, case), run_all(peer, case)  # also the warm-up
    ratios, peer_times, mine_times = [], [], []
    changed = 0
    for rep in range(repeats):
        times = {}
        for who in (("mine", "peer") if rep % 2 == 0 else ("peer", "mine")):
            answer, ref = (mine, mine_ref) if who == "mine" else (peer, peer_ref)
            start = clock()
            got = run_all(answer, case)
            times[who] = clock() - start
            if who == "mine":
                assert got == ref, "two ostrel runs on the same matrices answer differently"
            else:
                changed += got != ref
        ratios.append(times["peer"] / times["mine"])
        peer_times.append(times["peer"])
        mine_times.append(times["mine"])
    ratios.sort()
    return {"ratios": [ratios[0], statistics.median(ratios), ratios[-1]],
            "peer_s": statistics.median(peer_times), "ostrel_s": statistics.median(mine_times),
            "judged": peer_cases.judge(case, peer_ref), "changed_runs": changed,
            "ostrel_judged": peer_cases.judge(case, mine_ref)}


def pass_ratios(case: PeerCase, repeats: int) -> dict[str, list[float]]:
    """One pass over the matrices alone, as a ratio to ostrel's whole answer.

    np.log is what a decoder that reads log-probabilities must add; argmax is
    the cheapest pass that reads every element, as a search must.
    """
    mine = peers.ostrel_answer(case.alphabet, case.keywords)
    run_all(mine, case)
    passes = {"log": np.log, "argmax": lambda m: m.argmax(axis=1)}
    ratios: dict[str, list[float]] = {name: [] for name in passes}
    for _ in range(repeats):
        start = clock()
        run_all(mine, case)
        ostrel_s = clock() - start
        for name, one_pass in passes.items():
            start = clock()
            with np.errstate(divide="ignore"):  # a few entries of a are 0
                for m in case.matrices:
                    one_pass(m)
            ratios[name].append((clock() - start) / ostrel_s)
    return {name: [min(r), statistics.median(r), max(r)] for name, r in ratios.items()}


def fast_ctc_decode_default_fails(key: str, quick: bool) -> str | None:
    """Tries fast-ctc-decode at its default threshold in a child with bounded memory.

    On many columns it asks for gigabytes and aborts the process, so it never
    runs in this one. Returns the child's last line of error, or None when it worked.
    """
    child = subprocess.run(
        [sys.executable, os.path.abspath(__file__), "--try-fast-ctc-decode", key]
        + (["--quick"] if quick else []),
        capture_output=True, text=True, preexec_fn=_bound_memory)
    if child.returncode == 0:
        return None
    lines = [line for line in child.stderr.splitlines() if line.strip()]
    return (lines[-1] if lines else f"exit status {child.returncode}").strip()


def _bound_memory() -> None:
    resource.setrlimit(resource.RLIMIT_AS, (TRY_MEMORY, TRY_MEMORY))


def try_fast_ctc_decode(key: str, quick: bool) -> None:
    case = peer_cases.make_case(key, quick)
    run_all(peers.fast_ctc_decode_answer(case.alphabet, case.keywords), case)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small sizes")
    parser.add_argument("--repeats", type=int, default=None,
                        help="timed repetitions of each pair (default 5, 3 with --quick)")
    parser.add_argument("--json", metavar="FILE", help="also write the figures to FILE")
    parser.add_argument("--cases", help="comma-separated cases to run: OCR,a,b (the default)")
    parser.add_argument("--only", metavar="TEXT",
                        help="run only the decoders whose name holds TEXT")
    parser.add_argument("--try-fast-ctc-decode", metavar="CASE", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.try_fast_ctc_decode:
        try_fast_ctc_decode(args.try_fast_ctc_decode, args.quick)
        return
    repeats = args.repeats or (3 if args.quick else 5)

    results = []
    keys = args.cases.split(",") if args.cases else peer_cases.CASE_KEYS
    for key in keys:
        case = peer_cases.make_case(key, args.quick)
        print(f"[{case.name}] {len(case.matrices)} matrices, {case.rows} rows x "
              f"{len(case.alphabet)} columns, {len(case.keywords)} keywords", flush=True)
        entry = {"case": case.name, "rows": case.rows, "columns": len(case.alphabet),
                 "keywords": len(case.keywords), "matrices": len(case.matrices),
                 "pass_ratios": pass_ratios(case, repeats), "peers": []}
        wanted = [m for m in peer_makers(case, None) if args.only is None or args.only in m[0]]
        tries = any(family == "fast-ctc-decode" for _, family, _ in wanted)
        failure = fast_ctc_decode_default_fails(key, args.quick) if tries else None
        if failure:
            entry["fast_ctc_decode_default"] = failure
            print(f"  fast-ctc-decode at its default beam_cut_threshold: {failure}", flush=True)
        for name, family, make in peer_makers(case, peers.FAST_CTC_DECODE_CUT if failure else None):
            if args.only is not None and args.only not in name:
                continue
            if family in CANNOT.get(case.name, {}):
                print(f"  {name}: not run, {CANNOT[case.name][family]}", flush=True)
                continue
            cap = ROW_CAPS.get(case.name, {}).get(family)
            sub = case.first_rows(cap[1 if args.quick else 0] if cap else None)
            start = clock()
            figures = time_pair(sub, make(sub.alphabet, sub.keywords), repeats)
            figures.update(name=name, rows=sub.rows)
            entry["peers"].append(figures)
            found, total, elsewhere = figures["judged"]
            print(f"  {name:<45} rows {sub.rows:>7}  ratio "
                  + "/".join(f"{r:.1f}" for r in figures["ratios"])
                  + f"  found {found}/{total}  elsewhere {elsewhere}"
                  f"  changed in {figures['changed_runs']}/{repeats} runs"
                  f"  ({clock() - start:.0f} s)", flush=True)
            if case.name != "OCR":
                o_found, o_total, _ = figures["ostrel_judged"]
                assert o_found == o_total, f"ostrel found {o_found} of {o_total} planted keywords"
        results.append(entry)

    print_table(results, repeats)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"repeats": repeats, "quick": args.quick, "cases": results}, f, indent=1)


def print_table(results: list[dict], repeats: int) -> None:
    print(f"\npeer CPU time / ostrel's on the same rows, min/median/max of {repeats} "
          "interleaved repetitions; found = truth entries found; elsewhere = other occurrences;"
          " changed = repetitions whose answer differed from the first run's")
    fmt = "{:<12} {:<46} {:>7} {:>22} {:>11} {:>9} {:>7}"
    print(fmt.format("case", "decoder", "rows", "time / ostrel", "found", "elsewhere",
                     "changed"))
    for entry in results:
        if not entry["peers"]:
            continue
        first = entry["peers"][0]
        f, t, e = first["ostrel_judged"]
        print(fmt.format(entry["case"], "ostrel (defaults, beam_width 64)", entry["rows"],
                         f"1 ({first['ostrel_s']:.3f} s)", f"{f}/{t}", e, 0))
        for name, ratios in entry["pass_ratios"].items():
            print(fmt.format("", f"np.{name} of the matrix alone", entry["rows"],
                             "/".join(f"{r:.2f}" for r in ratios), "", "", ""))
        for p in entry["peers"]:
            f, t, e = p["judged"]
            print(fmt.format("", p["name"], p["rows"],
                             "/".join(f"{r:.1f}" for r in p["ratios"]), f"{f}/{t}", e,
                             p["changed_runs"]))


if __name__ == "__main__":
    main()
