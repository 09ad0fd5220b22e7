"""Writes the page sets of the examples: examples/data/pages_dev/, pages_test/.

Renders pages of everyday documents (invoices, letters, price tables, two-
column articles, receipts, forms, statements) with Pillow in Debian's fonts,
damages them as a scanner would (a slight rotation, blur, noise, grey paper,
JPEG), and writes each page with the truth of every word on it: its text,
its text line and its box in pixels of the page as stored. The test part
adds one 2-page PDF with rendered text (reportlab, fonts embedded), whose
truth boxes are those of its characters as PDFium places them at 200 dpi,
the resolution ``ostrel-spot`` renders PDFs at by default.

Two parts, each with its own fonts, keywords, wording and layouts:
    pages_dev    chose every setting of the page front-end (reading order, the
                 detector's settings, how rows map to pixels)
    pages_test   chose nothing and only reports

Files, for each part:
    pages_<part>/NAME.jpg (or .pdf)     the pages
    pages_<part>_truth.json             the truth (the page truth format of
                                        ostrel-spot evaluate, docs/pages.md)
    pages_<part>_meta.json              fonts, layouts and each page's damage
    examples/keywords/pages_<part>.txt  the part's keywords

Regenerate (the output is the same on every run: seeded text and damage):

    sudo apt-get install fonts-crosextra-carlito fonts-crosextra-caladea fonts-texgyre \
        fonts-open-sans fonts-roboto fonts-linuxlibertine fonts-urw-base35
    pip install '.[ocr]' reportlab==5.1.0
    python examples/make_page_data.py
"""

from __future__ import annotations

import argparse
import io
import json
import math
import random
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

ROOT = Path(__file__).resolve().parent
DATA = ROOT / "data"
KEYWORDS = ROOT / "keywords"
DPI = 200
A4 = (1654, 2339)  # pixels at 200 dpi

FONT_DIRS = [Path("/usr/share/fonts"), Path("/usr/share/texmf/fonts")]
# Fonts used nowhere else in the project, and none shared by the two parts
# (nor a clone of one: TeX Gyre's Termes, Heros, Pagella and Schola are URW's
# Nimbus Roman, Nimbus Sans, P052 and C059 redrawn, so only one of each pair is used).
DEV_FONTS = ["Carlito-Regular.ttf", "Caladea-Regular.ttf", "texgyretermes-regular.otf", "texgyreheros-regular.otf",
             "texgyrepagella-regular.otf", "texgyrecursor-regular.otf", "Carlito-Bold.ttf", "texgyreheros-bold.otf"]
TEST_FONTS = ["OpenSans-Regular.ttf", "Roboto-Regular.ttf", "LinLibertine_R.otf", "LinBiolinum_R.otf",
              "URWBookman-Light.otf", "URWGothic-Book.otf", "C059-Roman.otf", "RobotoCondensed-Regular.ttf",
              "OpenSans-Bold.ttf", "Roboto-Medium.ttf"]
PDF_FONTS = ["OpenSans-Regular.ttf", "OpenSans-Bold.ttf"]

