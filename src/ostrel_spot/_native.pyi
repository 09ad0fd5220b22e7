# The native part of ostrel_spot (built from ostrel_spot/native/).
import numpy as np
import numpy.typing as npt

NativeDetection = tuple[int, float, int, int, int, int, float, tuple[float, ...], float, int, float, float]
# finite, max, min, worst_row, worst_sum
Totals = tuple[bool, float, float, int, float]

class Plan:
    def __init__(
        self,
        alphabet: str,
        blank: int,
        beam_width: int,
        beta: float,
        min_keyword_score: float,
        max_gap: int,
        min_clip: float,
        top_n: int,
        spellings: list[tuple[str, list[int], int, float]],
        keywords: list[str],
        least_confidence: list[float],
        separator: int,
        raw: bool,
        bias: float,
        weights: list[float],
        rivals: bool,
        variants: list[int],
        fold: list[int],
    ) -> None: ...
    def spot(self, probs: npt.NDArray[np.float32]) -> tuple[list[NativeDetection], Totals]: ...
    def stream(self) -> Stream: ...
    @property
    def runs_kept(self) -> int: ...

class Stream:
    def feed(self, rows: npt.NDArray[np.float32], check: bool = False) -> list[NativeDetection] | None: ...
    def finish(self) -> list[NativeDetection]: ...
    @property
    def rows_seen(self) -> int: ...
    @property
    def finished(self) -> bool: ...

def summarise(probs: npt.NDArray[np.float32], log_distance: bool = False) -> Totals: ...
def vector_path() -> str: ...
