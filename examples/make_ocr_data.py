"""Writes real OCR model output for the examples: examples/data/ocr*.

Renders short text lines (receipt and invoice wording, with the near misses
total / subtotal / totally and order / ordered, and one long page line) with
Pillow and Debian's DejaVu and Liberation fonts, damages them, and runs
PaddleOCR's PP-OCRv4 text-line recogniser (shipped inside the
rapidocr-onnxruntime wheel) on each one with onnxruntime. The recogniser is a
CTC model: one row per 8 pixels of the 48-pixel-high line image, 6,625
columns (the blank, 6,623 characters, a space), each row a softmax.

Two parts are written, each in two sets with the same lines under the same
array names:
    ocr        light damage: blur radius up to 1, a little noise, JPEG quality 40-95
    ocr_hard   blur radius 4, and low contrast (grey text on grey paper) on every
               second line
The development part (ocr, ocr_hard, and ocr_extra: its keywords capitalised,
in upper case, accented and beside near misses) chose the settings and the
calibration of the confidence; the test part (ocr_test, ocr_test_hard) chose nothing and only
reports: its own lines, keywords and fonts (GNU FreeFont and Noto), none of
them in the development part. Its lines also hold the keywords capitalised,
in upper case and accented, digits, and near misses (coffee holds fee, unity
unit, discredited credit).

Files (see posterior_set.py for the layout):
    ocr_labels.txt     the 6,625 column labels: "blank", the model's characters, " "
    ocr_keywords.json  keyword -> [its characters]; keywords that occur in the
                       lines (also inside longer words) and some that never do;
                       ocr_test_keywords.json for the test part
    ocr.npz, ocr_truth.json, ocr_meta.json, ocr_positions.json (the rows of each
    character, from the font's advance widths), and the same for the others

Only each row's 64 most probable columns (and the blank and the space) are
kept as the model gave them; the other columns of the row are set to their
mean, so the row still sums to what it did. The values replaced are all below
0.001, under ostrel's default min_clip of 0.01, and the order of the top 64 is
unchanged, so a search with top_n below 63 gives the same hits as on the full
output; without this the matrices would not compress (about 1 MB per line).

Regenerate (the output is the same on every run: seeded damage, one thread):

    sudo apt-get install fonts-dejavu-core fonts-liberation2 fonts-freefont-ttf fonts-noto-core
    pip install .[ocr]
    python examples/make_ocr_data.py            # or --part dev / --part test
"""

from __future__ import annotations

import argparse
import importlib.metadata
import io
from dataclasses import asdict, dataclass
from pathlib import Path

import numpy as np

from posterior_set import (DATA, KEYWORDS, flatten_tail, print_summary, write_json, write_keywords_text, write_labels,
                           write_positions, write_set)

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
TEST_FONTS = [
    "freefont/FreeSans.ttf",
    "freefont/FreeSerif.ttf",
    "freefont/FreeMono.ttf",
    "noto/NotoSans-Regular.ttf",
    "noto/NotoSerif-Regular.ttf",
    "freefont/FreeSansBold.ttf",
    "noto/NotoSerif-Bold.ttf",
    "freefont/FreeSerifItalic.ttf",
]
HEIGHT = 48           # the recogniser's input height
MARGIN = 8            # paper left of the text
FRAME_PIXELS = 8      # the recogniser emits one row per 8 pixels of width
MIN_WIDTH = 320       # narrower lines are padded to this width
KEEP_TOP = 64         # columns of each row kept exactly
SEED = 7
TEST_SEED = 17
EXTRA_SEED = 27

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

# More of the development part: its keywords capitalised, in upper case and
# accented, with digits and near misses, so that the confidence is calibrated
# on them too.
EXTRA_LINES = {
    "invoice_capital": "Invoice 2024-0188",
    "total_upper": "TOTAL 19.99",
    "payment_capital": "Payment received",
    "refund_upper": "REFUND APPROVED",
    "discount_capital": "Discount code applied",
    "amount_capital": "Amount: 7.50",
    "customer_upper": "CUSTOMER SERVICE",
    "balance_capital": "Balance due now",
    "shipping_capital": "Shipping address",
    "receipt_accent": "Récépissé / receipt no. 77",
    "order_capital": "Order 5521 confirmed",
    "ordered_upper": "ORDERED ITEMS",
    "date_capital": "Date: 12/04/2025",
    "tax_upper": "TAX INCLUDED",
    "subtotal_capital": "Subtotal 12.00",
    "taxi_fare": "taxi fare 23.40",
    "dated_paper": "outdated price list",
    "totalled": "bills totalled 310",
    "paymaster": "paymaster general",
    "invoices_plural": "two invoices attached",
    "reorders": "reorders every Monday",
    "customers_count": "customers served: 1204",
    "refunded_partly": "partly refunded 4.00",
    "shipping_digits": "shipping 0.00 / free",
    "amounted": "it amounted to 18.20",
    "border_line": "the border line is blue",
    "datestamp": "datestamp 2025-03-03",
    "balanced": "a balanced budget",
    "total_mixed": "grand Total 88.00 total",
    "accent_line": "Caisse n° 4, prix réduit",
}

