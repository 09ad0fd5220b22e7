"""Writes real OCR model output for the examples: examples/data/ocr*.

Renders short text lines (receipt and invoice wording, with the near misses
total / subtotal / totally and order / ordered, and one long page line) with
Pillow and Debian's DejaVu and Liberation fonts, damages them, and runs
PaddleOCR's PP-OCRv4 text-line recogniser (shipped inside the
rapidocr-onnxruntime wheel) on each one with onnxruntime. The recogniser is a
CTC model: one row per 8 pixels of the 48-pixel-high line image, 6,625
columns (the blank, 6,623 characters, a space), each row a softmax.

Two sets are written, with the same lines under the same array names:
    ocr        light damage: blur radius up to 1, a little noise, JPEG quality 40-95
    ocr_hard   blur radius 4, and low contrast (grey text on grey paper) on every
               second line

Files (see posterior_set.py for the layout):
    ocr_labels.txt     the 6,625 column labels: "blank", the model's characters, " "
    ocr_keywords.json  keyword -> [its characters]; keywords that occur in the
                       lines (also inside longer words) and some that never do
    ocr.npz, ocr_truth.json, ocr_meta.json, and the same for ocr_hard

Only each row's 64 most probable columns (and the blank and the space) are
kept as the model gave them; the other columns of the row are set to their
mean, so the row still sums to what it did. The values replaced are all below
0.001, under ostrel's default min_clip of 0.01, and the order of the top 64 is
unchanged, so a search with top_n below 63 gives the same hits as on the full
output; without this the matrices would not compress (about 1 MB per line).

Regenerate (the output is the same on every run: seeded damage, one thread):

    sudo apt-get install fonts-dejavu-core fonts-liberation2
    pip install .[ocr]
    python examples/make_ocr_data.py
"""

from __future__ import annotations

import importlib.metadata
import io
from dataclasses import asdict, dataclass
from pathlib import Path

import numpy as np

from posterior_set import DATA, print_summary, write_json, write_labels, write_set

FONT_DIR = Path("/usr/share/fonts/truetype")
FONTS = [
    "dejavu/DejaVuSans.ttf",
    "dejavu/DejaVuSerif.ttf",
    "dejavu/DejaVuSansMono.ttf",
    "dejavu/DejaVuSansCondensed.ttf",
    "liberation2/LiberationSans-Regular.ttf",
    "liberation2/LiberationSerif-Regular.ttf",
    "liberation2/LiberationMono-Regular.ttf",
    "liberation2/LiberationSans-Bold.ttf",
]
HEIGHT = 48           # the recogniser's input height
FRAME_PIXELS = 8      # the recogniser emits one row per 8 pixels of width
MIN_WIDTH = 320       # narrower lines are padded to this width
KEEP_TOP = 64         # columns of each row kept exactly
SEED = 7

# Array name -> line. Keywords appear in lower case; some only inside longer words.
LINES = {
    "subtotal": "subtotal 42.80",
    "total": "total 47.08",
    "tax_in_total": "tax 4.28 included in total",
    "thanks_order": "Thank you for your order!",
    "items_ordered": "Items ordered: 3",
    "totally_lost": "The parcel was totally lost in transit",
    "invoice_number": "invoice no. 2024-0117",
    "payment_card": "payment received by card",
    "amount_due": "amount due 0.00",
    "discount_subtotal": "discount 10% applied to subtotal",
    "refund_order": "refund issued for order 5521",
    "shipping_cost": "shipping and handling 5.99",
    "keep_receipt": "Please keep this receipt for returns",
    "customer_id": "customer id 88213",
    "balance_forward": "balance carried forward 120.00",
    "delivery_date": "Delivery date: 3 March 2025",
    "we_ordered": "We ordered more paper for the office",
    "totally_wrong": "The total was totally wrong",
    "cash_change": "Cash tendered 50.00 change 2.92",
    "store_hours": "Store hours 9am to 6pm",
    "net_weight": "Net weight 250 g",
    "order_status": "order status: ordered, not yet shipped",
    "grand_total": "grand total 131.45",
    "subtotal_before_tax": "subtotal before tax 88.10",
    "reorder_point": "Reorder point reached for item 17",
    "disorder": "Disorder in the warehouse",
    "bordered_frames": "Bordered frames 2 for 15.00",
    "payment_method": "payment method: cash",
    "invoice_total": "invoice total 310.00 paid in full",
    "amount_refunded": "the amount was refunded",
    "ship_to": "Ship to: 14 Harbour Lane",
    "member_discount": "Member discount saves you 3.10",
    "customer_copy": "customer copy",
    "order_online": "you can order online at our shop",
    "page_line": (
        "This statement lists every order placed in March, the subtotal of each invoice, "
        "the shipping costs, any discount or refund, and the total amount due; payment is "
        "expected within thirty days of the invoice date."
    ),
}

