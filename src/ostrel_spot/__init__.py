"""Keyword spotting in CTC model output, from a model's labels to detections.

Built on the ``ostrel`` search: :class:`Spotter` takes a model's labels, its
blank and the keywords, and turns each output matrix into :class:`Detection`
records with rows, times and a confidence. The ``ostrel-spot`` command does
the same from the command line.

Each name below is imported from its module when it is first used, not with
the package: the command imports this package before it can take charge of
Ctrl-C, and NumPy alone takes a tenth of a second to import.
"""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from .audio import AudioFrontEnd as AudioFrontEnd
    from .detection import Detection as Detection
    from .detections_file import read_detections as read_detections
    from .errors import SpotError as SpotError
    from .evaluation import Evaluation as Evaluation, evaluate as evaluate
    from .index import Index as Index, SearchResult as SearchResult
    from .keywords import Keyword as Keyword, SpelledKeyword as SpelledKeyword
    from .keywords_file import parse_keywords as parse_keywords, read_keywords as read_keywords
    from .labels_file import read_labels as read_labels
    from .matrix_files import load_matrices as load_matrices
    from .options import SearchOptions as SearchOptions, SpotOptions as SpotOptions
    from .pages import PageFrontEnd as PageFrontEnd
    from .probabilities import to_probabilities as to_probabilities
    from .runs import Runs as Runs
    from .spotter import Spotter as Spotter
    from .stream import SpotStream as SpotStream
    from .truth import read_truth as read_truth
    from .vocabulary import Vocabulary as Vocabulary

    __version__: str

# Each name the package exports, and its module (the imports above say the
# same to a type checker).
_EXPORTS = {
    "AudioFrontEnd": "audio",
    "Detection": "detection",
    "read_detections": "detections_file",
    "SpotError": "errors",
    "Evaluation": "evaluation",
    "evaluate": "evaluation",
    "Index": "index",
    "SearchResult": "index",
    "Keyword": "keywords",
    "SpelledKeyword": "keywords",
    "parse_keywords": "keywords_file",
    "read_keywords": "keywords_file",
    "read_labels": "labels_file",
    "load_matrices": "matrix_files",
    "SearchOptions": "options",
    "SpotOptions": "options",
    "PageFrontEnd": "pages",
    "to_probabilities": "probabilities",
    "Runs": "runs",
    "Spotter": "spotter",
    "SpotStream": "stream",
    "read_truth": "truth",
    "Vocabulary": "vocabulary",
}

__all__ = sorted([*_EXPORTS, "__version__"])


def _version() -> str:
    from importlib.metadata import PackageNotFoundError, version

    try:
        return version("ostrel")  # the distribution that installs this package
    except PackageNotFoundError:  # run from a source tree that was never installed
        return "0+unknown"


if not TYPE_CHECKING:  # a type checker reads the imports above, and refuses any other name

    def __getattr__(name: str) -> object:
        if name == "__version__":
            value: object = _version()
        elif name in _EXPORTS:
            import importlib

            value = getattr(importlib.import_module(f".{_EXPORTS[name]}", __name__), name)
        else:
            raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
        globals()[name] = value  # looked up once
        return value


def __dir__() -> list[str]:
    return sorted({*globals(), *__all__})
