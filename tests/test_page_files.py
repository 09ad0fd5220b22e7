"""Reading pages: names, multi-page TIFFs, PDFs at their resolution, damaged
and encrypted files, and the missing extra's line. (tests/data/encrypted.pdf
is one page made with reportlab's ``Canvas(..., encrypt="secret")``.)"""

import builtins
import io
from pathlib import Path

import numpy as np
import pytest

from ostrel_spot import SpotError
from ostrel_spot.pages.page_files import read_pages

Image = pytest.importorskip("PIL.Image", reason="reading pages needs the [ocr] extra")
pytest.importorskip("pypdfium2", reason="reading PDFs needs the [ocr] extra")

ENCRYPTED = Path(__file__).parent / "data" / "encrypted.pdf"


def grey(value, size=(40, 30)):
    return Image.new("L", size, value)


def image_bytes(image, kind, **options):
    out = io.BytesIO()
    image.save(out, kind, **options)
    return out.getvalue()


@pytest.fixture
def here(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.mark.parametrize("name, kind", [("scan.png", "PNG"), ("scan.JPG", "JPEG"), ("scan.tif", "TIFF")])
def test_a_single_image_is_one_page_named_as_given_in_rgb(here, name, kind):
    (here / name).write_bytes(image_bytes(grey(200), kind))
    pages = list(read_pages(name, 200))
    assert [n for n, _ in pages] == [name]
    assert pages[0][1].shape == (30, 40, 3) and pages[0][1].dtype == np.uint8
    assert abs(int(pages[0][1].mean()) - 200) <= 1


def test_each_frame_of_a_tiff_is_a_page_named_from_p1(here):
    first, *rest = [grey(v) for v in (10, 120, 250)]
    (here / "fax.tiff").write_bytes(image_bytes(first, "TIFF", save_all=True, append_images=rest))
    pages = list(read_pages("fax.tiff", 200))
    assert [n for n, _ in pages] == ["fax.tiff:p1", "fax.tiff:p2", "fax.tiff:p3"]
    assert [int(p.mean()) for _, p in pages] == [10, 120, 250]


def test_transparency_lies_on_white_paper(here):
    Image.new("RGBA", (8, 8), (0, 0, 0, 0)).save(here / "clear.png")
    ((_, pixels),) = read_pages("clear.png", 200)
    assert pixels.min() == 255


@pytest.mark.parametrize("dpi", [72, 200])
def test_every_pdf_page_is_rendered_at_the_dpi(here, dpi):
    # Pillow writes each image as a page of width / resolution inches.
    first, second = grey(0, (144, 72)), grey(255, (72, 144))
    first.save(here / "two.pdf", save_all=True, append_images=[second], resolution=72)
    pages = list(read_pages("two.pdf", dpi))
    assert [n for n, _ in pages] == ["two.pdf:p1", "two.pdf:p2"]
    scale = dpi / 72
    assert [p.shape[:2] for _, p in pages] == [(round(72 * scale), round(144 * scale)),
                                               (round(144 * scale), round(72 * scale))]
    assert pages[0][1].max() < 30 and pages[1][1].min() > 225


def test_a_one_page_pdf_still_names_its_page(here):
    grey(0).save(here / "one.pdf")
    assert [n for n, _ in read_pages("one.pdf", 100)] == ["one.pdf:p1"]


def damaged_png():
    return image_bytes(grey(128, (200, 200)), "PNG")[:-60]


@pytest.mark.parametrize("name, content, message", [
    ("cut.png", damaged_png(), "cut.png: the image is damaged (image file is truncated)"),
    ("noise.jpg", b"\xff\xd8\xff\xe0 not really a jpeg" * 4, "noise.jpg: the image is damaged (truncated File"
     " Read)"),
    ("notes.png", b"shopping list", "notes.png: not an image of a kind that can be read (PNG, JPEG, TIFF)"),
    ("empty.png", b"", "empty.png: the file is empty"),
    ("cut.pdf", b"%PDF-1.4\n1 0 obj <</Type /Catalog", "cut.pdf: not a PDF that can be read (failed to load"
     " document (PDFium: Data format error))"),
    ("text.pdf", b"hello", "text.pdf: not a PDF that can be read (failed to load document (PDFium: Data format"
     " error))"),
])
def test_a_damaged_file_is_one_line_naming_it(here, name, content, message):
    (here / name).write_bytes(content)
    with pytest.raises(SpotError) as caught:
        list(read_pages(name, 200))
    assert str(caught.value) == message


def test_a_damaged_frame_of_a_tiff_names_its_page(here):
    pages = [grey(v, (300, 300)) for v in (0, 255)]
    data = image_bytes(pages[0], "TIFF", save_all=True, append_images=pages[1:])
    (here / "fax.tif").write_bytes(data[:len(data) * 3 // 4])
    with pytest.raises(SpotError, match=r"^fax\.tif(:p\d)?: "):
        list(read_pages("fax.tif", 200))


@pytest.mark.parametrize("name, message", [
    ("missing.png", "missing.png: no such file"),
    ("folder.pdf", "folder.pdf: is a directory"),
])
def test_a_file_that_is_not_there_is_named(here, name, message):
    (here / "folder.pdf").mkdir()
    with pytest.raises(SpotError) as caught:
        list(read_pages(name, 200))
    assert str(caught.value) == message


def test_an_encrypted_pdf_says_so():
    with pytest.raises(SpotError) as caught:
        list(read_pages(str(ENCRYPTED), 200))
    assert str(caught.value) == f"{ENCRYPTED}: the PDF is encrypted (protected by a password)"


@pytest.fixture
def no_pdfium(monkeypatch):
    real_import = builtins.__import__

    def refusing(name, *args, **kwargs):
        if name == "pypdfium2":
            raise ImportError(name)
        return real_import(name, *args, **kwargs)

    monkeypatch.delitem(__import__("sys").modules, "pypdfium2")
    monkeypatch.setattr(builtins, "__import__", refusing)


@pytest.mark.parametrize("checkout, hint", [(True, "pip install '.[ocr]'"), (False, "pip install 'ostrel[ocr]'")])
def test_the_missing_extra_is_named_with_how_to_install_it(here, no_pdfium, checkout, hint):
    if checkout:
        (here / "pyproject.toml").write_text('[project]\nname = "ostrel"\n')
    with pytest.raises(SpotError) as caught:
        list(read_pages("any.pdf", 200))
    assert str(caught.value) == f"reading pages needs the [ocr] extra (pypdfium2 is not installed): {hint}"
