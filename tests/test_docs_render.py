"""The built documentation site as a reader sees it: three pages in headless Chromium.

`nox -s docs` builds the site and runs this file; elsewhere it skips, saying why, when the
site has not been built, Chromium (Debian's chromium) is missing or playwright (the docs
extra) is not installed. Screenshots of the pages go to docs/_build/screenshots.
"""

import io
import shutil
from pathlib import Path

import pytest

pytestmark = [pytest.mark.build_independent, pytest.mark.slow]

BUILT = Path(__file__).resolve().parent.parent / "docs" / "_build"
SITE = BUILT / "html"

# (page, what must be on it besides text: a CSS selector for each landmark)
PAGES = {
    "landing": ("index.html", ["article figure img", "article a[href$='guide/missing.html']",
                               "article a[href$='guide/choosing.html']", "article a[href$='guide/many-series.html']"]),
    "reference": ("reference/ssa_decompose.html", ["dl.py.function dt.sig", "dl.py.class dt.sig", "p.rubric"]),
    "gallery": ("auto_gallery/plot_ssa_co2.html", ["img.sphx-glr-single-img", "div.sphx-glr-script-out"]),
}

# What the page shows, read in the browser after it loaded: every image and whether it
# decoded, Sphinx's boxes for errors and warnings, and each code block of a language with
# the number of colours its tokens are drawn in besides the block's own text colour.
PAGE_STATE = """() => ({
  images: [...document.images].map(i => ({src: i.getAttribute('src'), width: i.naturalWidth,
                                          loaded: i.complete && i.naturalWidth > 0})),
  problems: [...document.querySelectorAll('.system-message, .problematic, .sphx-glr-example-error')]
    .map(e => e.textContent.trim().slice(0, 200)),
  code: [...document.querySelectorAll('div[class*="highlight-"]:not(.highlight-none):not(.highlight-text) pre')]
    .map(pre => new Set([...pre.querySelectorAll('span')].map(s => getComputedStyle(s).color)
                        .filter(colour => colour !== getComputedStyle(pre).color)).size),
})"""


def chromium():
    return shutil.which("chromium") or shutil.which("chromium-browser")


@pytest.fixture(scope="module")
def browser():
    if not (SITE / "index.html").is_file():
        pytest.skip(f"the site is not built ({SITE}): .venv/bin/nox -s docs builds it")
    executable = chromium()
    if executable is None:
        pytest.skip("Chromium is not installed: apt-get install chromium")
    sync_api = pytest.importorskip("playwright.sync_api", reason='needs playwright: pip install ".[docs]"')
    with sync_api.sync_playwright() as playwright:
        launched = playwright.chromium.launch(executable_path=executable)
        yield launched
        launched.close()


@pytest.mark.parametrize("name", list(PAGES))
def test_page_renders_as_a_reader_sees_it(browser, name):
    from matplotlib.image import imread

    path, landmarks = PAGES[name]
    page = browser.new_page(viewport={"width": 1280, "height": 900})
    failed, errors = [], []
    page.on("requestfailed", lambda request: failed.append(request.url))
    page.on("pageerror", lambda error: errors.append(str(error)))
    page.goto((SITE / path).as_uri(), wait_until="load")
    state = page.evaluate(PAGE_STATE)
    shot = BUILT / "screenshots" / f"{name}.png"
    shot.parent.mkdir(parents=True, exist_ok=True)
    page.screenshot(path=str(shot), full_page=True)
    missing = [selector for selector in landmarks if not page.locator(selector).first.is_visible()]
    page.close()

    assert not failed, f"{path}: files that did not load: {failed}"
    assert not errors, f"{path}: script errors: {errors}"
    assert state["images"] and all(image["loaded"] for image in state["images"]), \
        f"{path}: images that did not load: {[i['src'] for i in state['images'] if not i['loaded']]}"
    assert not state["problems"], f"{path}: Sphinx error or warning boxes: {state['problems']}"
    assert state["code"] and min(state["code"]) >= 1 and max(state["code"]) >= 3, \
        f"{path}: code blocks not highlighted (colours of their tokens besides the text's): {state['code']}"
    assert not missing, f"{path}: not shown: {missing}"
    pixels = imread(io.BytesIO(shot.read_bytes()))
    assert pixels.shape[0] >= 900 and pixels.shape[1] == 1280 and pixels[..., :3].std() > 0.05, \
        f"{shot}: the screenshot is blank or cut"