# What each part's documents say: its own keywords, near misses of them, and filler.
PARTS = {
    "dev": {
        "keywords": ["amount", "receipt", "shipping", "price", "discount", "number", "service", "contract",
                     "address", "office"],
        "near": ["amounts", "mount", "recipe", "shopping", "shipment", "prize", "prices", "discounts", "counter",
                 "numeral", "servicing", "contact", "contracted", "addressee", "dress", "officer", "offices"],
        "filler": ["please", "find", "enclosed", "the", "for", "your", "records", "we", "thank", "you", "kindly",
                   "regards", "sincerely", "weekly", "report", "project", "team", "meeting", "notes", "staff",
                   "hours", "quality", "review", "planning", "budget", "update", "summary", "monthly",
                   "warehouse", "supplier", "unit", "quantity", "item", "north", "south", "east", "west", "tools",
                   "paper", "desk", "chairs", "lamp", "cable", "printer", "coffee", "water", "bottle", "box"],
        "company": ["Harbour Tools Ltd", "Westfield Supplies", "Nordic Paper Co", "Brightline Services"],
        "people": ["Maria Olsen", "James Porter", "Lena Fischer", "Tom Walsh", "Nora Patel"],
        "streets": ["12 Quay Street", "48 Mill Lane", "7 Station Road", "230 Elm Avenue"],
        "layouts": ["invoice", "letter", "table", "columns", "receipt", "invoice", "letter", "table", "columns",
                    "receipt"],
        "seed": 41,
    },
    "test": {
        "keywords": ["total", "invoice", "payment", "order", "delivery", "account", "balance", "customer",
                     "refund", "date"],
        "near": ["tonal", "totem", "invoke", "voice", "pavement", "payee", "older", "odder", "deliver", "delicacy",
                 "accord", "amount", "balancing", "ballast", "custom", "costumer", "refuse", "fund", "data",
                 "dare", "gate"],
        "filler": ["dear", "sir", "madam", "with", "reference", "to", "our", "recent", "call", "please", "note",
                   "that", "all", "goods", "remain", "property", "until", "settled", "yours", "faithfully", "best",
                   "wishes", "garden", "chairs", "table", "lamps", "seeds", "soil", "hose", "gloves", "basket",
                   "fence", "paint", "brush", "ladder", "roses", "tulips", "shed", "rake", "spade", "bench",
                   "weekday", "evening", "morning", "river", "valley", "hill", "lake", "harvest", "autumn"],
        "company": ["Greenway Garden Centre", "Oakridge Hardware", "Blue Heron Books", "Maple & Sons"],
        "people": ["Clara Jensen", "Peter Novak", "Aisha Rahman", "Hugo Martin", "Ines Costa"],
        "streets": ["5 Orchard Close", "91 Bridge Street", "16 Linden Row", "3 Ferry Walk"],
        "layouts": ["invoice", "letter", "table", "columns", "receipt", "form", "statement", "invoice", "letter",
                    "table", "columns", "receipt", "form", "statement", "invoice", "letter", "table", "columns",
                    "receipt", "statement"],
        "seed": 97,
    },
}


def font_path(name: str) -> str:
    for folder in FONT_DIRS:
        found = sorted(folder.rglob(name))
        if found:
            return str(found[0])
    raise SystemExit(f"font {name} not found: install the Debian font packages named in this script's text")


@dataclass
class Word:
    text: str
    line: int
    box: list[float]                 # x0, y0, x1, y1 before damage
    characters: list[list[float]]    # each character's [x0, x1]


@dataclass
class Page:
    width: int
    height: int
    image: Image.Image
    draw: ImageDraw.ImageDraw
    words: list[Word] = field(default_factory=list)
    lines: int = 0

    def text(self, x: float, y: float, text: str, font: ImageFont.FreeTypeFont) -> float:
        """Draws one line of text and keeps its words; returns the x after it."""
        self.draw.text((x, y), text, font=font, fill=0)
        left, top, right, bottom = self.draw.textbbox((x, y), text, font=font)
        line = self.lines
        self.lines += 1
        at = 0
        for piece in text.split(" "):
            if piece:
                boxes = []
                for i, c in enumerate(piece):
                    offset = x + font.getlength(text[:at + i])
                    ink = font.getbbox(c)
                    boxes.append([offset + ink[0], offset + ink[2]])
                self.words.append(Word(piece, line, [boxes[0][0], top, boxes[-1][1], bottom], boxes))
            at += len(piece) + 1
        return right


def new_page(size: tuple[int, int]) -> Page:
    image = Image.new("L", size, 255)
    return Page(size[0], size[1], image, ImageDraw.Draw(image))


class Writer:
    """The words of one part's documents, drawn at random."""

    def __init__(self, part: dict, rng: random.Random) -> None:
        self.part, self.rng = part, rng

    def word(self) -> str:
        r = self.rng.random()
        pool = "keywords" if r < 0.12 else "near" if r < 0.22 else "filler"
        w = self.rng.choice(self.part[pool])
        return w.capitalize() if self.rng.random() < 0.08 else w

    def sentence(self, words: int) -> str:
        text = " ".join(self.word() for _ in range(words))
        return text[0].upper() + text[1:] + self.rng.choice([".", ".", ",", ":", ""])

    def money(self) -> str:
        return f"{self.rng.randint(1, 999)}.{self.rng.randint(0, 99):02d}"

    def pick(self, pool: str) -> str:
        return str(self.rng.choice(self.part[pool]))


