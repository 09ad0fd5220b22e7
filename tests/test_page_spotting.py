"""Pages through the spotter and the command: a spotter for the front-end's
model, one input per page with its lines and boxes, pages without text, the
command's options for pages and its output columns; and, where the [ocr]
extra is installed, PP-OCRv4 on a shipped page."""

import importlib.util
import io
import pickle
import json
import shutil
import warnings
from pathlib import Path

import numpy as np
import pytest

from ostrel_spot import Detection, SpotError, Spotter, evaluate, read_truth
from ostrel_spot.cli import main
from ostrel_spot.frontend import ModelProfile
from ostrel_spot.output import write_csv, write_table
from ostrel_spot.pages import NoTextWarning, PageFrontEnd
from ostrel_spot.pages.front_end import _Sessions

from spot_planting import LABELS, planted

Image = pytest.importorskip("PIL.Image", reason="reading pages needs the [ocr] extra")
pytest.importorskip("pypdfium2", reason="reading PDFs needs the [ocr] extra")

ROOT = Path(__file__).resolve().parent.parent
PAGE = ROOT / "examples" / "data" / "pages_dev" / "receipt_10.jpg"
PROFILE = ModelProfile("letters", tuple(LABELS), blank=0, word_separator=" ", frame_seconds=None, case_blind=True)


def test_a_spotter_for_a_model_takes_what_the_model_brings():
    spotter = Spotter.for_model(PROFILE, ["ab"])
    assert list(spotter.vocabulary.labels) == LABELS
    assert spotter.spot_options.ignore_case and spotter.spot_options.word_separator == " "
    timed = Spotter.for_model(ModelProfile("x", tuple(LABELS), 0, frame_seconds=0.02), ["ab"], ignore_case=False)
    assert timed.spot_options.frame_seconds == 0.02 and not timed.spot_options.ignore_case
    (found,) = timed.spot(planted("__ab__"))
    assert (found.start_seconds, found.end_seconds) == pytest.approx((0.04, 0.08))


class Lines:
    """A detector that finds the same two lines on every page: the first at
    (100, 50)-(340, 80) with "__ab__" read from it, the second lower with
    "_c_ab_"; and one that finds nothing."""

    def __init__(self, found=True):
        self.found = found

    def __call__(self, bgr):
        if not self.found:
            return []
        return [((100.0, 150.0), (340.0, 150.0), (340.0, 180.0), (100.0, 180.0)),
                ((100.0, 50.0), (340.0, 50.0), (340.0, 80.0), (100.0, 80.0))]


class Reader:
    labels = tuple(LABELS)

    def __call__(self, crop):
        # The crop is 240 x 30; at 48 high it is 384 wide, 48 rows of 8, of which the text is the first six.
        text = "_c_ab_" if crop[:4, :4].min() < 128 else "__ab__"  # the lower line starts with a dot
        return planted(text + "_" * 42), 384


def fake_front_end(found=True):
    front_end = PageFrontEnd()
    front_end._sessions = _Sessions(Lines(found), Reader())
    front_end._labels = Reader.labels
    return front_end


