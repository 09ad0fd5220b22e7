"""Custom words on held-out speech: where the spellings come from, and what tolerance adds.

The test part's 20 speech keywords (14 of them words the development part
never had) are spelled five ways and spotted at the defaults on the test
part's commands, clean, in noise and sped up:

- the dictionary's spelling and the carrier readings (examples/keywords/speech_test.txt);
- the same with tolerant matching (the model's confusions, measured on the
  development part's output and shipped with the package);
- the CMU Pronouncing Dictionary alone, and beside the first;
- spellings enrolled from three examples of each word said alone by voices
  no set uses (examples/data/speech_enrol.npz), judged against the
  development part's commands and the other keywords' examples; alone, and
  beside the first (and the dictionary).

Nothing here chose a setting: enrolment's and tolerance's settings were
chosen on the development part (examples/data/README.md). Recall and false
detections are counted by (input, keyword) pair with ostrel_spot.evaluate, as
in docs/guide.md. A "lost" pair is one the first spelling finds and another
way does not.

    pip install .[dict]
    python examples/custom_words.py           # prints the table
    python examples/custom_words.py --write   # and writes it into docs/guide.md
"""

from __future__ import annotations

import argparse
import functools
import re
import sys
from collections.abc import Callable, Sequence
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from held_out import GUIDE, measured, pairs_cells, table  # noqa: E402
from posterior_set import keyword_in, load_set  # noqa: E402

from ostrel_spot import Detection, Keyword, Spotter, read_keywords  # noqa: E402
from ostrel_spot.enrolment import enroll  # noqa: E402
from ostrel_spot.pronunciations import dictionary_spellings, with_dictionary_spellings  # noqa: E402

TEST_SETS = ["speech_test", "speech_test_noisy", "speech_test_fast"]
# Ordinary speech without the word, to judge enrolled readings against: the development part's commands.
EVERYDAY = ["speech", "speech_extra"]
SKIP = ["<wb>"]


@functools.lru_cache(maxsize=None)
def loaded(name: str):
    """A shipped set, read once however many ways spell its keywords."""
    return load_set(name)


def enrolled(keywords: Sequence[Keyword], labels: list[str], beside: bool) -> list[Keyword]:
    """Each keyword enrolled from its three examples, beside its own spellings if asked."""
    examples, _, said, _, _ = loaded("speech_enrol")
    everyday = []
    for name in EVERYDAY:
        matrices, _, truth, _, _ = loaded(name)
        everyday += [(key, matrices[key], truth[key]) for key in matrices]
    out = []
    for keyword in keywords:
        own = [(key, m) for key, m in examples.items() if said[key] == keyword.text]
        against = [(key, m) for key, m, text in everyday if not keyword_in(text, keyword.text)]
        against += [(key, m) for key, m in examples.items() if said[key] != keyword.text]
        spellings = [list(s) for s in keyword.spellings] if beside else []
        out.append(enroll(keyword.text, own, labels, "<blank>", against=against, skip=SKIP,
                          spellings=spellings).keyword())
    return out


def spot_sets(keywords: Sequence[Keyword], labels: list[str], tolerant: bool) -> dict[str, dict[str, list[Detection]]]:
    spotter = Spotter(labels, "<blank>", keywords, frame_seconds=0.02, tolerant=tolerant)
    found = {}
    for name in TEST_SETS:
        matrices, _, _, _, _ = loaded(name)
        found[name] = {f"examples/data/{name}.npz:{key}": spotter.spot(m) for key, m in matrices.items()}
    return found


def pairs(found: dict[str, list[Detection]]) -> set[tuple[str, str]]:
    return {(name, d.keyword) for name, detections in found.items() for d in detections}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--write", action="store_true", help="also write the table into docs/guide.md")
    args = parser.parse_args()
    labels = loaded("speech_test")[1]
    given = read_keywords(HERE / "keywords" / "speech_test.txt")
    dictionary = [Keyword(k.text, [list(s) for s in dictionary_spellings(k.text, labels)] or k.spellings)
                  for k in given]
    ways: list[tuple[str, Callable[[], list[Keyword]], bool]] = [
        ("dictionary + carrier readings (as shipped)", lambda: list(given), False),
        ("the same, `--tolerant`", lambda: list(given), True),
        ("CMU dictionary alone", lambda: dictionary, False),
        ("shipped + CMU dictionary", lambda: with_dictionary_spellings(given, labels), False),
        ("shipped + CMU dictionary, `--tolerant`", lambda: with_dictionary_spellings(given, labels), True),
        ("enrolled from 3 examples alone", lambda: enrolled(given, labels, beside=False), False),
        ("shipped + enrolled", lambda: enrolled(given, labels, beside=True), False),
        ("shipped + CMU dictionary + enrolled",
         lambda: enrolled(with_dictionary_spellings(given, labels), labels, beside=True), False),
    ]
    rows = []
    first: dict[str, set[tuple[str, str]]] = {}
    for title, keywords_of, tolerant in ways:
        found = spot_sets(keywords_of(), labels, tolerant)
        for name in TEST_SETS:
            result = measured(name, found[name], positions=False)
            truth = loaded(name)[2]
            true_pairs = {p for p in pairs(found[name]) if keyword_in(truth[p[0].rsplit(":", 1)[1]], p[1])}
            first.setdefault(name, true_pairs)
            rows.append([f"`{name}`", title, *pairs_cells(result), len(first[name] - true_pairs)])
        print(f"done: {title}", file=sys.stderr)
    text = table(["set", "keywords spelled by", "recall (pairs)", "false pairs (% of absent / % of reported)",
                  "lost"], sorted(rows, key=lambda r: TEST_SETS.index(r[0].strip("`"))))
    print(f"<!-- table: custom_words -->\n{text}\n")
    if args.write:
        page = GUIDE.read_text(encoding="utf-8")
        page, count = re.subn(r"(<!-- table: custom_words -->\n).*?(\n<!-- end -->)",
                              lambda m: m.group(1) + text + m.group(2), page, flags=re.DOTALL)
        if count != 1:
            raise SystemExit("docs/guide.md has no table 'custom_words'")
        GUIDE.write_text(page, encoding="utf-8")


if __name__ == "__main__":
    main()