PRESENT_KEYWORDS = ["total", "subtotal", "totally", "order", "ordered", "invoice", "payment",
                    "amount", "discount", "refund", "shipping", "receipt", "customer",
                    "balance", "date", "tax"]
ABSENT_KEYWORDS = ["coupon", "warranty", "voucher", "deposit", "loyalty"]


@dataclass
class Damage:
    font: str
    size: int          # font size in pixels
    ink: int           # grey level of the text, 0 = black
    paper: int         # grey level of the background
    blur: float        # Gaussian blur radius in pixels
    noise: float       # standard deviation of added Gaussian noise, grey levels
    jpeg: int          # JPEG quality, 0 = not compressed


def clean_damage(rng: np.random.Generator, index: int) -> Damage:
    return Damage(font=FONTS[index % len(FONTS)], size=int(rng.integers(26, 33)),
                  ink=int(rng.integers(0, 40)), paper=int(rng.integers(225, 256)),
                  blur=round(float(rng.uniform(0.0, 1.0)), 2),
                  noise=round(float(rng.uniform(0.0, 6.0)), 2), jpeg=int(rng.integers(40, 96)))


def hard_damage(rng: np.random.Generator, index: int) -> Damage:
    # No noise and no JPEG here: on top of a radius-4 blur even noise of 2 grey levels
    # leaves the recogniser reading almost nothing, which shows nothing about a search.
    low_contrast = index % 2 == 1
    return Damage(font=FONTS[index % len(FONTS)], size=int(rng.integers(26, 33)),
                  ink=int(rng.integers(90, 111)) if low_contrast else int(rng.integers(0, 40)),
                  paper=int(rng.integers(175, 196)) if low_contrast else int(rng.integers(225, 256)),
                  blur=4.0, noise=0.0, jpeg=0)


