"""The PP-OCRv4 models that ship in the rapidocr-onnxruntime wheel: its text
detector, run with the library's own pre- and post-processing, and its
text-line recogniser, run directly with onnxruntime.

Sessions open on first use, so a front-end that holds these pickles as its
settings and opens its own sessions in each worker process.
"""

from __future__ import annotations

import importlib.metadata
import math
import os
from dataclasses import dataclass

import numpy as np
import numpy.typing as npt

from ..errors import SpotError
from .extra import install_hint, need_extra
from .geometry import Corners, crop_map, crop_size

WHEEL = "rapidocr-onnxruntime"
DETECTOR_FILE = "rapidocr_onnxruntime/models/ch_PP-OCRv4_det_infer.onnx"
RECOGNISER_FILE = "rapidocr_onnxruntime/models/ch_PP-OCRv4_rec_infer.onnx"
INPUT_HEIGHT = 48      # the recogniser's input height
MIN_INPUT_WIDTH = 320  # narrower lines are padded to this width, as the library does
ROW_PIXELS = 8         # the recogniser emits one row per 8 pixels of its input's width


def model_path(member: str) -> str:
    """A model file inside the installed wheel."""
    try:
        wheel = importlib.metadata.distribution(WHEEL)
    except importlib.metadata.PackageNotFoundError:
        raise SpotError(f"reading pages needs the [ocr] extra ({WHEEL} is not installed): {install_hint()}") from None
    path = str(wheel.locate_file(member))
    if not os.path.exists(path):
        raise SpotError(f"{WHEEL} is installed without its model {os.path.basename(path)}: reinstall it")
    return path


@dataclass(frozen=True)
class DetectorSettings:
    """The detector's settings: the library's defaults (``config.yaml`` of the
    wheel), with ``max_side`` the longest side a page is scaled down to
    before detection and ``unclip_ratio`` how far each found text region is
    grown back into a line's box."""

    max_side: int = 2000
    limit_side: int = 736
    threshold: float = 0.3
    box_threshold: float = 0.5
    unclip_ratio: float = 1.6


class TextDetector:
    """Finds text lines on a page: each a quadrilateral, corners clockwise from
    the top-left, in pixels of the page."""

    def __init__(self, settings: DetectorSettings, threads: int | None) -> None:
        detect = need_extra("rapidocr_onnxruntime.ch_ppocr_det", WHEEL)
        self._settings = settings
        self._detector = detect.TextDetector({
            "model_path": model_path(DETECTOR_FILE),
            "use_cuda": False, "use_dml": False,
            "intra_op_num_threads": threads or -1, "inter_op_num_threads": threads or -1,
            "limit_side_len": settings.limit_side, "limit_type": "min",
            "mean": [0.5, 0.5, 0.5], "std": [0.5, 0.5, 0.5],
            "thresh": settings.threshold, "box_thresh": settings.box_threshold, "max_candidates": 1000,
            "unclip_ratio": settings.unclip_ratio, "use_dilation": True, "score_mode": "fast",
        })

    def __call__(self, bgr: npt.NDArray[np.uint8]) -> list[Corners]:
        cv2 = need_extra("cv2", "opencv-python")
        height, width = bgr.shape[:2]
        scale = min(1.0, self._settings.max_side / max(height, width))
        small = bgr if scale == 1.0 else cv2.resize(bgr, (max(round(width * scale), 1), max(round(height * scale), 1)),
                                                     interpolation=cv2.INTER_AREA)
        found, _ = self._detector(small)
        if found is None or len(found) == 0:
            return []
        sx, sy = width / small.shape[1], height / small.shape[0]
        return [tuple((float(x) * sx, float(y) * sy) for x, y in quad) for quad in found]  # type: ignore[misc]


class TextRecogniser:
    """PP-OCRv4's text-line recogniser: a straightened line in, one row of
    probabilities per 8 pixels of its 48-pixel-high input out."""

    def __init__(self, threads: int | None) -> None:
        onnxruntime = need_extra("onnxruntime", "onnxruntime")
        options = onnxruntime.SessionOptions()
        options.log_severity_level = 3
        if threads:
            options.intra_op_num_threads = threads
            options.inter_op_num_threads = 1
        self._session = onnxruntime.InferenceSession(model_path(RECOGNISER_FILE), options,
                                                     providers=["CPUExecutionProvider"])
        characters = self._session.get_modelmeta().custom_metadata_map["character"].split("\n")
        # Column 0 is the blank and the last column a space appended after the list.
        self.labels = ("blank", *characters, " ")

    def __call__(self, line: npt.NDArray[np.uint8]) -> tuple[npt.NDArray[np.float32], int]:
        """The line's output rows, and the width of the line at the input height."""
        cv2 = need_extra("cv2", "opencv-python")
        height, width = line.shape[:2]
        input_width = max(int(math.ceil(INPUT_HEIGHT * width / height)), 1)
        resized = cv2.resize(line, (input_width, INPUT_HEIGHT)).astype(np.float32)
        padded = np.zeros((1, 3, INPUT_HEIGHT, max(input_width, MIN_INPUT_WIDTH)), dtype=np.float32)
        # BGR scaled to [-1, 1]; the padding is 0, as the library pads.
        padded[0, :, :, :input_width] = resized.transpose(2, 0, 1) / 127.5 - 1.0
        (out,) = self._session.run(None, {"x": padded})
        probs: npt.NDArray[np.float32] = out[0]
        return probs, input_width


def straightened(bgr: npt.NDArray[np.uint8], corners: Corners) -> npt.NDArray[np.uint8]:
    """The line of these corners warped upright into its crop."""
    cv2 = need_extra("cv2", "opencv-python")
    width, height = crop_size(corners)
    crop: npt.NDArray[np.uint8] = cv2.warpPerspective(bgr, crop_map(corners).astype(np.float32), (width, height),
                                                      borderMode=cv2.BORDER_REPLICATE, flags=cv2.INTER_CUBIC)
    return crop


