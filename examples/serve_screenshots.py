"""The screenshots of docs/serve.md: the search page and a page view, in headless Chromium.

Indexes the shipped test pages (PP-OCRv4 through the page front-end: the
[ocr] extra), serves the index with ``ostrel-spot serve`` on 127.0.0.1, and
has Chromium (Debian's chromium and chromium-driver, driven by Selenium)
search it and open a result's page; the pictures are saved as small PNGs.

    python examples/serve_screenshots.py                     # indexes in a temporary folder
    python examples/serve_screenshots.py --index /tmp/pages  # indexes there once, and reuses it
"""

from __future__ import annotations

import argparse
import io
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from PIL import Image
from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from ostrel_spot import Index, PageFrontEnd

ROOT = Path(__file__).resolve().parent.parent
PAGES = ROOT / "examples" / "data" / "pages_test"
QUERY = "total"


def small_png(png: bytes, path: Path) -> None:
    """A screenshot in 48 colours (an octree keeps the few orange ones of the boxes), which keeps its
    text sharp and its file small."""
    image = Image.open(io.BytesIO(png)).convert("RGB")
    image.quantize(colors=48, method=Image.Quantize.FASTOCTREE).save(path, optimize=True)
    print(f"{path}: {image.size[0]} x {image.size[1]}, {path.stat().st_size // 1024} KiB")


def browser() -> webdriver.Chrome:
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1100,1000",
                     "--hide-scrollbars", "--force-device-scale-factor=1"):
        options.add_argument(argument)
    service = webdriver.ChromeService(executable_path=shutil.which("chromedriver") or "chromedriver")
    return webdriver.Chrome(service=service, options=options)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--index", type=Path, help="where the index of the test pages is (made there if missing)")
    parser.add_argument("--out", type=Path, default=ROOT / "docs")
    args = parser.parse_args()
    scratch = None
    if args.index is None:
        scratch = Path(tempfile.mkdtemp(prefix="serve-screenshots-"))
        args.index = scratch / "pages"
    with Index(args.index, PageFrontEnd().model) as index:
        # Named as a user in the repository's root would give them.
        index.add([str(p.relative_to(ROOT)) for p in sorted(PAGES.iterdir())], jobs=None)
    server = subprocess.Popen([sys.executable, "-m", "ostrel_spot", "serve", str(args.index), "--port", "0"],
                              stderr=subprocess.PIPE, text=True, cwd=ROOT)
    try:
        assert server.stderr is not None
        url = server.stderr.readline().split(" at ", 1)[1].split(" ", 1)[0]
        chromium = browser()
        try:
            chromium.get(f"{url}?q={QUERY}")
            WebDriverWait(chromium, 30).until(lambda b: b.find_element(By.TAG_NAME, "body").get_attribute("data-answered"))
            WebDriverWait(chromium, 30).until(lambda b: all(
                f.get_attribute("data-placed") for f in b.find_elements(By.CSS_SELECTOR, ".page-opener figure")[:2]))
            time.sleep(0.5)
            small_png(chromium.get_screenshot_as_png(), args.out / "serve-search.png")
            # A smaller window for the page: a scan's grain costs a PNG many bytes.
            chromium.set_window_size(880, 700)
            chromium.find_elements(By.CLASS_NAME, "page-opener")[1].click()
            WebDriverWait(chromium, 30).until(lambda b: b.find_element(
                By.CSS_SELECTOR, "#viewer figure").get_attribute("data-placed"))
            time.sleep(0.5)
            small_png(chromium.get_screenshot_as_png(), args.out / "serve-page-view.png")
        finally:
            chromium.quit()
    finally:
        server.send_signal(signal.SIGINT)
        server.wait(timeout=20)
        if scratch is not None:
            shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