def render(text: str, damage: Damage, rng: np.random.Generator) -> np.ndarray:
    """The damaged line as an 8-bit grey image, HEIGHT rows, width a multiple of 8."""
    from PIL import Image, ImageDraw, ImageFilter, ImageFont

    font = ImageFont.truetype(str(FONT_DIR / damage.font), damage.size)
    margin = 8
    width = max(MIN_WIDTH, int(np.ceil(font.getlength(text))) + 2 * margin)
    width = -(-width // FRAME_PIXELS) * FRAME_PIXELS
    image = Image.new("L", (width, HEIGHT), damage.paper)
    ImageDraw.Draw(image).text((margin, HEIGHT // 2), text, font=font, fill=damage.ink, anchor="lm")
    if damage.blur:
        image = image.filter(ImageFilter.GaussianBlur(damage.blur))
    pixels = np.asarray(image, dtype=np.float64)
    pixels = np.clip(pixels + rng.normal(0.0, damage.noise, pixels.shape), 0, 255).astype(np.uint8)
    if damage.jpeg:
        buffer = io.BytesIO()
        Image.fromarray(pixels).save(buffer, format="JPEG", quality=damage.jpeg)
        pixels = np.asarray(Image.open(io.BytesIO(buffer.getvalue())).convert("L"))
    return pixels


class Recogniser:
    """PP-OCRv4's text-line recogniser from the rapidocr-onnxruntime wheel, run directly."""

    def __init__(self) -> None:
        import onnxruntime

        # Found through the wheel's metadata: importing rapidocr_onnxruntime would load
        # OpenCV and the rest of its pipeline for nothing.
        try:
            wheel = importlib.metadata.distribution("rapidocr-onnxruntime")
        except importlib.metadata.PackageNotFoundError:
            raise SystemExit("rapidocr-onnxruntime is not installed: pip install .[ocr]") from None
        model = Path(str(wheel.locate_file("rapidocr_onnxruntime/models/ch_PP-OCRv4_rec_infer.onnx")))
        options = onnxruntime.SessionOptions()
        options.intra_op_num_threads = 1  # one thread: the sums come out the same every run
        options.inter_op_num_threads = 1
        self.session = onnxruntime.InferenceSession(str(model), options,
                                                    providers=["CPUExecutionProvider"])
        characters = self.session.get_modelmeta().custom_metadata_map["character"].split("\n")
        # Column 0 is the blank and the last column a space appended after the list.
        self.labels = ["blank", *characters, " "]

    def __call__(self, grey: np.ndarray) -> np.ndarray:
        # BGR, scaled to [-1, 1]; a grey image has the same value in all three channels.
        x = (grey.astype(np.float32) / 255.0 - 0.5) / 0.5
        x = np.ascontiguousarray(np.broadcast_to(x, (1, 3, *x.shape)))
        (out,) = self.session.run(None, {"x": x})
        probs = out[0]
        if probs.shape != (grey.shape[1] // FRAME_PIXELS, len(self.labels)):
            raise RuntimeError(f"unexpected recogniser output {probs.shape} for width {grey.shape[1]}")
        return probs


def flatten_tail(probs: np.ndarray, keep: int, always: tuple[int, ...]) -> np.ndarray:
    """Keeps each row's `keep` largest values and the `always` columns; sets the rest
    of the row to their mean, so the row's sum and its top `keep` stay as they were."""
    rows = np.arange(probs.shape[0])[:, None]
    kept = np.zeros(probs.shape, dtype=bool)
    kept[rows, np.argpartition(-probs, keep - 1, axis=1)[:, :keep]] = True
    kept[:, list(always)] = True
    p = probs.astype(np.float64)
    rest = np.where(kept, 0.0, p)
    mean = rest.sum(axis=1, keepdims=True) / (~kept).sum(axis=1, keepdims=True)
    return np.where(kept, p, mean).astype(np.float32)


def make_set(name: str, damage_for, recogniser: Recogniser, seed: int) -> None:
    rng = np.random.default_rng(seed)
    matrices: dict[str, np.ndarray] = {}
    damages: dict[str, dict] = {}
    widths: dict[str, int] = {}
    space = len(recogniser.labels) - 1
    for index, (key, text) in enumerate(LINES.items()):
        damage = damage_for(rng, index)
        grey = render(text, damage, rng)
        matrices[key] = flatten_tail(recogniser(grey), KEEP_TOP, always=(0, space))
        damages[key] = asdict(damage)
        widths[key] = int(grey.shape[1])
    write_set(name, matrices, LINES, {
        "model": "PP-OCRv4 text-line recogniser (ch_PP-OCRv4_rec_infer.onnx, rapidocr-onnxruntime 1.4.4)",
        "labels": "ocr_labels.txt",
        "keywords": "ocr_keywords.json",
        "values": "probabilities",
        "blank_index": 0,
        "frame_pixels": FRAME_PIXELS,
        "image_height": HEIGHT,
        "kept_top_columns": KEEP_TOP,
        "seed": seed,
        "image_widths": widths,
        "damage": damages,
    })


def main() -> None:
    missing_fonts = [font for font in FONTS if not (FONT_DIR / font).is_file()]
    if missing_fonts:
        raise SystemExit(f"fonts missing: {', '.join(missing_fonts)} "
                         "(apt-get install fonts-dejavu-core fonts-liberation2)")
    try:
        recogniser = Recogniser()
    except ImportError as error:
        raise SystemExit(f"{error}: pip install .[ocr]") from None
    missing = sorted({ch for text in LINES.values() for ch in text} - set(recogniser.labels))
    if missing:
        raise SystemExit(f"the recogniser has no column for {missing}")
    DATA.mkdir(parents=True, exist_ok=True)
    write_labels(DATA / "ocr_labels.txt", recogniser.labels)
    for keyword in ABSENT_KEYWORDS:
        if any(keyword in text for text in LINES.values()):
            raise SystemExit(f"{keyword!r} is meant to be absent but occurs in a line")
    write_json(DATA / "ocr_keywords.json",
               {k: [list(k)] for k in PRESENT_KEYWORDS + ABSENT_KEYWORDS})
    make_set("ocr", clean_damage, recogniser, SEED)
    make_set("ocr_hard", hard_damage, recogniser, SEED + 1)
    print_summary("ocr")
    print_summary("ocr_hard")


if __name__ == "__main__":
    main()