def fonts_of(names: list[str], rng: random.Random, size: int) -> tuple[ImageFont.FreeTypeFont, ImageFont.FreeTypeFont]:
    regular, bold = rng.sample(names, 2)
    return ImageFont.truetype(font_path(regular), size), ImageFont.truetype(font_path(bold), int(size * 1.4))


def layout_invoice(w: Writer, fonts: list[str]) -> Page:
    rng = w.rng
    page = new_page(A4)
    body, head = fonts_of(fonts, rng, rng.randint(28, 36))
    kw = w.part["keywords"]
    page.text(140, 140, w.pick("company"), head)
    page.text(140, 220, w.pick("streets"), body)
    page.text(1000, 140, f"{kw[1].upper() if w.part is PARTS['test'] else kw[1].capitalize()} {rng.randint(1000, 9999)}", head)
    page.text(1000, 220, f"{rng.choice(kw)} {rng.randint(10, 28)}.{rng.randint(1, 12)}.2026", body)
    y = 380
    for _ in range(rng.randint(2, 4)):
        page.text(140, y, w.sentence(rng.randint(5, 9)), body)
        y += int(body.size * 1.6)
    y += 60
    for _ in range(rng.randint(6, 10)):
        page.text(140, y, w.sentence(rng.randint(2, 4)), body)
        page.text(1000, y, str(rng.randint(1, 20)), body)
        page.text(1250, y, w.money(), body)
        y += int(body.size * 1.7)
    y += 40
    for label in rng.sample(kw, 3):
        page.text(900, y, f"{label} {w.money()}", body)
        y += int(body.size * 1.7)
    y += 60
    for _ in range(rng.randint(2, 3)):
        page.text(140, y, w.sentence(rng.randint(6, 10)), body)
        y += int(body.size * 1.6)
    return page


def layout_letter(w: Writer, fonts: list[str]) -> Page:
    rng = w.rng
    page = new_page(A4)
    body, head = fonts_of(fonts, rng, rng.randint(28, 34))
    page.text(1050, 150, w.pick("company"), body)
    page.text(1050, 200, w.pick("streets"), body)
    page.text(160, 360, w.pick("people"), body)
    page.text(160, 410, w.pick("streets"), body)
    y = 560
    page.text(160, y, w.sentence(rng.randint(3, 5)), head)
    y += 110
    for _ in range(rng.randint(3, 4)):
        for _ in range(rng.randint(3, 6)):
            page.text(160, y, w.sentence(rng.randint(8, 12)), body)
            y += int(body.size * 1.5)
        y += int(body.size * 1.2)
    page.text(160, y + 40, w.pick("people"), body)
    return page


def layout_table(w: Writer, fonts: list[str]) -> Page:
    rng = w.rng
    page = new_page(A4)
    body, head = fonts_of(fonts, rng, rng.randint(26, 32))
    page.text(140, 140, w.sentence(3), head)
    columns = [140, 620, 980, 1300]
    y = 300
    for x, title in zip(columns, rng.sample(w.part["keywords"], 4)):
        page.text(x, y, title.capitalize(), body)
    y += int(body.size * 2.2)
    for _ in range(rng.randint(12, 20)):
        page.text(columns[0], y, w.sentence(rng.randint(1, 3)).rstrip(".,:"), body)
        page.text(columns[1], y, w.word(), body)
        page.text(columns[2], y, str(rng.randint(1, 500)), body)
        page.text(columns[3], y, w.money(), body)
        y += int(body.size * 1.8)
    return page


