"""What the hostile-input tests share: hostile values, documents mutated by
them, and a command run in this process whose ending is checked as the
command line promises it."""

from __future__ import annotations

import contextlib
import copy
import io
import json
import sys
import warnings

from hypothesis import strategies as st

from ostrel_spot.cli import main

# Values that have broken readers and checks: wrong types, numbers a float
# cannot hold or that are finite in float64 but not in float32, lone
# surrogates, nesting deeper than anything the readers expect.
AWKWARD_NUMBERS = [10**400, -(10**400), 2**31, 2**63, -1, 0, 1e39, -1e39, 1e308, 5e-324, 1.5]
AWKWARD_TEXT = ["\ud800", "\udcff", "", " ", "\x00", "a\nb", "ö"]


def _nested(depth: int) -> object:
    value: object = []
    for _ in range(depth):
        value = [value]
    return value


HOSTILE = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(),
    st.sampled_from(AWKWARD_NUMBERS),
    st.floats(allow_nan=True, allow_infinity=True),
    st.text(max_size=6),
    st.sampled_from(AWKWARD_TEXT),
    st.builds(_nested, st.sampled_from([50, 900])),  # a fresh one each time: mutations change it
    st.lists(st.one_of(st.none(), st.integers(-2, 2), st.floats(), st.text(max_size=3)), max_size=4),
    st.dictionaries(st.text(max_size=4), st.one_of(st.none(), st.integers(), st.text(max_size=3)), max_size=3),
)


def _mutate(draw: st.DrawFn, value: object, names: list[str]) -> object:
    """The value with one place in it replaced, removed or added to."""
    if isinstance(value, (dict, list)) and value and draw(st.integers(0, 3)) != 0:  # mostly deeper
        key = draw(st.sampled_from(sorted(value) if isinstance(value, dict) else range(len(value))))
        value[key] = _mutate(draw, value[key], names)  # type: ignore[index]
        return value
    if not isinstance(value, (dict, list)):
        return draw(HOSTILE)
    action = draw(st.sampled_from(["replace", "remove", "add", "whole"]))
    if action == "whole":
        return draw(HOSTILE)
    if isinstance(value, dict):
        key = draw(st.sampled_from(sorted(value) + names)) if action != "add" else draw(st.sampled_from(names))
        if action == "remove":
            value.pop(key, None)
        else:
            value[key] = draw(HOSTILE)
        return value
    if action == "remove" and value:
        del value[draw(st.integers(0, len(value) - 1))]
    elif action == "replace" and value:
        value[draw(st.integers(0, len(value) - 1))] = draw(HOSTILE)
    else:
        value.append(draw(HOSTILE))
    return value


@st.composite
def mutated(draw: st.DrawFn, document: object, names: list[str]) -> object:
    """A copy of a sound document with one to three places made hostile;
    ``names`` are keys a mutation may add."""
    value = copy.deepcopy(document)
    for _ in range(draw(st.integers(1, 3))):
        value = _mutate(draw, value, names)
    return value


# What every place of a sound document is replaced by, in turn.
REPLACEMENTS: list[object] = [10**400, 2**63, -1, 0, 1e39, 1e308, 5e-324, 1.5, float("nan"), float("inf"),
                              "\ud800", "", "a\nb", None, True, [], {}, ["a"], {"a": 1}]


def _places(value: object, path: tuple[object, ...] = ()) -> list[tuple[object, ...]]:
    """The path of every value in a document, the document's own included."""
    found = [path]
    if isinstance(value, dict):
        for key, inner in value.items():
            found += _places(inner, (*path, key))
    elif isinstance(value, list):
        for index, inner in enumerate(value):
            found += _places(inner, (*path, index))
    return found


def each_place_replaced(document: object, under: tuple[object, ...] = ()) -> list[object]:
    """The document with each of its values (those under the path ``under``)
    in turn replaced by each of REPLACEMENTS."""
    variants = []
    for path in _places(document)[1:]:
        if path[:len(under)] != under:
            continue
        for replacement in REPLACEMENTS:
            variant = copy.deepcopy(document)
            inner = variant
            for key in path[:-1]:
                inner = inner[key]  # type: ignore[index]
            inner[path[-1]] = copy.deepcopy(replacement)  # type: ignore[index]
            variants.append(variant)
    return variants


# Text that is no JSON document the readers can take, whatever it holds.
HOSTILE_TEXT = st.sampled_from([
    "[" * 100_000 + "]" * 100_000,
    '{"a": ' * 5000 + "1" + "}" * 5000,
    "1" * 5000,
    '{"inputs": [1' + "0" * 5000 + "]}",
    '"\\ud800"',
    "[NaN, Infinity, -Infinity]",
    '{"a": 1, "a": 2}',
    "",
    "{",
    "\ufeff{}",
    "null",
])


def json_text(document: object) -> str:
    """A document as a file would hold it, with NaN and Infinity as Python writes them."""
    return json.dumps(document, allow_nan=True)


def _as_python_shows_it(message, category, filename, lineno, file=None, line=None):  # type: ignore[no-untyped-def]
    sys.stderr.write(warnings.formatwarning(message, category, filename, lineno, line))


def run(arguments: list[str], out: io.StringIO | io.TextIOWrapper | None = None) -> tuple[int, str, str]:
    """The command run in this process: its status, standard output and
    standard error, with warnings shown as the command shows them. ``out``
    stands for standard output, if given."""
    out, err = out or io.StringIO(), io.StringIO()
    with warnings.catch_warnings(), contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        warnings.simplefilter("always")
        warnings.showwarning = _as_python_shows_it  # in place of pytest's record of warnings
        try:
            status = main(arguments)
        except SystemExit as leaving:  # argparse's own mistakes, as the process would end on them
            status = leaving.code if isinstance(leaving.code, int) else 2
    return status, out.getvalue() if isinstance(out, io.StringIO) else "", err.getvalue()


def check_ending(status: int, err: str) -> None:
    """The command ended as it promises: status 0 or 1 (found, or not), or 2
    with its mistake as the last line; every line on stderr its own, and no
    figure made of numbers that overflowed."""
    assert status in (0, 1, 2), (status, err)
    lines = err.splitlines()
    assert err == "" or err.endswith("\n"), err
    assert all(line.startswith("ostrel-spot") for line in lines), err
    # NumPy's floating-point warnings: a figure was made of numbers that overflowed.
    assert not any("encountered in" in line for line in lines), err
    if status == 2:
        assert lines and not lines[-1].startswith("ostrel-spot: warning:"), err
