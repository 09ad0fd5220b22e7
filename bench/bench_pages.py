"""Pages at the defaults, on the test part: what is found, where, and what it costs.

Reads every page of examples/data/pages_test/ (20 images and a 2-page PDF)
with the page front-end at its defaults, spots the test keywords with
``Spotter.for_model`` at its defaults, and measures the detections against
the truth with ``ostrel_spot.evaluate`` (a detection matches at IoU 0.5):
recall, the share of reports that are false, and the median IoU of the
matched boxes. It times each page's front-end (detection, cropping and
recognition of its lines) apart from its spotting (the search over the
lines' output, with boxes), and prints seconds per page and the spotting's
share of the total as min / median / max over the pages. It checks its
results: every page read, and at least one keyword found.

    pip install '.[ocr]'
    python bench/bench_pages.py [--threads N]
"""

from __future__ import annotations

import argparse
import statistics
import time
from pathlib import Path

from ostrel_spot import Spotter, evaluate, read_keywords, read_truth
from ostrel_spot import _native
from ostrel_spot.frontend import Source, spot_source
from ostrel_spot.pages import PageFrontEnd

ROOT = Path(__file__).resolve().parent.parent
PAGES = ROOT / "examples" / "data" / "pages_test"
TRUTH = ROOT / "examples" / "data" / "pages_test_truth.json"
KEYWORDS = ROOT / "examples" / "keywords" / "pages_test.txt"
TARGETS = {"recall": 0.98, "false_share": 0.02, "median_box_iou": 0.75, "spotting_share": 0.10}


def spread(values: list[float], form: str) -> str:
    return " / ".join(form.format(v) for v in (min(values), statistics.median(values), max(values)))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", 1)[0])
    parser.add_argument("--threads", type=int, help="threads of each model (default: onnxruntime's, every core)")
    args = parser.parse_args()
    front_end = PageFrontEnd(threads=args.threads)
    keywords = [k.text for k in read_keywords(KEYWORDS)]
    spotter = Spotter.for_model(front_end, keywords)
    files = sorted(p for p in PAGES.iterdir() if p.suffix in front_end.suffixes)
    found = {}
    reading, spotting = [], []
    for path in files:
        sources = front_end.sources(str(path))
        while True:
            started = time.perf_counter()
            source = next(sources, None)
            if source is None:
                break
            lines = list(source.segments)
            read = time.perf_counter() - started
            started = time.perf_counter()
            found[source.name] = spot_source(spotter, Source(source.name, lines))
            spotting.append(time.perf_counter() - started)
            reading.append(read)
    truth = read_truth(TRUTH)
    assert len(found) == len(truth), f"{len(found)} pages read, the truth has {len(truth)}"
    assert any(found.values()), "nothing found"
    m = evaluate(found, truth, keywords, ignore_case=spotter.spot_options.ignore_case).measures()
    totals = [r + s for r, s in zip(reading, spotting)]
    shares = [s / t for s, t in zip(spotting, totals)]
    figures = {"recall": m["recall"], "false_share": m["false_share"], "median_box_iou": m["median_box_iou"],
               "spotting_share": sum(spotting) / sum(totals)}
    print(f"test part: {len(found)} pages, {m['occurrences']} keyword occurrences, {m['reported']} reported"
          f" (vector path {_native.vector_path()}, threads {args.threads or 'all'})")
    print(f"recall at IoU >= 0.5   {100 * m['recall']:.1f} %  ({m['correct']} of {m['occurrences']})")
    print(f"false reports          {100 * m['false_share']:.1f} %  ({m['false']} of {m['reported']})")
    print(f"median box IoU         {m['median_box_iou']:.3f}")
    print(f"seconds per page       {spread(totals, '{:.2f}')}  (min / median / max)")
    print(f"  front-end            {spread(reading, '{:.2f}')}")
    print(f"  spotting             {spread(spotting, '{:.4f}')}")
    print(f"spotting's share       {spread(shares, '{:.2%}')} per page; {figures['spotting_share']:.2%} of all")
    for name, target in TARGETS.items():
        ok = figures[name] <= target if name in ("false_share", "spotting_share") else figures[name] >= target
        print(f"  {name}: {figures[name]:.3f} against {target:g}: {'holds' if ok else 'DOES NOT HOLD'}")


if __name__ == "__main__":
    main()
