"""Where a text line's output rows lie on its page.

A line is read from a quadrilateral of the page (the detector's box, its
corners in the order top-left, top-right, bottom-right, bottom-left of the
text), straightened by a perspective warp into a ``crop_width`` by
``crop_height`` crop, and resized to the recogniser's input height, which
makes it ``input_width`` pixels wide; the recogniser pads narrow lines on
the right and emits one row per ``row_pixels`` pixels of its input. So row
``r`` covers the input's columns ``[r * row_pixels, (r + 1) * row_pixels)``
and the crop's ``crop_width / input_width`` times those; the rows
``start_row:end_row`` of a detection are that stretch of the crop, from its
top to its bottom less ``BoxMapping.inset`` of its height each side, and
the four corners of it, taken back through the warp to the page, give the
axis-aligned box. The shifts of ``BoxMapping`` move the stretch's ends by a
share of a row: a CTC model's peak for a character need not sit over the
character's middle.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np
import numpy.typing as npt

Corners = tuple[tuple[float, float], tuple[float, float], tuple[float, float], tuple[float, float]]


@dataclass(frozen=True)
class BoxMapping:
    """How a detection's rows become its box, chosen on the development pages
    (``examples/fit_page_mapping.py``: of a grid of shifts by quarter rows and
    insets by 5 %, the best median IoU, 0.875, with no detection lost).

    ``start_shift`` and ``end_shift`` move the left and right ends, in rows;
    ``inset`` trims that share of the crop's height off its top and bottom
    (the detector's box holds the text with a margin)."""

    start_shift: float = -0.75
    end_shift: float = 0.75
    inset: float = 0.1


def perspective(source: npt.NDArray[np.float64], target: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
    """The 3x3 projective map taking four points onto four others (as OpenCV's
    getPerspectiveTransform): h33 = 1 and eight equations for the rest."""
    rows = []
    values = []
    for (x, y), (u, v) in zip(source, target):
        rows.append([x, y, 1, 0, 0, 0, -u * x, -u * y])
        rows.append([0, 0, 0, x, y, 1, -v * x, -v * y])
        values += [u, v]
    solution = np.linalg.solve(np.array(rows, dtype=np.float64), np.array(values, dtype=np.float64))
    return np.append(solution, 1.0).reshape(3, 3)


def crop_size(corners: Corners) -> tuple[int, int]:
    """The straightened crop's width and height: its longer opposite sides."""
    p = np.array(corners, dtype=np.float64)
    width = max(np.linalg.norm(p[0] - p[1]), np.linalg.norm(p[3] - p[2]))
    height = max(np.linalg.norm(p[0] - p[3]), np.linalg.norm(p[1] - p[2]))
    return max(int(width), 1), max(int(height), 1)


def crop_map(corners: Corners) -> npt.NDArray[np.float64]:
    """The map from the page to the straightened crop of these corners."""
    width, height = crop_size(corners)
    target = np.array([[0, 0], [width, 0], [width, height], [0, height]], dtype=np.float64)
    return perspective(np.array(corners, dtype=np.float64), target)


@dataclass(frozen=True)
class PageLineGeometry:
    """A line's place on its page (see the module's text): what maps its
    output rows back to pixels of the page as stored."""

    corners: Corners
    input_width: int
    page_width: int
    page_height: int
    row_pixels: int = 8
    mapping: BoxMapping = BoxMapping()

    def box(self, start_row: int, end_row: int) -> tuple[int, int, int, int]:
        width, height = crop_size(self.corners)
        scale = width / self.input_width
        x0 = min(max((start_row + self.mapping.start_shift) * self.row_pixels, 0.0), self.input_width) * scale
        x1 = min(max((end_row + self.mapping.end_shift) * self.row_pixels, 0.0), self.input_width) * scale
        x1 = max(x0, x1)
        y0, y1 = self.mapping.inset * height, (1.0 - self.mapping.inset) * height
        to_page = np.linalg.inv(crop_map(self.corners))
        points = np.array([[x0, y0, 1.0], [x1, y0, 1.0], [x1, y1, 1.0], [x0, y1, 1.0]]) @ to_page.T
        # Rounded first, so that a corner a hair past a pixel's edge does not take in the pixel.
        xs, ys = np.round(points[:, 0] / points[:, 2], 6), np.round(points[:, 1] / points[:, 2], 6)
        return (min(max(math.floor(xs.min()), 0), self.page_width), min(max(math.floor(ys.min()), 0), self.page_height),
                min(max(math.ceil(xs.max()), 0), self.page_width), min(max(math.ceil(ys.max()), 0), self.page_height))