TEST_LINES = {
    "price_per_unit": "price per unit 4.50",
    "price_capital": "Price: 12.99 incl. VAT",
    "unit_price_upper": "UNIT PRICE 3.20",
    "quantity_item": "quantity 3 x item 204",
    "quantity_capital": "Quantity ordered: 12",
    "account_number": "account number 4711-0815",
    "account_upper": "ACCOUNT CLOSED",
    "credit_note": "credit note for returned goods",
    "credit_accent": "Crédit accordé 15.00",
    "discredited": "discredited claims were removed",
    "reference_yours": "your reference: INV-2207",
    "reference_capital": "Reference number 99812",
    "supplier_id": "supplier id 5521",
    "supplier_capital": "Supplier: Nordic Paper AB",
    "tracking_code": "tracking code 1Z999AA10123",
    "track_online": "Track your parcel online",
    "service_charge": "service charge 2.50",
    "service_fee_capital": "Service fee included",
    "service_charge_upper": "SERVICE CHARGE 10%",
    "late_fee": "late fee of 5.00",
    "fees_and_charges": "Fees and charges apply",
    "coffee": "coffee 2.40",
    "units_sold": "units sold: 48",
    "unity_hall": "unity hall, room 3",
    "item_number": "item no. 17",
    "items_capital": "Items: 3",
    "bank_transfer": "bank transfer to account 02-1234",
    "bank_capital": "Bank holiday: closed",
    "card_ending": "card ending 4242",
    "paid_in_full": "paid in full on 3 May",
    "paid_upper": "PAID",
    "cafe_accent": "Café au lait 3.80",
    "net_price": "net price after credit 9.99",
    "tracking_capital": "Tracking: in transit",
    "fee_waived": "the card fee was waived",
    "reference_upper": "REF / REFERENCE 7781",
    "quantity_upper": "QUANTITY 250",
    "unpaid": "unpaid balance reminder",
    "itemised": "itemised bill attached",
    "chargeback": "chargeback requested by bank",
    "servicing": "servicing due in June",
    "accountant": "Accountant: M. Keller",
    "supplies": "office supplies 18.40",
    "page_line_test": (
        "Every item on this page lists its unit price, the quantity, the supplier and a tracking "
        "reference; any service charge or late fee is added to the account, and a credit is paid back "
        "to the card used."
    ),
}
TEST_PRESENT_KEYWORDS = ["price", "unit", "quantity", "item", "account", "credit", "reference", "supplier",
                         "tracking", "service", "charge", "fee", "bank", "card", "paid"]
TEST_ABSENT_KEYWORDS = ["rebate", "premium", "surplus"]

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


def clean_damage(rng: np.random.Generator, index: int, fonts: list[str] = FONTS) -> Damage:
    return Damage(font=fonts[index % len(fonts)], size=int(rng.integers(26, 33)),
                  ink=int(rng.integers(0, 40)), paper=int(rng.integers(225, 256)),
                  blur=round(float(rng.uniform(0.0, 1.0)), 2),
                  noise=round(float(rng.uniform(0.0, 6.0)), 2), jpeg=int(rng.integers(40, 96)))


def hard_damage(rng: np.random.Generator, index: int, fonts: list[str] = FONTS) -> Damage:
    # No noise and no JPEG here: on top of a radius-4 blur even noise of 2 grey levels
    # leaves the recogniser reading almost nothing, which shows nothing about a search.
    low_contrast = index % 2 == 1
    return Damage(font=fonts[index % len(fonts)], size=int(rng.integers(26, 33)),
                  ink=int(rng.integers(90, 111)) if low_contrast else int(rng.integers(0, 40)),
                  paper=int(rng.integers(175, 196)) if low_contrast else int(rng.integers(225, 256)),
                  blur=4.0, noise=0.0, jpeg=0)


