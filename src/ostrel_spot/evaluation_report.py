"""An evaluation for people and programs: the report table, the JSON
document of ``evaluate --json``, the curve as CSV and the plots."""

from __future__ import annotations

import csv
import importlib
import math
from typing import Any, TextIO

from .errors import SpotError
from .extras import need_extra
from .evaluation import TWV_BETA, Evaluation
from .page_truth import MATCHING_IOU
from .text_file import file_to_write


def _figure(value: float, percent: bool = False) -> str:
    if isinstance(value, float) and math.isnan(value):
        return "-"
    return f"{100 * value:.1f} %" if percent else (f"{value:g}" if isinstance(value, int) else f"{value:.3g}")


def write_report(result: Evaluation, out: TextIO) -> None:
    rows = [["keyword", "occurrences", "found", "false", "recall", "precision", "pairs", "pairs found",
             "false pairs"]]
    for keyword, c in result.per_keyword.items():
        m = result.measures(c)
        rows.append([keyword, str(c.occurrences), str(c.correct), str(c.false), _figure(m["recall"], True),
                     _figure(m["precision"], True), str(c.pairs_present), str(c.pairs_found), str(c.pairs_false)])
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    for r in rows:
        out.write("  ".join(cell.ljust(w) if i == 0 else cell.rjust(w) for i, (cell, w) in enumerate(zip(r, widths)))
                  .rstrip() + "\n")
    m = result.measures()
    ece, worst = result.calibration_error()
    lines = [
        f"occurrences {m['occurrences']}, detections {m['reported']}: {m['correct']} found, {m['false']} false",
        f"recall {_figure(m['recall'], True)}, precision {_figure(m['precision'], True)}, F1 {_figure(m['f1'])}",
        f"(input, keyword) pairs: {m['pairs_found']} of {m['pairs_present']} present found"
        f" ({_figure(m['pair_recall'], True)}), {m['pairs_false']} of {m['pairs_absent']} absent"
        f" with a detection ({_figure(m['false_per_absent_pair'], True)})",
        f"false detections: {_figure(m['false_share'], True)} of those reported,"
        f" {_figure(m['false_per_1000_inputs'])} per 1,000 inputs"
        + (f", {_figure(m['false_per_hour'])} per hour" if "false_per_hour" in m else ""),
        f"ATWV {_figure(m['atwv'])} ({_atwv_trials(result)})",
        f"calibration: expected error {_figure(ece)} over 10 bins, " + (
            f"the worst bin of {FULL_BIN} or more off by {_figure(worst)}"
            if max(b["count"] for b in result.reliability()) >= FULL_BIN
            else f"no bin holds {FULL_BIN} detections to judge by"),
    ]
    if "median_box_iou" in m:
        lines.append(f"boxes: median IoU {m['median_box_iou']:.3f} of the {m['correct']} found"
                     f" (a detection matches at IoU {MATCHING_IOU:g} or more)")
    if "time_matches" in m:
        lines.append(f"time error of the {m['time_matches']} matches with times: start median"
                     f" {m['start_error_median']:.2f} s, max {m['start_error_max']:.2f} s; end median"
                     f" {m['end_error_median']:.2f} s, max {m['end_error_max']:.2f} s")
    out.write("\n" + "\n".join(lines) + "\n")


# A bin of the reliability table needs this many detections to be judged.
FULL_BIN = 5


def _atwv_trials(result: Evaluation) -> str:
    """What ATWV's trials are, and when that makes the measure meaningless."""
    if result.hours is not None:
        return "trials: seconds"
    # Counted per input, a false detection of a keyword costs TWV_BETA over
    # the inputs without it: meant for seconds of speech, not lines or pages.
    return (f"trials: {result.inputs} inputs, so a false detection weighs {TWV_BETA:g} / {result.inputs} misses;"
            " meaningful over seconds of speech (--frame-seconds, with each input's rows), not here")


def _nan_as_null(value: Any) -> Any:
    """The document with each NaN (a ratio of nothing) as null, which JSON has."""
    if isinstance(value, float) and math.isnan(value):
        return None
    if isinstance(value, dict):
        return {k: _nan_as_null(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_nan_as_null(v) for v in value]
    return value


def report_document(result: Evaluation) -> dict[str, Any]:
    ece, worst = result.calibration_error()
    overall: dict[str, Any] = {**result.measures(), "atwv_trials": "seconds" if result.hours is not None else "inputs"}
    document: dict[str, Any] = _nan_as_null({
        "overall": overall,
        "keywords": {k: result.measures(c) for k, c in result.per_keyword.items()},
        "calibration": {"expected_error": ece, "worst_bin": worst, "bins": result.reliability()},
        "curve": result.curve(),
    })
    return document


def write_curve(result: Evaluation, path: str) -> None:
    points = result.curve()
    with file_to_write(path, newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(points[0]) if points else ["threshold"], lineterminator="\n")
        writer.writeheader()
        writer.writerows(points)


def plot(result: Evaluation, path: str) -> None:
    matplotlib = need_extra("matplotlib", "plot", "--plot")
    matplotlib.use("Agg")
    plt = importlib.import_module("matplotlib.pyplot")
    points = result.curve()
    rate = "false_per_hour" if result.hours is not None else "false_per_1000_inputs"
    figure, (det, reliability) = plt.subplots(1, 2, figsize=(10, 4.2))
    det.plot([p[rate] for p in points], [1 - p["recall"] for p in points], marker=".", lw=1)
    det.set_xlabel("false detections per hour" if rate == "false_per_hour" else "false detections per 1,000 inputs")
    det.set_ylabel("miss rate")
    det.set_title("detection error trade-off over the confidence")
    det.grid(alpha=0.3)
    bins = [b for b in result.reliability() if b["count"]]
    reliability.plot([0, 1], [0, 1], color="grey", lw=1, ls="--")
    reliability.scatter([b["confidence"] for b in bins], [b["true"] for b in bins],
                        s=[10 + 4 * math.sqrt(b["count"]) * 4 for b in bins])
    reliability.set_xlabel("confidence (mean of a bin)")
    reliability.set_ylabel("share of its detections that are true")
    reliability.set_title("reliability of the confidence")
    reliability.set_xlim(0, 1)
    reliability.set_ylim(0, 1)
    figure.tight_layout()
    try:
        figure.savefig(path, dpi=110)
    except OSError as error:
        raise SpotError(f"{path}: cannot write ({error.strerror})") from None
    finally:
        plt.close(figure)
