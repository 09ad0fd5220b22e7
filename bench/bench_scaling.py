"""How the time of ostrel and of its peers grows with rows, keywords and alphabet size.

Three sweeps over the synthetic matrices of bench_search.py, each changing one
size and keeping the others: rows (32 columns, 100 keywords), keywords (10,000
rows, 32 columns) and alphabet size (3,000 rows, 100 keywords). Every decoder
of peer_decoders.py answers at every point; its CPU time is the median of
--repeats runs after a warm-up (or the warm-up alone when that took longer
than --budget seconds). A decoder's sweep stops after the first point that
takes it longer than --budget seconds. pyctcdecode runs on at most 1,000 rows:
its hotword scoring makes it take a minute for 1,000 rows of letters with 100
keywords, and its time grows faster than its rows. fast-ctc-decode runs with
beam_cut_threshold 1e-4 throughout (its default aborts on large alphabets).
ostrel must find every planted keyword at every point.

The plot (one panel per sweep, log-log) goes to docs/scaling.png:

    .venv-bench/bin/python bench/bench_scaling.py            # some minutes
    .venv-bench/bin/python bench/bench_scaling.py --quick    # small sweeps, no plot unless --plot
"""

from __future__ import annotations

import argparse
import json
import statistics
import time
from pathlib import Path

import bench_search
import peer_cases
import peer_decoders as peers

ROOT = Path(__file__).resolve().parent.parent
clock = time.process_time

LETTERS = ["_"] + list("abcdefghijklmnopqrstuvwxyz '-.,")

DECODERS = {
    "ostrel": peers.ostrel_answer,
    "flashlight-text lexicon": peers.flashlight_lexicon_answer,
    "flashlight-text lexicon-free": peers.flashlight_lexicon_free_answer,
    "fast-ctc-decode": lambda a, k: peers.fast_ctc_decode_answer(a, k, peers.FAST_CTC_DECODE_CUT),
    "pyctcdecode, keywords as hotwords": peers.pyctcdecode_answer,
}
MAX_ROWS = {"pyctcdecode, keywords as hotwords": 1000}
# fast-ctc-decode's memory grows with rows times columns: at 300 columns and
# 3,000 rows it went past 12 GB and was killed by the kernel.
MAX_COLUMNS = {"fast-ctc-decode": 100}
STYLE = {"ostrel": ("k", "o"), "flashlight-text lexicon": ("tab:blue", "s"),
         "flashlight-text lexicon-free": ("tab:cyan", "D"), "fast-ctc-decode": ("tab:orange", "^"),
         "pyctcdecode, keywords as hotwords": ("tab:red", "v")}


def alphabet_of(size: int) -> list[str]:
    return LETTERS[:size] if size <= len(LETTERS) else ["_"] + [chr(0x4E00 + k)
                                                               for k in range(size - 1)]


def sweeps(quick: bool) -> dict[str, tuple[str, list[dict]]]:
    """Each sweep's axis label and its points as build_case arguments."""
    if quick:
        rows, keywords, sizes = [500, 1000, 2000], [10, 100, 1000], [32, 300, 3000]
        base_rows, size_rows = 1000, 500
    else:
        rows = [100, 300, 1000, 3000, 10_000, 30_000, 100_000]
        keywords = [10, 100, 1000, 10_000]
        sizes = [32, 100, 300, 1000, 3000, 6625]
        base_rows, size_rows = 10_000, 3000
    letters = {"alphabet": LETTERS, "keyword_symbols": LETTERS[1:27]}
    return {
        "rows": ("rows (32 columns, 100 keywords)",
                 [dict(rows=r, n_keywords=100, **letters) for r in rows]),
        "keywords": (f"keywords ({base_rows:,} rows, 32 columns)",
                     [dict(rows=base_rows, n_keywords=k, **letters) for k in keywords]),
        "alphabet": (f"alphabet size ({size_rows:,} rows, 100 keywords)",
                     [dict(rows=size_rows, n_keywords=100, alphabet=alphabet_of(v),
                           keyword_symbols=(LETTERS[1:27] if v <= len(LETTERS) else None))
                      for v in sizes]),
    }


def point_value(sweep: str, args: dict) -> int:
    return {"rows": args["rows"], "keywords": args["n_keywords"],
            "alphabet": len(args["alphabet"])}[sweep]