def character_rows(text: str, damage: Damage) -> list[tuple[int, int]]:
    """The recogniser's rows that each character of the line covers, from the
    font's advance widths: row t is pixels 8t to 8t + 7."""
    from PIL import ImageFont

    font = ImageFont.truetype(str(FONT_DIR / damage.font), damage.size)
    edges = [MARGIN + font.getlength(text[:i]) for i in range(len(text) + 1)]
    return [(int(a // FRAME_PIXELS), max(int(a // FRAME_PIXELS) + 1, int(-(-b // FRAME_PIXELS))))
            for a, b in zip(edges, edges[1:])]


def render(text: str, damage: Damage, rng: np.random.Generator) -> np.ndarray:
    """The damaged line as an 8-bit grey image, HEIGHT rows, width a multiple of 8."""
    from PIL import Image, ImageDraw, ImageFilter, ImageFont

    font = ImageFont.truetype(str(FONT_DIR / damage.font), damage.size)
    margin = MARGIN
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


def make_set(name: str, damage_for, recogniser: Recogniser, seed: int, lines: dict[str, str] = LINES,
             fonts: list[str] = FONTS, keywords_file: str = "ocr_keywords.json", part: str | None = None) -> None:
    rng = np.random.default_rng(seed)
    matrices: dict[str, np.ndarray] = {}
    damages: dict[str, dict] = {}
    widths: dict[str, int] = {}
    space = len(recogniser.labels) - 1
    positions: dict[str, list[tuple[int, int]]] = {}
    for index, (key, text) in enumerate(lines.items()):
        damage = damage_for(rng, index, fonts)
        grey = render(text, damage, rng)
        matrices[key] = flatten_tail(recogniser(grey), KEEP_TOP, always=(0, space))
        damages[key] = asdict(damage)
        widths[key] = int(grey.shape[1])
        positions[key] = character_rows(text, damage)
    meta = {
        "model": "PP-OCRv4 text-line recogniser (ch_PP-OCRv4_rec_infer.onnx, rapidocr-onnxruntime 1.4.4)",
        "labels": "ocr_labels.txt",
        "keywords": keywords_file,
        "values": "probabilities",
        "blank_index": 0,
        "frame_pixels": FRAME_PIXELS,
        "image_height": HEIGHT,
        "kept_top_columns": KEEP_TOP,
        "seed": seed,
        "image_widths": widths,
        "damage": damages,
    }
    if part is not None:
        meta["part"] = part
    write_set(name, matrices, lines, meta)
    write_positions(name, positions, {key: len(m) for key, m in matrices.items()})


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", 1)[0])
    parser.add_argument("--part", choices=["dev", "extra", "test", "all"], default="all",
                        help="which sets to write: the development part's first sets, its extra set, the test"
                        " part, or all (default)")
    args = parser.parse_args()
    missing_fonts = [font for font in FONTS + TEST_FONTS if not (FONT_DIR / font).is_file()]
    if missing_fonts:
        raise SystemExit(f"fonts missing: {', '.join(missing_fonts)} "
                         "(apt-get install fonts-dejavu-core fonts-liberation2 fonts-freefont-ttf fonts-noto-core)")
    if set(EXTRA_LINES.values()) & set(LINES.values()):
        raise SystemExit("the extra lines must be new")
    if set(TEST_FONTS) & set(FONTS) or set(TEST_LINES.values()) & (set(LINES.values()) | set(EXTRA_LINES.values())):
        raise SystemExit("the test part must have fonts and lines of its own")
    if set(TEST_PRESENT_KEYWORDS + TEST_ABSENT_KEYWORDS) & set(PRESENT_KEYWORDS + ABSENT_KEYWORDS):
        raise SystemExit("the test part must have keywords of its own")
    try:
        recogniser = Recogniser()
    except ImportError as error:
        raise SystemExit(f"{error}: pip install .[ocr]") from None
    missing = sorted({ch for text in [*LINES.values(), *EXTRA_LINES.values(), *TEST_LINES.values()] for ch in text}
                     - set(recogniser.labels))
    if missing:
        raise SystemExit(f"the recogniser has no column for {missing}")
    DATA.mkdir(parents=True, exist_ok=True)
    write_labels(DATA / "ocr_labels.txt", recogniser.labels)
    for keyword in ABSENT_KEYWORDS:
        if any(keyword in text for text in LINES.values()):
            raise SystemExit(f"{keyword!r} is meant to be absent but occurs in a line")
    for keyword in TEST_ABSENT_KEYWORDS:  # in any case: the test part is also read ignoring case
        if any(keyword in text.lower() for text in TEST_LINES.values()):
            raise SystemExit(f"{keyword!r} is meant to be absent but occurs in a line")
    if args.part in ("dev", "all"):
        write_json(DATA / "ocr_keywords.json",
                   {k: [list(k)] for k in PRESENT_KEYWORDS + ABSENT_KEYWORDS})
        make_set("ocr", clean_damage, recogniser, SEED)
        make_set("ocr_hard", hard_damage, recogniser, SEED + 1)
        print_summary("ocr")
        print_summary("ocr_hard")
    if args.part in ("extra", "all"):
        make_set("ocr_extra", clean_damage, recogniser, EXTRA_SEED, EXTRA_LINES, FONTS, "ocr_keywords.json", "dev")
        print_summary("ocr_extra")
    if args.part in ("test", "all"):
        write_json(DATA / "ocr_test_keywords.json",
                   {k: [list(k)] for k in TEST_PRESENT_KEYWORDS + TEST_ABSENT_KEYWORDS})
        write_keywords_text("ocr_test_keywords.json", KEYWORDS / "ocr_test.txt",
                            "Keywords of the OCR test part, each spelled from its own text.")
        make_set("ocr_test", clean_damage, recogniser, TEST_SEED, TEST_LINES, TEST_FONTS,
                 "ocr_test_keywords.json", "test")
        make_set("ocr_test_hard", hard_damage, recogniser, TEST_SEED + 1, TEST_LINES, TEST_FONTS,
                 "ocr_test_keywords.json", "test")
        print_summary("ocr_test")
        print_summary("ocr_test_hard")


if __name__ == "__main__":
    main()
