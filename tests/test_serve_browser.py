"""The search page in a real browser: headless Chromium (Debian's chromium and
chromium-driver) driven by Selenium, against ``ostrel-spot serve`` on
127.0.0.1 in a process of its own. A query typed, the slider moved, the
document filter and the pages of results; a page's box drawn where the
result says, on the page in the list, on the stretch of its line and in the
larger view; a recording's hit played
from just before it to just after; and what the index and the query hold
shown as text."""

import json
import shutil
import urllib.parse
import urllib.request

import pytest

pytest.importorskip("starlette", reason="the search page needs the [serve] extra")
pytest.importorskip("PIL.Image", reason="the test archive's pages are drawn with Pillow (the [ocr] extra)")
webdriver = pytest.importorskip("selenium.webdriver", reason="the browser tests need Selenium (the test extra)")

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import Select, WebDriverWait  # noqa: E402

from serve_archive import MARKUP_NAME, build_archive, serving  # noqa: E402

WAIT = 15


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    with pytest.MonkeyPatch.context() as monkeypatch:
        index = build_archive(tmp_path_factory.mktemp("archive"), monkeypatch)
    with serving(index) as served:
        yield served
        # Nothing the page asked for went wrong on the server's side.
        assert [line for line in served.lines if " serving " not in line] == []


@pytest.fixture(scope="module")
def browser():
    chromium, driver = shutil.which("chromium"), shutil.which("chromedriver")
    if chromium is None or driver is None:
        pytest.fail("the browser tests need Debian's chromium and chromium-driver (apt-get install chromium "
                    "chromium-driver), as .ci/run installs them")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                     "--window-size=1200,900", "--mute-audio", "--autoplay-policy=no-user-gesture-required"):
        options.add_argument(argument)
    session = webdriver.Chrome(service=webdriver.ChromeService(executable_path=driver), options=options)
    session.set_script_timeout(WAIT)
    yield session
    session.quit()


def api(server, **parameters):
    with urllib.request.urlopen(f"{server.url}api/search?{urllib.parse.urlencode(parameters)}") as response:
        return json.load(response)["queries"][0]["results"]


def opened(browser, server, query=""):
    browser.get(server.url + (f"?{urllib.parse.urlencode({'q': query})}" if query else ""))
    WebDriverWait(browser, WAIT).until(lambda b: b.find_element(By.TAG_NAME, "body").get_attribute("data-ready"))
    if query:
        WebDriverWait(browser, WAIT).until(lambda b: b.find_element(By.TAG_NAME, "body").get_attribute("data-answered"))


def shown(browser):
    """Each result on the page: its input's name and its confidence as shown (read at once,
    as the list may be redrawn meanwhile)."""
    return [tuple(r) for r in browser.execute_script(
        'return [...document.querySelectorAll("#results > li.result")].map('
        '(item) => [item.dataset.name, item.querySelector(".confidence").textContent]);')]


def expected(results):
    return [(r["name"], f"{r['confidence']:.3f}") for r in results]


def until_shown(browser, wanted):
    WebDriverWait(browser, WAIT).until(lambda b: shown(b) == wanted, message=f"wanted {wanted}, shown {shown(browser)}")


def test_a_query_typed_then_the_slider_moved_change_the_results(browser, server):
    opened(browser, server)
    box = browser.find_element(By.ID, "query")
    box.send_keys("oven", Keys.ENTER)
    until_shown(browser, expected(api(server, q="oven")))
    assert len(shown(browser)) == 2
    slider = browser.find_element(By.ID, "confidence")
    slider.send_keys(Keys.HOME)
    until_shown(browser, expected(api(server, q="oven", min_confidence="0")))
    assert len(shown(browser)) == 3
    slider.send_keys(*[Keys.PAGE_UP] * 9, *[Keys.ARROW_RIGHT] * 3)
    assert browser.find_element(By.ID, "confidence-value").text == "0.93"
    until_shown(browser, expected(api(server, q="oven", min_confidence="0.93")))
    assert [name for name, _ in shown(browser)] == ["invoice.png"]
    assert "min_confidence=0.93" in browser.current_url  # a search can be kept and sent as its address