def time_decoder(make, case: peer_cases.PeerCase, repeats: int,
                 budget: float) -> tuple[float, list]:
    answer = make(case.alphabet, case.keywords)
    start = clock()
    first = [answer(m) for m in case.matrices]
    warm_up = clock() - start
    if warm_up > budget:
        return warm_up, first
    times = []
    for _ in range(repeats):
        start = clock()
        for m in case.matrices:
            answer(m)
        times.append(clock() - start)
    return statistics.median(times), first


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small sweeps")
    parser.add_argument("--repeats", type=int, default=3, help="timed runs of each point")
    parser.add_argument("--budget", type=float, default=None,
                        help="seconds after which a decoder's sweep stops "
                             "(default 5, 1 with --quick)")
    parser.add_argument("--plot", metavar="PNG", default=None,
                        help="where the plot goes (default docs/scaling.png; none with --quick)")
    parser.add_argument("--json", metavar="FILE",
                        help="also write the figures to FILE (after each sweep)")
    parser.add_argument("--sweeps", default="rows,keywords,alphabet",
                        help="comma-separated sweeps to run (default all three)")
    parser.add_argument("--replot", metavar="FILE",
                        help="draw the plot from figures saved with --json; measure nothing")
    args = parser.parse_args()
    if args.replot:
        with open(args.replot, encoding="utf-8") as f:
            draw(json.load(f), args.plot or str(ROOT / "docs" / "scaling.png"), args.repeats)
        return
    budget = args.budget or (1.0 if args.quick else 5.0)
    plot = args.plot or (None if args.quick else str(ROOT / "docs" / "scaling.png"))

    results: dict[str, dict] = {}
    for sweep, (label, points) in sweeps(args.quick).items():
        if sweep not in args.sweeps.split(","):
            continue
        results[sweep] = {"label": label, "curves": {name: [] for name in DECODERS}}
        stopped: set[str] = set()
        for seed, point in enumerate(points, start=20):
            value = point_value(sweep, point)
            case = peer_cases.synthetic_case(lambda: bench_search.build_case(
                f"{sweep} {value}", seed=seed, noise_rows=(10, 40), **point))
            line = []
            for name, make in DECODERS.items():
                if (name in stopped or case.rows > MAX_ROWS.get(name, case.rows)
                        or len(case.alphabet) > MAX_COLUMNS.get(name, len(case.alphabet))):
                    continue
                seconds, answers = time_decoder(make, case, args.repeats, budget)
                found, total, _ = peer_cases.judge(case, answers)
                if name == "ostrel":
                    assert found == total, f"{sweep} {value}: ostrel found {found} of {total}"
                results[sweep]["curves"][name].append([value, seconds, found, total])
                line.append(f"{name.split(',')[0]} {seconds:.3g}s")
                if seconds > budget:
                    stopped.add(name)
            print(f"[{sweep} {value}] " + ", ".join(line), flush=True)
        if args.json:
            with open(args.json, "w", encoding="utf-8") as f:
                json.dump(results, f, indent=1)
    if plot:
        draw(results, plot, args.repeats)
        print(f"plot written to {plot}")


def draw(results: dict, path: str, repeats: int) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(1, len(results), figsize=(5 * len(results), 4.4), sharey=True,
                             squeeze=False)
    axes = axes[0]
    for ax, (sweep, data) in zip(axes, results.items()):
        for name, points in data["curves"].items():
            if not points:
                continue
            color, marker = STYLE[name]
            ax.plot([p[0] for p in points], [p[1] for p in points], color=color, marker=marker,
                    label=name, linewidth=2.2 if name == "ostrel" else 1.3)
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel(data["label"])
        ax.grid(True, which="major", alpha=0.4)
    axes[0].set_ylabel(f"CPU seconds (median of {repeats})")
    handles, names = axes[0].get_legend_handles_labels()
    fig.legend(handles, names, loc="lower center", ncol=len(names), fontsize=9, frameon=False)
    fig.suptitle("Keyword spotting time: ostrel beside other CTC decoders (beam width 64)")
    fig.tight_layout(rect=(0, 0.07, 1, 1))
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=110)


if __name__ == "__main__":
    main()
