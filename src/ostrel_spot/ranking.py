"""Ranked-retrieval measures of detections: average precision per keyword and its mean.

A search of an archive returns a ranking for each query (keyword), most
confident first. Its *average precision* is the mean, over the keyword's
occurrences in the truth, of the precision of the ranking down to the
detection that finds it (0 for an occurrence never found):
``AP = (1/R) * sum over ranks k of P@k * rel(k)``, R the occurrences. Ties in
confidence are ranked false first, so that AP never flatters. The mean over
the keywords the truth holds is mAP. With ATWV, over the archive's duration
when the row length is known (``Evaluation.twv``), these are the measures of
keyword search in documents and in speech.

``ostrel-spot evaluate`` reads the detections of ``ostrel-spot --json`` or
the results of ``ostrel-spot search --json``: a query's results become
detections of its input names (a Boolean query's scopes by the detections
that make them true).
"""

from __future__ import annotations

import math
import os
from collections import defaultdict
from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any

from .detection import Detection
from .errors import SpotError
from .detections_file import detections_from_json
from .evaluation import Evaluation
from .text_file import file_name, read_json


def average_precision(ranking: Sequence[bool], relevant: int) -> float:
    """AP of a ranking (whether each result, best first, is true) against
    ``relevant`` occurrences; NaN when there are none."""
    if relevant <= 0:
        return math.nan
    found = 0
    total = 0.0
    for rank, true in enumerate(ranking, start=1):
        if true:
            found += 1
            total += found / rank
    return total / relevant


@dataclass(frozen=True)
class RankedRetrieval:
    """AP per keyword (the keywords the truth holds), their mean, and ATWV."""

    average_precision: dict[str, float]
    mean_average_precision: float
    atwv: float

    def as_document(self) -> dict[str, Any]:
        def finite(value: float) -> float | None:
            return None if math.isnan(value) else value

        return {"average_precision": {k: finite(v) for k, v in self.average_precision.items()},
                "mean_average_precision": finite(self.mean_average_precision), "atwv": finite(self.atwv)}


def ranked_retrieval(result: Evaluation) -> RankedRetrieval:
    """The ranked-retrieval measures of measured detections."""
    rankings: dict[str, list[tuple[float, bool]]] = defaultdict(list)
    for confidence, true, keyword in result.scored:
        rankings[keyword].append((confidence, true))
    per_keyword: dict[str, float] = {}
    for keyword, counts in result.per_keyword.items():
        if counts.occurrences == 0:
            continue
        ranked = sorted(rankings.get(keyword, []), key=lambda item: (-item[0], item[1]))
        per_keyword[keyword] = average_precision([true for _, true in ranked], counts.occurrences)
    values = list(per_keyword.values())
    mean = sum(values) / len(values) if values else math.nan
    return RankedRetrieval(per_keyword, mean, result.twv())


def detections_from_search(document: Any, name: str = "detections") -> dict[str, list[Detection]]:
    """The detections of an ``ostrel-spot search --json`` document, by input name."""
    queries = document.get("queries") if isinstance(document, dict) else None
    if not isinstance(queries, list):
        raise SpotError(f"{name}: not the JSON document of ostrel-spot search --json")
    inputs: dict[str, list[dict[str, Any]]] = defaultdict(list)
    for query in queries:
        if not (isinstance(query, dict) and isinstance(query.get("results"), list)):
            raise SpotError(f"{name}: every query needs a list of results")
        for result in query["results"]:
            if not (isinstance(result, dict) and isinstance(result.get("name"), str)):
                raise SpotError(f"{name}: every result needs a name")
            found = result.get("detections", [result])
            inputs[result["name"]] += [{k: v for k, v in d.items() if k != "name"} for d in found]
    return detections_from_json({"inputs": [{"name": n, "detections": d} for n, d in inputs.items()]}, name)


def search_results(path: str | os.PathLike[str]) -> dict[str, list[Detection]] | None:
    """The detections of a file of ``ostrel-spot search --json`` results, or
    None for any other file (which the detections reader then reads, or
    says what is wrong with)."""
    name = file_name(path)
    try:
        document = read_json(name)
    except SpotError:
        return None
    if isinstance(document, dict) and "queries" in document:
        return detections_from_search(document, name)
    return None


def ranked_lines(result: Evaluation) -> str:
    """The ranked-retrieval figures as lines of the report: AP per keyword, then mAP."""
    ranked = ranked_retrieval(result)

    def shown(value: float) -> str:
        return "-" if math.isnan(value) else f"{value:.3f}"

    lines = [f"average precision: {keyword} {shown(value)}" for keyword, value in ranked.average_precision.items()]
    lines.append(f"mean average precision (mAP) {shown(ranked.mean_average_precision)} over "
                 f"{len(ranked.average_precision)} keywords")
    return "\n" + "\n".join(lines) + "\n"
