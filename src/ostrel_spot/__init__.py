"""Keyword spotting in CTC model output, from a model's labels to detections.

Built on the ``ostrel`` search: :class:`Spotter` takes a model's labels, its
blank and the keywords, and turns each output matrix into :class:`Detection`
records with rows, times and a confidence. The ``ostrel-spot`` command does
the same from the command line.
"""

from __future__ import annotations

from importlib.metadata import PackageNotFoundError, version

from .audio import AudioFrontEnd
from .detection import Detection
from .errors import SpotError
from .detections_file import read_detections
from .evaluation import Evaluation, evaluate
from .index import Index, SearchResult
from .keywords import Keyword, SpelledKeyword
from .keywords_file import parse_keywords, read_keywords
from .labels_file import read_labels
from .probabilities import to_probabilities
from .truth import read_truth
from .matrix_files import load_matrices
from .options import SearchOptions, SpotOptions
from .pages import PageFrontEnd
from .runs import Runs
from .spotter import Spotter
from .stream import SpotStream
from .vocabulary import Vocabulary

try:
    __version__ = version("ostrel")  # the distribution that installs this package
except PackageNotFoundError:  # run from a source tree that was never installed
    __version__ = "0+unknown"

__all__ = [
    "AudioFrontEnd",
    "Detection",
    "Evaluation",
    "Index",
    "Keyword",
    "PageFrontEnd",
    "Runs",
    "SearchOptions",
    "SearchResult",
    "SpelledKeyword",
    "SpotError",
    "SpotOptions",
    "SpotStream",
    "Spotter",
    "Vocabulary",
    "__version__",
    "evaluate",
    "load_matrices",
    "parse_keywords",
    "read_detections",
    "read_keywords",
    "read_labels",
    "read_truth",
    "to_probabilities",
]
