"""Where a line's rows land on its page, and the order lines are read in."""

import math

import numpy as np
import pytest

from ostrel_spot.pages.front_end import upright
from ostrel_spot.pages.geometry import BoxMapping, PageLineGeometry, crop_map, perspective
from ostrel_spot.pages.reading_order import reading_order

EXACT = BoxMapping(0.0, 0.0, 0.0)


def turned_rectangle(cx, cy, width, height, degrees):
    """The corners (top-left first, clockwise on the page) of a rectangle turned about its middle."""
    t = math.radians(degrees)
    corners = []
    for dx, dy in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
        x, y = dx * width / 2, dy * height / 2
        corners.append((cx + x * math.cos(t) - y * math.sin(t), cy + x * math.sin(t) + y * math.cos(t)))
    return tuple(corners)


def test_the_map_to_the_crop_takes_the_corners_to_its_corners():
    corners = turned_rectangle(300, 200, 240, 40, 7)
    m = crop_map(corners)
    mapped = [(m @ [x, y, 1]) for x, y in corners]
    width, height = 240, 40
    assert np.allclose([(p[0] / p[2], p[1] / p[2]) for p in mapped], [(0, 0), (width, 0), (width, height), (0, height)],
                       atol=1.5)
    cv2 = pytest.importorskip("cv2", reason="OpenCV comes with the [ocr] extra")
    source = np.array(corners, dtype=np.float32)
    target = np.array([[0, 0], [10, 0], [10, 3], [0, 3]], dtype=np.float32)
    assert np.allclose(perspective(source.astype(float), target.astype(float)),
                       cv2.getPerspectiveTransform(source, target), atol=1e-6)


def straight_line(degrees):
    """A line of text 480 by 36 pixels about (400, 300), turned, with its corners
    as the detector gives them (clockwise from the top-left of the page) and
    straightened as the front-end does; and a mark 64 pixels along it, 96 from
    its middle, as high as the line, turned with it."""
    t = math.radians(degrees)
    along = (math.cos(t), math.sin(t))
    line = turned_rectangle(400, 300, 480, 36, degrees)
    mark = turned_rectangle(400 + 96 * along[0], 300 + 96 * along[1], 64, 32, degrees)
    if degrees == 90.0:  # as the detector gives a tall box: from the page's top-left
        line = tuple(line[i] for i in (3, 0, 1, 2))
    return upright(line), mark


@pytest.mark.parametrize("degrees", [0.0, 2.5, -9.0, 90.0])
def test_a_box_planted_in_a_turned_line_comes_back_where_it_was(degrees):
    """The mark found in the straightened crop's columns, turned into output
    rows, and mapped back to the page lands on its box."""
    cv2 = pytest.importorskip("cv2", reason="OpenCV comes with the [ocr] extra")
    from ostrel_spot.pages.ocr_models import INPUT_HEIGHT, ROW_PIXELS, straightened

    corners, mark = straight_line(degrees)
    page = np.full((600, 800, 3), 255, np.uint8)
    cv2.fillPoly(page, [np.round(np.array(mark)).astype(np.int32)], (0, 0, 0))
    crop = straightened(page, corners)
    assert abs(crop.shape[0] - 36) <= 1 and abs(crop.shape[1] - 480) <= 1  # read at 48 high, 640 wide
    dark = np.flatnonzero(crop.min(axis=(0, 2)) < 128)
    input_width = math.ceil(INPUT_HEIGHT * crop.shape[1] / crop.shape[0])
    to_rows = input_width / crop.shape[1] / ROW_PIXELS
    rows = int(dark[0] * to_rows), math.ceil((dark[-1] + 1) * to_rows)
    found = PageLineGeometry(corners, input_width, 800, 600, ROW_PIXELS, EXACT).box(*rows)
    xs, ys = [p[0] for p in mark], [p[1] for p in mark]
    planted = (min(xs), min(ys), max(xs), max(ys))
    # Within a row (6 pixels of the crop) along the line, and the line's margin of 2 pixels across it.
    along, across = (0, 1) if degrees != 90.0 else (1, 0)  # x or y first
    for i in (0, 2):
        assert abs(found[i + along] - planted[i + along]) <= 8 + 1
        assert abs(found[i + across] - planted[i + across]) <= 2 + 2 * abs(math.sin(math.radians(degrees))) * 32 + 1


def test_a_box_stays_on_the_page_and_in_the_line():
    corners = ((-20.0, 10.0), (220.0, 10.0), (220.0, 50.0), (-20.0, 50.0))
    geometry = PageLineGeometry(corners, 288, 200, 100, 8, BoxMapping(-1.0, 1.0, 0.1))
    assert geometry.box(0, 1000) == (0, 14, 200, 46)
    assert geometry.box(10, 5) == (40, 14, 40, 46)  # an empty stretch is an empty box, not a reversed one


def box(x0, y0, x1, y1):
    return ((x0, y0), (x1, y0), (x1, y1), (x0, y1))


def test_a_header_then_the_left_column_then_the_right():
    header = box(100, 50, 1500, 90)
    left = [box(100, 150 + 50 * i, 700, 185 + 50 * i) for i in range(4)]
    right = [box(900, 150 + 50 * i, 1500, 185 + 50 * i) for i in range(4)]
    lines = [right[0], left[2], header, left[0], right[3], left[1], right[1], left[3], right[2]]
    order = [lines[i] for i in reading_order(lines)]
    assert order == [header, *left, *right]


@pytest.mark.parametrize("degrees", [-2.0, 1.5])
def test_a_turned_page_is_read_line_by_line(degrees):
    lines = [turned_rectangle(800, 200 + 45 * i, 1400, 34, degrees) for i in range(12)]
    shuffled = [lines[i] for i in (5, 0, 11, 3, 8, 1, 10, 2, 7, 4, 9, 6)]
    assert [shuffled[i] for i in reading_order(shuffled)] == lines


def test_lines_on_one_row_read_left_to_right_and_no_lines_is_no_order():
    row = [box(600, 100, 700, 130), box(100, 102, 300, 131), box(350, 99, 500, 129)]
    assert reading_order(row) == [1, 2, 0]
    assert reading_order([]) == []
