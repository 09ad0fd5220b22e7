"""Spotting keywords in stored compact forms, as in the matrices they stand for.

The restored matrix of a text line has one column per label of the model
(6,625 for PP-OCRv4), nearly all of them at the row's fill. The search reads
only a few of them: the blank, the keywords' tokens and the letters that are
their variants. The rest matter only through each row's best label (runs),
the best probability (alignment costs) and the rank of each column among the
frame's values (which columns may extend a prefix, ``top_n``). So a segment
is searched in a narrow matrix: those columns, then one stand-in column for
each other label the segment keeps anywhere, every entry not kept at the
row's fill. Its runs, best values and ranks are those of the restored
matrix, and so are its detections; 30 to 100 columns in place of 6,625.

Its rows lack the mass of the labels left out, which in a line read with
little certainty is more than the spotter allows a row to miss. Where no
frame keeps more labels than ``top_n`` (nearly always), every column of the
restored frame passes the rank test, so ranks need not be kept: *sink*
columns below each row's best take the missing mass, and the narrow search
lets every column pass. Where a frame keeps more, the missing mass is small
(a row keeps all but the least probable labels), or the whole matrix is
restored.

Folding case or accents, or matching through the model's confusions, needs
every column: those searches restore the whole matrix.
"""

from __future__ import annotations

from collections.abc import Sequence

import numpy as np
import numpy.typing as npt

from ..detection import Detection
from ..folding import variant_groups
from ..keywords import Keyword
from ..options import SearchOptions
from ..spotter import Spotter
from .compact import CompactRows, Quantiser, keep_best_first, restore, row_fill

# Stand-in columns come in multiples of this, so that few narrow spotters are built.
_STAND_IN_STEP = 16
# A row of the narrow matrix may miss this much of its mass (the spotter allows 0.1).
_MISSING_MASS = 0.05
# A top_n that lets every column pass.
_EVERY_COLUMN = 1 << 30


