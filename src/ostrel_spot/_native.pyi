# The native part of ostrel_spot (built from src/ostrel_spot/native/).
from typing import ClassVar, final

import numpy as np
import numpy.typing as npt

@final
class Found(tuple[object, ...]):
    """A detection as the native spotter gives it."""

    n_fields: ClassVar[int]
    n_sequence_fields: ClassVar[int]
    n_unnamed_fields: ClassVar[int]
    __match_args__: ClassVar[tuple[str, ...]]

    @property
    def spelling(self) -> int: ...
    @property
    def score(self) -> float: ...
    @property
    def timestep(self) -> int: ...
    @property
    def end(self) -> int: ...
    @property
    def start_row(self) -> int: ...
    @property
    def end_row(self) -> int: ...
    @property
    def confidence(self) -> float: ...
    @property
    def token_posteriors(self) -> tuple[float, ...]: ...
    @property
    def span_fit(self) -> float: ...
    @property
    def hits(self) -> int: ...
    @property
    def log_ratio(self) -> float: ...
    @property
    def variant_log_ratio(self) -> float: ...

@final
class Totals(tuple[object, ...]):
    """What one pass over a matrix finds of it."""

    n_fields: ClassVar[int]
    n_sequence_fields: ClassVar[int]
    n_unnamed_fields: ClassVar[int]
    __match_args__: ClassVar[tuple[str, ...]]

    @property
    def finite(self) -> bool: ...
    @property
    def max(self) -> float: ...
    @property
    def min(self) -> float: ...
    @property
    def worst_row(self) -> int: ...
    @property
    def worst_sum(self) -> float: ...
    @property
    def plain(self) -> bool: ...

@final
class Leads(tuple[object, ...]):
    """How many rows the blank and the word separator lead."""

    n_fields: ClassVar[int]
    n_sequence_fields: ClassVar[int]
    n_unnamed_fields: ClassVar[int]
    __match_args__: ClassVar[tuple[str, ...]]
    @property
    def rows(self) -> int: ...
    @property
    def blank(self) -> int: ...
    @property
    def separator(self) -> int: ...

@final
class Spotted(tuple[object, ...]):
    """What spotting one whole matrix gives."""

    n_fields: ClassVar[int]
    n_sequence_fields: ClassVar[int]
    n_unnamed_fields: ClassVar[int]
    __match_args__: ClassVar[tuple[str, ...]]
    @property
    def detections(self) -> list[Found]: ...
    @property
    def totals(self) -> Totals: ...
    @property
    def leads(self) -> Leads: ...

class Spelling:
    word: str
    columns: list[int]
    keyword: int
    logit_offset: float
    def __init__(self, word: str, columns: list[int], keyword: int, logit_offset: float = 0.0) -> None: ...

class CalibrationSettings:
    evidence_count: int
    bias: float
    weights: list[float]
    usual_rows_per_token: float
    rivals: bool
    def __init__(self) -> None: ...

class ProbabilityTolerance:
    entry: float
    row_sum: float
    def __init__(self) -> None: ...

class SpotSettings:
    alphabet: str
    blank_index: int
    beam_width: int
    beta: float
    min_keyword_score: float
    max_gap: int
    min_clip: float
    top_n: int
    spellings: list[Spelling]
    keywords: list[str]
    least_confidence: list[float]
    calibration: CalibrationSettings
    variants: list[int]
    fold: list[int]
    separator: int
    raw: bool
    pause_rows: int
    tolerance: ProbabilityTolerance
    def __init__(self) -> None: ...

class StreamClosed(ValueError): ...

MAX_SPELLING_TOKENS: int

class Plan:
    def __init__(self, settings: SpotSettings) -> None: ...
    def spot(self, probs: npt.NDArray[np.float32]) -> Spotted: ...
    def stream(self) -> Stream: ...
    @property
    def runs_kept(self) -> int: ...

class Stream:
    def feed(self, rows: npt.NDArray[np.float32], check: bool = False) -> list[Found] | None: ...
    def finish(self) -> list[Found]: ...
    def abandon(self) -> None: ...
    def check_open(self) -> None: ...
    @property
    def rows_seen(self) -> int: ...
    @property
    def leads(self) -> Leads: ...
    @property
    def finished(self) -> bool: ...
    @property
    def broken(self) -> bool: ...

def summarise(
    probs: npt.NDArray[np.float32], tolerance: ProbabilityTolerance, log_distance: bool = False
) -> Totals: ...
def vector_path() -> str: ...
