import json
import math

import pytest

from ostrel_spot.cli import main
from ostrel_spot.ranking import average_precision


@pytest.mark.parametrize(("ranking", "relevant", "ap"), [
    ([True, True], 2, 1.0),
    ([True, False, True], 2, (1 / 1 + 2 / 3) / 2),
    ([False, True], 2, (1 / 2) / 2),  # an occurrence never found counts as 0
    ([], 3, 0.0),
    ([False], 0, math.nan),
])
def test_average_precision(ranking, relevant, ap):
    assert average_precision(ranking, relevant) == pytest.approx(ap, nan_ok=True)


def test_evaluate_reads_search_results_and_gives_map(tmp_path, capsys):
    truth = tmp_path / "truth.json"
    truth.write_text(json.dumps({"a": "price and fee", "b": "a fee", "c": "nothing"}), encoding="utf-8")
    detection = {"spelling": ["x"], "score": 1.0, "timestep": 0, "end": 3, "token_posteriors": [0.9],
                 "span_fit": 1.0, "hits": 1, "log_ratio": 0.0, "variant_log_ratio": 0.0}
    found = {"queries": [
        {"query": "fee", "results": [{"name": "c", "keyword": "fee", "start_row": 0, "end_row": 3,
                                      "confidence": 0.9, **detection},
                                     {"name": "b", "keyword": "fee", "start_row": 0, "end_row": 3,
                                      "confidence": 0.8, **detection}]},
        {"query": "price AND fee", "results": [{"name": "a", "scope": "page", "confidence": 0.7, "detections": [
            {"keyword": "price", "start_row": 0, "end_row": 3, "confidence": 0.8, **detection}]}]},
    ]}
    path = tmp_path / "found.json"
    path.write_text(json.dumps(found), encoding="utf-8")
    status = main(["evaluate", str(path), "--truth", str(truth), "--json", "-k", "fee", "-k", "price"])
    out, err = capsys.readouterr()
    assert (status, err) == (0, "")
    ranked = json.loads(out)["ranked"]
    # fee: 2 occurrences, ranking false (c) then true (b): AP = (1/2) / 2; price: 1 of 1 first: AP = 1.
    assert ranked["average_precision"] == {"fee": pytest.approx(0.25), "price": pytest.approx(1.0)}
    assert ranked["mean_average_precision"] == pytest.approx(0.625)

    status = main(["evaluate", str(path), "--truth", str(truth), "-k", "fee", "-k", "price"])
    out, _ = capsys.readouterr()
    assert status == 0
    assert out.endswith("average precision: fee 0.250\naverage precision: price 1.000\n"
                        "mean average precision (mAP) 0.625 over 2 keywords\n")