class CompactSearch:
    """Searches compact forms for the keywords of ``spotter`` (built on the
    model's own labels), giving the detections ``spotter.spot`` gives on the
    restored matrices."""

    def __init__(self, spotter: Spotter, quantiser: Quantiser) -> None:
        self._spotter = spotter
        self._quantiser = quantiser
        vocabulary = spotter.vocabulary
        self._columns = len(vocabulary)
        options = spotter.spot_options
        self._narrow = not (options.ignore_case or options.ignore_accents or options.tolerant is not False
                            or options.raw)
        self._narrow_spotters: dict[tuple[int, bool], Spotter] = {}
        top_n = spotter.search_options.top_n
        self._top_n = SearchOptions.module_defaults().top_n if top_n is None else top_n
        if not self._narrow:
            return
        kept = {vocabulary.blank_index}
        for keyword in spotter.keywords:
            for tokens in keyword.spellings:
                kept.update(vocabulary.column(t) for t in tokens)
        if options.whole_word:
            kept.add(vocabulary.column(options.word_separator or " "))
        groups = np.array(variant_groups(vocabulary.labels, vocabulary.blank_index))
        for column in list(kept):
            if groups[column] >= 0:
                kept.update(int(c) for c in np.flatnonzero(groups == groups[column]))
        self._kept = np.array(sorted(kept), dtype=np.int64)
        self._narrow_of = np.full(self._columns, -1, dtype=np.int64)
        self._narrow_of[self._kept] = np.arange(self._kept.size)
        self._kept_labels = [vocabulary.labels[c] for c in self._kept]

    @property
    def columns_read(self) -> Sequence[int]:
        """The model's columns the keywords need (every one when not narrow)."""
        return list(self._kept) if self._narrow else list(range(self._columns))

    def spot(self, rows: CompactRows, name: str = "matrix") -> list[Detection]:
        """The detections of one stored output."""
        if rows.rows == 0:
            return []
        if self._narrow:
            narrow = self.narrow_matrix(rows)
            if narrow is not None:
                matrix, stand_ins, every_column = narrow
                return self._narrow_spotter(stand_ins, every_column).spot(matrix, name)
        return self._spotter.spot(restore(rows, self._columns, self._quantiser), name)

    def narrow_matrix(self, rows: CompactRows) -> tuple[npt.NDArray[np.float32], int, bool] | None:
        """The narrow matrix of a stored output, its number of stand-in
        columns, and whether every column is to pass (then sinks follow the
        stand-ins); None where it cannot stand for the restored matrix."""
        kept = self._quantiser.probabilities(rows.levels)
        fill = row_fill(rows, kept, self._columns)
        columns = rows.columns.astype(np.int64)
        narrow = self._narrow_of[columns]
        others = narrow < 0
        stand_in_labels = np.unique(columns[others])
        stand_ins = -(-max(stand_in_labels.size, 1) // _STAND_IN_STEP) * _STAND_IN_STEP
        narrow[others] = self._kept.size + np.searchsorted(stand_in_labels, columns[others])
        width = self._kept.size + stand_ins
        matrix = np.empty((rows.rows, width), dtype=np.float32)
        matrix[:] = fill.astype(np.float32)[:, None]
        matrix[rows.row_of_entry(), narrow] = kept.astype(np.float32)
        best = narrow[rows.first_of_row()]
        keep_best_first(matrix, best)
        missing = 1.0 - matrix.sum(axis=1, dtype=np.float64)
        every_column = self._frames_keep_few(rows, columns)
        if not every_column:
            return (matrix, stand_ins, False) if missing.max() <= _MISSING_MASS else None
        # Sinks take the missing mass, each below its row's best.
        best_value = matrix[np.arange(rows.rows), best].astype(np.float64)
        share = np.maximum(missing, 0.0) / (0.999 * best_value)
        sinks = int(np.ceil(share.max())) if missing.max() > 0.0 else 0
        if sinks:
            sink = (np.maximum(missing, 0.0) / sinks).astype(np.float32)
            matrix = np.concatenate([matrix, np.repeat(sink[:, None], sinks, axis=1)], axis=1)
        return matrix, matrix.shape[1] - self._kept.size, True

    def _frames_keep_few(self, rows: CompactRows, columns: npt.NDArray[np.int64]) -> bool:
        """Whether every frame (run of rows with one best label) keeps at most
        ``top_n`` labels, so that every column passes its rank test."""
        if self._top_n < 0 or self._top_n >= self._columns:
            return True
        best = columns[rows.first_of_row()]
        run_of_row = np.zeros(rows.rows, dtype=np.int64)
        np.cumsum(best[1:] != best[:-1], out=run_of_row[1:])
        run_of_entry = run_of_row[rows.row_of_entry()]
        pairs = np.unique(run_of_entry * self._columns + columns)
        return int(np.bincount(pairs // self._columns).max()) <= self._top_n

    def _narrow_spotter(self, stand_ins: int, every_column: bool) -> Spotter:
        found = self._narrow_spotters.get((stand_ins, every_column))
        if found is None:
            found = self._narrow_spotters[stand_ins, every_column] = self._build_narrow(stand_ins, every_column)
        return found

    def _build_narrow(self, stand_ins: int, every_column: bool) -> Spotter:
        reference = self._spotter
        taken = set(self._kept_labels)
        prefix = "<stored"
        while any(label.startswith(prefix) for label in taken):
            prefix += "'"
        labels = self._kept_labels + [f"{prefix} {i}>" for i in range(stand_ins)]
        keywords = [Keyword(k.text, tuple(list(tokens) for tokens in k.spellings), k.confidence)
                    for k in reference.keywords]
        options = reference.spot_options
        search = reference.search_options.as_arguments()
        if every_column:
            search["top_n"] = _EVERY_COLUMN
        return Spotter(
            labels, reference.vocabulary.blank_label, keywords, **search,
            input="probs", frame_seconds=options.frame_seconds, min_confidence=options.min_confidence,
            whole_word=options.whole_word, word_separator=options.word_separator,
            calibration=reference.calibration)