def layout_columns(w: Writer, fonts: list[str]) -> Page:
    rng = w.rng
    page = new_page(A4)
    body, head = fonts_of(fonts, rng, rng.randint(26, 30))
    page.text(140, 150, w.sentence(rng.randint(4, 6)), head)
    for x in (140, 880):
        y = 320
        for _ in range(rng.randint(3, 4)):
            for _ in range(rng.randint(4, 7)):
                page.text(x, y, w.sentence(rng.randint(4, 6)).rstrip(".,:"), body)
                y += int(body.size * 1.5)
            y += int(body.size * 1.1)
    return page


def layout_receipt(w: Writer, fonts: list[str]) -> Page:
    rng = w.rng
    page = new_page((720, 1500))
    body, head = fonts_of(fonts, rng, rng.randint(24, 30))
    page.text(80, 70, w.pick("company"), body)
    page.text(80, 120, w.pick("streets"), body)
    y = 230
    for _ in range(rng.randint(8, 14)):
        page.text(80, y, w.sentence(rng.randint(1, 2)).rstrip(".,:"), body)
        page.text(500, y, w.money(), body)
        y += int(body.size * 1.6)
    y += 30
    for label in rng.sample(w.part["keywords"], 3):
        page.text(80, y, label.upper() if rng.random() < 0.3 else label, body)
        page.text(500, y, w.money(), body)
        y += int(body.size * 1.6)
    page.text(80, y + 40, w.sentence(4), body)
    return page


def layout_form(w: Writer, fonts: list[str]) -> Page:
    rng = w.rng
    page = new_page(A4)
    body, head = fonts_of(fonts, rng, rng.randint(28, 34))
    page.text(140, 150, w.sentence(3), head)
    y = 320
    for _ in range(rng.randint(10, 14)):
        page.text(140, y, f"{w.word().capitalize()} {w.word()}:", body)
        page.text(760, y, w.sentence(rng.randint(2, 4)).rstrip(".,:"), body)
        page.draw.line((760, y + body.size * 1.3, 1500, y + body.size * 1.3), fill=90, width=2)
        y += int(body.size * 2.4)
    return page


def layout_statement(w: Writer, fonts: list[str]) -> Page:
    rng = w.rng
    page = new_page(A4)
    body, head = fonts_of(fonts, rng, rng.randint(26, 30))
    page.text(140, 140, w.pick("company"), head)
    page.text(140, 230, f"{w.pick('people')}, {w.pick('streets')}", body)
    y = 360
    for _ in range(rng.randint(14, 22)):
        page.text(140, y, f"{rng.randint(1, 28):02d}.{rng.randint(1, 12):02d}", body)
        page.text(360, y, w.sentence(rng.randint(2, 4)).rstrip(".,:"), body)
        page.text(1100, y, w.money(), body)
        page.text(1350, y, w.money(), body)
        y += int(body.size * 1.7)
    return page


LAYOUTS = {"invoice": layout_invoice, "letter": layout_letter, "table": layout_table, "columns": layout_columns,
           "receipt": layout_receipt, "form": layout_form, "statement": layout_statement}


@dataclass
class Damage:
    angle: float      # degrees, counter-clockwise
    blur: float       # Gaussian radius, pixels
    noise: float      # standard deviation, grey levels
    paper: int        # grey of the paper
    quality: int      # JPEG quality


def damage_for(rng: random.Random) -> Damage:
    return Damage(angle=round(rng.uniform(-2.0, 2.0), 2), blur=round(rng.uniform(0.0, 1.0), 2),
                  noise=round(rng.uniform(1.0, 4.0), 1), paper=rng.randint(225, 255), quality=rng.randint(35, 70))


def turned(x: float, y: float, page: Page, angle: float) -> tuple[float, float]:
    """Where a point lands when Pillow turns the page by ``angle`` about its centre."""
    t = math.radians(angle)
    cx, cy = page.width / 2, page.height / 2
    return cx + (x - cx) * math.cos(t) + (y - cy) * math.sin(t), cy - (x - cx) * math.sin(t) + (y - cy) * math.cos(t)