def test_the_document_filter_and_the_pages_of_results(browser, server):
    opened(browser, server, "light")
    everything = expected(api(server, q="light", top="100"))
    assert len(everything) == 13
    until_shown(browser, everything[:10])
    browser.find_element(By.ID, "next").click()
    until_shown(browser, everything[10:])
    assert browser.find_element(By.ID, "results").get_attribute("start") == "11"
    assert browser.find_element(By.ID, "next").get_attribute("disabled") == "true"
    browser.find_element(By.ID, "previous").click()
    until_shown(browser, everything[:10])
    Select(browser.find_element(By.ID, "document")).select_by_value("ledger.png")
    until_shown(browser, [r for r in everything if r[0] == "ledger.png"])
    assert browser.find_element(By.ID, "pager").get_attribute("hidden") == "true"


# Where a figure's boxes are drawn, in pixels of the page as stored: each box's
# place on the screen, scaled by the image's size as stored over its size shown.
BOXES_DRAWN = """
const figure = arguments[0];
const image = figure.querySelector("img");
const shown = image.getBoundingClientRect();
const scale = image.naturalWidth / shown.width;
return {size: [image.naturalWidth, image.naturalHeight], scale: scale,
        boxes: [...figure.querySelectorAll(".box")].map((box) => {
          const r = box.getBoundingClientRect();
          return [(r.left - shown.left) * scale, (r.top - shown.top) * scale,
                  (r.right - shown.left) * scale, (r.bottom - shown.top) * scale];
        })};
"""


def drawn(browser, figure):
    WebDriverWait(browser, WAIT).until(lambda b: figure.get_attribute("data-placed") == "true")
    return browser.execute_script(BOXES_DRAWN, figure)


def assert_drawn_at(found, box):
    # The page is as stored (400 x 300), not as its orientation tag would turn it.
    assert found["size"] == [400, 300]
    (drawn_box,) = found["boxes"]
    assert drawn_box == pytest.approx(box, abs=max(1.0, found["scale"]))  # within a pixel of the screen


@pytest.mark.parametrize(("query", "document", "name"), [
    ("total", "", "turned.jpg"),  # a JPEG whose tag says to turn it
    ("light", "letters.pdf", "letters.pdf:p2"),  # a PDF's page, rendered at the front-end's resolution
])
def test_a_page_result_draws_its_box_where_the_result_says(browser, server, query, document, name):
    opened(browser, server)
    if document:
        Select(browser.find_element(By.ID, "document")).select_by_value(document)
    browser.find_element(By.ID, "query").send_keys(query, Keys.ENTER)
    (result,) = [r for r in api(server, q=query) if r["name"] == name][:1]
    until_shown(browser, [(r["name"], f"{r['confidence']:.3f}") for r in api(server, q=query, **(
        {"file": document} if document else {}))])
    item = browser.find_element(By.CSS_SELECTOR, f'#results > li[data-name="{name}"]')
    browser.execute_script("arguments[0].scrollIntoView()", item)  # its images load when near the view
    place = item.find_element(By.CLASS_NAME, "place").text
    assert place == f"page {name[-1] if document else 1}, line {result['line']}"
    thumbnail = item.find_element(By.CSS_SELECTOR, ".page-opener figure")
    assert_drawn_at(drawn(browser, thumbnail), result["box"])
    snippet = drawn(browser, item.find_element(By.CLASS_NAME, "snippet"))  # the word in its line, enlarged
    assert snippet["scale"] < 1
    assert_drawn_at(snippet, result["box"])
    item.find_element(By.CLASS_NAME, "page-opener").click()
    viewer = browser.find_element(By.ID, "viewer")
    WebDriverWait(browser, WAIT).until(lambda b: viewer.get_attribute("open") == "true")
    large = drawn(browser, viewer.find_element(By.CSS_SELECTOR, "figure.large"))
    assert large["scale"] < drawn(browser, thumbnail)["scale"]  # larger indeed
    assert_drawn_at(large, result["box"])
    assert browser.find_element(By.ID, "viewer-title").text.endswith(f", page {name[-1] if document else 1}")
    browser.find_element(By.ID, "viewer-close").click()
    WebDriverWait(browser, WAIT).until(lambda b: viewer.get_attribute("open") is None)


