"""The spotter's settings values, the runs it shares, and the package's shape."""

import ast
import importlib.metadata
import pickle
import re
from pathlib import Path

import numpy as np
import pytest

import ostrel
import ostrel_spot
from ostrel_spot import Runs, SearchOptions, SpotError, SpotOptions
from ostrel_spot.cli.spot import build_parser

from spot_planting import LABELS, planted

PACKAGE = Path(ostrel_spot.__file__).resolve().parent


def fresh_decoder():
    return ostrel.Ostrel(["_", "a"], 0)


def test_search_options_set_each_parameter_through_its_setter():
    options = SearchOptions(beam_width=7, beta=1.5, min_keyword_score=0.25, max_gap=5, min_clip=0.125, top_n=2)
    decoder = fresh_decoder()
    options.apply(decoder)
    assert (decoder.get_beam_width(), decoder.get_beta(), decoder.get_min_keyword_score(), decoder.get_max_gap(),
            decoder.get_min_clip(), decoder.get_top_n()) == (7, 1.5, 0.25, 5, 0.125, 2)
    untouched = fresh_decoder()
    SearchOptions().apply(untouched)
    assert SearchOptions.module_defaults() == SearchOptions(
        beam_width=untouched.get_beam_width(), beta=untouched.get_beta(),
        min_keyword_score=untouched.get_min_keyword_score(), max_gap=untouched.get_max_gap(),
        min_clip=untouched.get_min_clip(), top_n=untouched.get_top_n())


@pytest.mark.parametrize("value", [SearchOptions(beam_width=3, beta=2.0), SpotOptions(min_confidence=0.5, raw=True)])
def test_settings_values_pickle_and_are_frozen(value):
    assert pickle.loads(pickle.dumps(value)) == value
    with pytest.raises(AttributeError):
        value.raw = False  # type: ignore[misc]


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: SearchOptions(top_n=2**31), "top_n 2147483648 is out of range"),
        (lambda: SearchOptions(min_clip=True), "min_clip must be a finite number, not True"),
        (lambda: SpotOptions(frame_seconds=-1.0), "frame_seconds must be a positive number, not -1.0"),
    ],
)
def test_settings_values_check_themselves(make, message):
    with pytest.raises(SpotError) as excinfo:
        make()
    assert str(excinfo.value) == message


def test_the_commands_search_defaults_are_read_from_the_module():
    help_text = " ".join(build_parser().format_help().split())
    defaults = SearchOptions.module_defaults()
    for name in ("beam_width", "beta", "min_keyword_score", "max_gap", "min_clip", "top_n"):
        option = "--" + name.replace("_", "-")
        shown = re.search(re.escape(option) + r" [A-Z] .*?\(([^()]*)\)(?: --|$| [a-z])", help_text)
        assert shown and float(shown.group(1)) == pytest.approx(getattr(defaults, name), rel=1e-6), option


def test_runs_give_each_rows_run_and_the_label_that_leads_it():
    probs = planted("__aab_bb_")
    runs = Runs(probs)
    assert runs.bounds.tolist() == [0, 2, 4, 5, 6, 8, 9]
    assert [LABELS[k] for k in runs.labels] == ["_", "a", "b", "_", "b", "_"]
    assert [runs.run_of(row) for row in range(9)] == [0, 0, 1, 1, 2, 3, 4, 4, 5]
    assert (len(runs), runs.start(4), runs.stop(4)) == (6, 6, 8)
    assert np.array_equal(runs.best, probs.argmax(axis=1))


def test_the_version_is_the_installed_distributions():
    assert ostrel_spot.__version__ == importlib.metadata.version("ostrel")


def _module_name(path):
    parts = list(path.relative_to(PACKAGE).with_suffix("").parts)
    return ".".join(parts[:-1] if parts[-1] == "__init__" else parts)


def _relative_imports(path):
    """The package's modules that a module imports by relative import, subpackages included."""
    here = _module_name(path).split(".") if _module_name(path) else []
    package = here if path.name == "__init__.py" else here[:-1]
    found = set()
    for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
        if not (isinstance(node, ast.ImportFrom) and node.level >= 1):
            continue
        base = package[:len(package) - (node.level - 1)] if node.level > 1 else package
        if node.module is None:  # from . import x: x is a module of that package
            found |= {".".join([*base, alias.name]) for alias in node.names}
        else:
            found.add(".".join([*base, *node.module.split(".")]))
    return found


def test_no_module_of_the_package_imports_itself_back():
    modules = {_module_name(path): path for path in PACKAGE.rglob("*.py")}
    assert "cli.spot" in modules  # subpackages are walked
    imports = {name: {m for m in _relative_imports(path) if m in modules} for name, path in modules.items()}

    def reaches(start, goal, seen=()):
        return any(m == goal or (m not in seen and reaches(m, goal, (*seen, m))) for m in imports.get(start, ()))

    cycles = sorted(name for name in imports if name and reaches(name, name))
    assert cycles == [] and imports["batch"] & {"spotter"} == set()