def damaged(page: Page, damage: Damage, seed: int) -> tuple[bytes, list[dict]]:
    """The page as a scanner gave it (JPEG bytes), and its words' truth on it."""
    image = page.image.rotate(damage.angle, resample=Image.BICUBIC, center=(page.width / 2, page.height / 2),
                              fillcolor=255)
    if damage.blur:
        image = image.filter(ImageFilter.GaussianBlur(damage.blur))
    noise = np.random.default_rng(seed).normal(0.0, damage.noise, (page.height, page.width))
    pixels = np.asarray(image, dtype=np.float64) * (damage.paper / 255.0) + noise
    image = Image.fromarray(np.clip(pixels, 0, 255).round().astype(np.uint8))
    out = io.BytesIO()
    image.save(out, "JPEG", quality=damage.quality)
    words = []
    for word in page.words:
        x0, y0, x1, y1 = word.box
        corners = [turned(x, y, page, damage.angle) for x, y in ((x0, y0), (x1, y0), (x1, y1), (x0, y1))]
        characters = []
        for c0, c1 in word.characters:
            xs = [turned(x, y, page, damage.angle)[0] for x in (c0, c1) for y in (y0, y1)]
            characters.append([math.floor(min(xs)), math.ceil(max(xs))])
        words.append({"text": word.text, "line": word.line,
                      "box": [math.floor(min(p[0] for p in corners)), math.floor(min(p[1] for p in corners)),
                              math.ceil(max(p[0] for p in corners)), math.ceil(max(p[1] for p in corners))],
                      "characters": characters})
    return out.getvalue(), words


def make_pdf(path: Path, w: Writer) -> dict[str, dict]:
    """A 2-page PDF of rendered text, and the truth of its words at 200 dpi (from PDFium's character boxes)."""
    import pypdfium2 as pdfium
    from reportlab.lib.pagesizes import A4 as A4_POINTS
    from reportlab.pdfbase import pdfmetrics
    from reportlab.pdfbase.ttfonts import TTFont
    from reportlab.pdfgen import canvas

    rng = w.rng
    for name in PDF_FONTS:
        pdfmetrics.registerFont(TTFont(name[:-4], font_path(name)))
    regular, bold = (name[:-4] for name in PDF_FONTS)
    sheet = canvas.Canvas(str(path), pagesize=A4_POINTS, invariant=1)
    kw = w.part["keywords"]
    # Page 1: a letter; page 2: an invoice, its amounts in a column of their own.
    # Each line is its pieces: (font, size, x in points, text).
    first = [[(bold, 16, 60, w.pick("company"))]]
    first += [[(regular, 11, 60, w.sentence(rng.randint(8, 12)))] for _ in range(18)]
    second = [[(bold, 16, 60, f"{kw[1].capitalize()} {rng.randint(1000, 9999)}")]]
    second += [[(regular, 11, 60, w.sentence(rng.randint(2, 4)).rstrip(".,:")), (regular, 11, 420, w.money())]
               for _ in range(12)]
    second += [[(regular, 11, 60, k), (regular, 11, 420, w.money())] for k in rng.sample(kw, 3)]
    for content in (first, second):
        y = 780.0
        for pieces in content:
            for font, size, x, text in pieces:
                sheet.setFont(font, size)
                sheet.drawString(x, y, text)
            y -= pieces[0][1] * 1.9
        sheet.showPage()
    sheet.save()
    truth: dict[str, dict] = {}
    document = pdfium.PdfDocument(str(path))
    scale = DPI / 72.0
    for number in range(len(document)):
        page = document[number]
        width_pt, height_pt = page.get_size()
        text = page.get_textpage()
        chars = [(text.get_text_range(i, 1), text.get_charbox(i), text.get_charbox(i, loose=True))
                 for i in range(text.count_chars())]
        # A new line where the text moves down, or jumps right across a gap (a
        # column of its own, as each piece the page was drawn with).
        words, current, line, last = [], [], -1, None
        for c, (left, bottom, right, top), loose in chars + [("\n", (0, 0, 0, 0), (0, 0, 0, 0))]:
            if c in " \r\n" or c == "":
                if current:
                    words.append((line, current))
                    current = []
                continue
            if last is None or abs(loose[3] - last[3]) > 2 or left - last[2] > 30:
                if current:
                    words.append((line, current))
                    current = []
                line += 1
            last = loose
            current.append((c, left * scale, (height_pt - top) * scale, right * scale, (height_pt - bottom) * scale))
        line_extent: dict[int, tuple[float, float]] = {}
        for ln, cs in words:
            y0, y1 = min(c[2] for c in cs), max(c[4] for c in cs)
            old = line_extent.get(ln, (y0, y1))
            line_extent[ln] = (min(old[0], y0), max(old[1], y1))
        truth[f"{path.name}:p{number + 1}"] = {
            "width": round(width_pt * scale), "height": round(height_pt * scale),
            "words": [{"text": "".join(c[0] for c in cs), "line": ln,
                       "box": [math.floor(cs[0][1]), math.floor(line_extent[ln][0]), math.ceil(cs[-1][3]),
                               math.ceil(line_extent[ln][1])],
                       "characters": [[math.floor(c[1]), math.ceil(c[3])] for c in cs]} for ln, cs in words]}
    document.close()
    return truth