# Plays the clip and says where it started and where it stopped.
PLAYED = """
const [audio, done] = arguments;
const times = {};
audio.addEventListener("playing", () => { times.started = audio.currentTime; }, {once: true});
audio.addEventListener("pause", () => { times.stopped = audio.currentTime; times.duration = audio.duration;
                                        done(times); }, {once: true});
audio.play().catch((error) => done({error: String(error)}));
"""


def test_a_recordings_hit_plays_from_just_before_it_to_just_after(browser, server):
    opened(browser, server)
    Select(browser.find_element(By.ID, "document")).select_by_value("kitchen.wav")
    browser.find_element(By.ID, "query").send_keys("light", Keys.ENTER)
    (hit,) = api(server, q="light", file="kitchen.wav")
    assert (hit["start_seconds"], hit["end_seconds"]) == pytest.approx((3.0, 3.1))
    until_shown(browser, expected([hit]))
    item = browser.find_element(By.CSS_SELECTOR, '#results > li[data-kind="recording"]')
    assert item.find_element(By.CLASS_NAME, "place").text == "3.00 s to 3.10 s"
    assert item.find_element(By.CLASS_NAME, "clip-range").text == "plays 2.00 s to 4.10 s"
    audio = item.find_element(By.TAG_NAME, "audio")
    times = browser.execute_async_script(PLAYED, audio)
    assert "error" not in times, times
    assert times["duration"] == pytest.approx(6.0, abs=0.01)
    assert times["started"] == pytest.approx(2.0, abs=0.05)
    # The browser stops at the fragment's end at its next time update, a few tenths of a second on.
    assert 4.1 - 0.01 <= times["stopped"] <= 4.1 + 0.35


def test_what_the_index_and_the_query_hold_is_shown_as_text(browser, server):
    opened(browser, server, "<b>")
    (item,) = browser.find_elements(By.CSS_SELECTOR, "#results > li.result")
    assert item.find_element(By.CLASS_NAME, "keyword").text == "<b>"
    assert item.find_element(By.CLASS_NAME, "document").text == MARKUP_NAME
    assert item.find_elements(By.TAG_NAME, "b") == []
    images = browser.find_elements(By.CSS_SELECTOR, "#results img")  # only the page, by its name
    assert {i.get_attribute("src") for i in images} == {
        f"{server.url}media/page?name={urllib.parse.quote(MARKUP_NAME, safe='')}"}
    WebDriverWait(browser, WAIT).until(lambda b: all(
        b.execute_script("return arguments[0].naturalWidth", i) == 400 for i in images))
    options = [o.text for o in Select(browser.find_element(By.ID, "document")).options]
    assert MARKUP_NAME in options
    query = browser.find_element(By.ID, "query")
    query.clear()
    query.send_keys('<img src=x onerror="document.title=2"> AND (', Keys.ENTER)
    status = browser.find_element(By.ID, "status")
    WebDriverWait(browser, WAIT).until(lambda b: "position" in status.text)
    assert status.text == ("query '<img src=x onerror=\"document.title=2\"> AND (', position 45: expected a word, "
                           "a phrase or '(' at the end of the query")
    assert browser.find_elements(By.CSS_SELECTOR, "#results *") == []
    assert browser.title == "ostrel-spot search"  # no handler of an injected image ran
