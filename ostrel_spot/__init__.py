"""Keyword spotting in CTC model output, from a model's labels to detections.

Built on the ``ostrel`` search: :class:`Spotter` takes a model's labels, its
blank and the keywords, and turns each output matrix into :class:`Detection`
records with rows, times and a confidence. The ``ostrel-spot`` command does
the same from the command line.
"""

from __future__ import annotations

from .detection import Detection
from .errors import SpotError
from .keywords import Keyword, SpelledKeyword
from .keywords_file import parse_keywords, read_keywords
from .labels_file import read_labels
from .matrices import to_probabilities
from .matrix_files import load_matrices
from .spotter import Spotter
from .vocabulary import Vocabulary

__all__ = [
    "Detection",
    "Keyword",
    "SpelledKeyword",
    "SpotError",
    "Spotter",
    "Vocabulary",
    "load_matrices",
    "parse_keywords",
    "read_keywords",
    "read_labels",
    "to_probabilities",
]