def write_part(name: str) -> None:
    part = PARTS[name]
    rng = random.Random(part["seed"])
    fonts = DEV_FONTS if name == "dev" else TEST_FONTS
    folder = DATA / f"pages_{name}"
    folder.mkdir(exist_ok=True)
    for old in folder.iterdir():
        old.unlink()
    writer = Writer(part, rng)
    truth: dict[str, dict] = {}
    damages = {}
    for index, layout in enumerate(part["layouts"], 1):
        page = LAYOUTS[layout](writer, fonts)
        damage = damage_for(rng)
        data, words = damaged(page, damage, part["seed"] * 1000 + index)
        file = f"{layout}_{index:02d}.jpg"
        (folder / file).write_bytes(data)
        truth[file] = {"width": page.width, "height": page.height, "words": words}
        damages[file] = damage.__dict__
    if name == "test":
        truth.update(make_pdf(folder / "letter_and_invoice.pdf", writer))
    with open(DATA / f"pages_{name}_truth.json", "w", encoding="utf-8") as out:
        out.write("{\n")
        for n, (key, page_truth) in enumerate(truth.items()):
            out.write(f'  {json.dumps(key)}: {{"width": {page_truth["width"]}, "height": {page_truth["height"]}, '
                      '"words": [\n')
            words = page_truth["words"]
            for i, word in enumerate(words):
                out.write("    " + json.dumps(word, ensure_ascii=False) + (",\n" if i + 1 < len(words) else "\n"))
            out.write("  ]}" + (",\n" if n + 1 < len(truth) else "\n"))
        out.write("}\n")
    (KEYWORDS / f"pages_{name}.txt").write_text(
        f"# The keywords of the {name} pages (examples/data/pages_{name}/), made by make_page_data.py.\n"
        + "".join(k + "\n" for k in part["keywords"]), encoding="utf-8")
    meta = {"part": name, "dpi": DPI, "fonts": fonts + (PDF_FONTS if name == "test" else []),
            "keywords": f"examples/keywords/pages_{name}.txt", "truth": f"pages_{name}_truth.json",
            "layouts": dict(zip(damages, part["layouts"])), "damage": damages,
            "damage_note": "angle in degrees counter-clockwise, Gaussian blur radius and noise deviation, grey of"
                           " the paper, JPEG quality; the PDF's pages are undamaged rendered text"}
    with open(DATA / f"pages_{name}_meta.json", "w", encoding="utf-8") as out:
        json.dump(meta, out, indent=1)
        out.write("\n")
    total = sum(f.stat().st_size for f in folder.iterdir())
    print(f"pages_{name}: {len(truth)} pages, {sum(len(t['words']) for t in truth.values())} words, "
          f"{total / 1e6:.2f} MB")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", 1)[0])
    parser.add_argument("--part", choices=["dev", "test", "all"], default="all")
    args = parser.parse_args()
    for name in ("dev", "test") if args.part == "all" else (args.part,):
        write_part(name)


if __name__ == "__main__":
    main()