@pytest.fixture
def pages(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    white = Image.new("RGB", (400, 300), "white")
    white.paste((0, 0, 0), (100, 150, 103, 153))
    white.save("scan.png")
    white.save("two.pdf", save_all=True, append_images=[white.copy()], resolution=200)  # as read at 200 dpi
    return tmp_path


@pytest.mark.parametrize("jobs", [1, 2])
def test_each_page_is_an_input_with_its_lines_in_reading_order_and_boxes(pages, jobs):
    front_end = fake_front_end()
    spotter = Spotter.for_model(front_end, ["ab"])
    seen = []
    found = spotter.spot_files(["scan.png", "two.pdf"], jobs=jobs, workers="threads", on_input=seen.append)
    assert list(found) == ["scan.png", "two.pdf:p1", "two.pdf:p2"] and sorted(seen) == sorted(found)
    for detections in found.values():
        # The upper line is line 0 though the detector gave it second. Rows 2:4 of the 384 input pixels
        # of a 240-pixel line, less and more the mapping's 3/4 of a row: input pixels 10 to 38, crop
        # pixels 6.25 to 23.75, from x = 100; a tenth of the line's 30 pixels off its top and bottom.
        assert [(d.line, d.box) for d in detections] == [(0, (106, 53, 124, 77)), (1, (111, 153, 129, 177))]


def test_a_page_without_text_warns_and_finds_nothing(pages):
    spotter = Spotter.for_model(fake_front_end(found=False), ["ab"])
    with pytest.warns(NoTextWarning) as caught:
        assert spotter.spot_files(["scan.png", "two.pdf"]) == {"scan.png": [], "two.pdf:p1": [], "two.pdf:p2": []}
    assert [str(w.message) for w in caught] == ["scan.png: no text lines found", "two.pdf:p1: no text lines found",
                                                 "two.pdf:p2: no text lines found"]


def test_a_spotter_for_other_labels_refuses_the_pages(pages):
    spotter = Spotter(LABELS[:-1], 0, ["ab"])
    with pytest.raises(SpotError) as caught:
        spotter.spot_files(["scan.png"], front_ends=[fake_front_end()])
    assert str(caught.value) == ("scan.png: read by the pp-ocrv4 model, whose labels are not the spotter's: build the"
                                 " spotter with Spotter.for_model")


def test_a_front_end_pickles_as_its_settings_and_opens_its_models_where_it_is_used():
    front_end = fake_front_end()
    front_end.dpi = 150
    copy = pickle.loads(pickle.dumps(front_end))
    assert copy == front_end and copy._sessions is None and front_end._sessions is not None


@pytest.mark.parametrize("settings, message", [
    ({"dpi": 0}, "dpi must be a number from 10 to 1200, not 0"),
    ({"threads": 0}, "threads must be a whole number of at least 1, not 0"),
])
def test_a_front_ends_settings_are_checked(settings, message):
    with pytest.raises(SpotError) as caught:
        PageFrontEnd(**settings)
    assert str(caught.value) == message


def page_detection(line, box):
    return Detection(keyword="ab", spelling=("a", "b"), score=1.5, timestep=2, end=4, start_row=2, end_row=4,
                     confidence=0.9, token_posteriors=(0.9, 0.9), span_fit=1.0, line=line, box=box)


def test_the_table_and_csv_add_the_line_and_box_on_pages():
    results = {"scan.png": [page_detection(3, (10, 20, 30, 40))]}
    table, sheet, empty = io.StringIO(), io.StringIO(), io.StringIO()
    write_table(results, table, False, True)
    write_csv(results, sheet, False, True)
    write_csv({"scan.png": []}, empty, False, True)
    assert table.getvalue().splitlines()[0].split()[-5:] == ["line", "x0", "y0", "x1", "y1"]
    assert table.getvalue().splitlines()[1].split()[-5:] == ["3", "10", "20", "30", "40"]
    assert sheet.getvalue().splitlines()[1] == "scan.png,ab,ab,2,4,1.5,0.900,2,4,3,10,20,30,40"
    assert empty.getvalue() == "input,keyword,spelling,start_row,end_row,score,confidence,timestep,end,line,x0,y0,x1,y1\n"


@pytest.mark.parametrize("arguments, message", [
    (["-k", "ab", "--match-case", "--ignore-case", "scan.png"],
     "ostrel-spot: --match-case and --ignore-case ask for opposites: give one (see --help)"),
    (["-k", "ab", "out.npy"], "ostrel-spot: out.npy: a matrix file needs the model's --labels (see --help)"),
    (["-k", "ab", "--stream", "--columns", "3"], "ostrel-spot: the following arguments are required: --labels"
     " (see --help)"),
])
def test_the_command_says_what_pages_and_matrices_need(pages, capsys, arguments, message):
    np.save("out.npy", planted("__ab__"))
    try:
        status = main(arguments)
    except SystemExit as exited:  # the argument parser's own mistakes
        status = exited.code
    assert status == 2
    assert capsys.readouterr().err == message + "\n"


ocr = pytest.mark.skipif(not all(importlib.util.find_spec(m) for m in ("onnxruntime", "rapidocr_onnxruntime", "cv2")),
                         reason="PP-OCRv4 comes with the [ocr] extra")


@ocr
def test_a_shipped_page_read_by_pp_ocrv4_finds_its_keywords_where_they_are(tmp_path, monkeypatch, capsys):
    """The command at its defaults on a receipt of the development part, with
    a blank page (a warning, no detections) and a damaged one beside it."""
    monkeypatch.chdir(tmp_path)
    shutil.copy(PAGE, "receipt.jpg")
    Image.new("L", (300, 200), 255).save("blank.png")
    truth = read_truth(ROOT / "examples" / "data" / "pages_dev_truth.json")
    keywords = ["amount", "receipt", "shipping", "price", "discount", "number", "service", "contract", "address",
                "office"]
    words = [a for k in keywords for a in ("-k", k)]
    with warnings.catch_warnings():
        warnings.simplefilter("default")  # as the command runs outside the tests: each warning one line
        assert main([*words, "--json", "receipt.jpg", "blank.png"]) == 0
    captured = capsys.readouterr()
    assert captured.err == "ostrel-spot: warning: blank.png: no text lines found\n"
    document = json.loads(captured.out)
    assert [i["name"] for i in document["inputs"]] == ["receipt.jpg", "blank.png"]
    found = {i["name"]: [Detection(**{**d, "spelling": tuple(d["spelling"]), "token_posteriors": (),
                                      "box": tuple(d["box"])}) for d in i["detections"]]
             for i in document["inputs"][:1]}
    m = evaluate({"receipt_10.jpg": found["receipt.jpg"]}, {"receipt_10.jpg": truth["receipt_10.jpg"]}, keywords,
                 ignore_case=True).measures()
    assert m["occurrences"] >= 3 and m["correct"] == m["occurrences"] and m["false"] == 0
    assert m["median_box_iou"] > 0.75
    # In worker processes: each opens its own models, and the blank page's warning still reaches the command.
    with warnings.catch_warnings():
        warnings.simplefilter("default")
        assert main([*words, "--json", "--jobs", "2", "receipt.jpg", "blank.png"]) == 0
    captured = capsys.readouterr()
    assert json.loads(captured.out) == document
    assert captured.err == "ostrel-spot: warning: blank.png: no text lines found\n"
    Path("cut.jpg").write_bytes(PAGE.read_bytes()[:2000])
    assert main([*words, "receipt.jpg", "cut.jpg"]) == 2
    captured = capsys.readouterr()
    assert captured.out == "" and captured.err.startswith("ostrel-spot: cut.jpg: the image is damaged (")


def test_a_folder_stands_for_its_pages_and_matrices(pages):
    from ostrel_spot.inputs import expand_inputs

    Path("in/deeper").mkdir(parents=True)
    for name in ("in/b.PNG", "in/a.npy", "in/deeper/c.pdf", "in/notes.txt", "in/d.tiff"):
        Path(name).write_bytes(b"")
    assert expand_inputs(["in"]) == ["in/a.npy", "in/b.PNG", "in/d.tiff", "in/deeper/c.pdf"]


def test_pages_are_counted_with_their_rate_and_nothing_is_drawn_without_tqdm(monkeypatch):
    from ostrel_spot.input_progress import InputProgress

    out = io.StringIO()
    counter = InputProgress(out, "page")
    for name in ("a.png", "b.pdf:p1", "b.pdf:p2"):
        counter(name)
    counter.close()
    drawn = out.getvalue().split("\r")
    assert any(part.startswith("3 pages [00:00, ") and "page/s]" in part for part in drawn), drawn
    monkeypatch.setitem(__import__("sys").modules, "tqdm", None)  # as if it were not installed
    quiet = io.StringIO()
    counter = InputProgress(quiet, "page")
    counter("a.png")
    counter.close()
    assert quiet.getvalue() == ""
