#!/usr/bin/env python3
"""Strokes land under the pointer, in a real headless Chromium driven by Selenium.

The photo is generated so that each pixel's colour says where it is (red and green the low
bytes of x and y, blue their high bits). The test clicks at fixed page coordinates with real
pointer events and compares the seed the page records with the photo pixel shown under the
pointer, read from what the canvas displays there: its drawing buffer, scaled to its box on the
page as the browser shows it. It does so after the message bar has hidden itself and after it has
come back (each changes the editor's height), at 100% and at another zoom; then it shrinks the
window and checks that the fitted photo is refitted whole.

  browser_pointer_test.py --server BIN
"""
import argparse
import os
import struct
import sys
import zlib

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.by import By

from browser_session import running_editor, script_errors, wait_for

WIDTH, HEIGHT = 640, 480


def write_coded_photo(path):
    """A PNG whose pixel (x, y) is (x & 255, y & 255, (x >> 8) << 4 | y >> 8)."""
    rows = b"".join(b"\0" + bytes(v for x in range(WIDTH)
                                  for v in (x & 255, y & 255, (x >> 8) << 4 | y >> 8))
                    for y in range(HEIGHT))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2,
                                                                  0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# The photo pixel the canvas shows at page point (x, y): the buffer pixel there, the buffer being
# stretched over the canvas's box, decoded from its colour. Null where no photo pixel is shown.
SHOWN_PIXEL = """
const [x, y] = arguments, canvas = document.getElementById("canvas");
const box = canvas.getBoundingClientRect();
const bx = Math.floor((x - box.left) * canvas.width / box.width);
const by = Math.floor((y - box.top) * canvas.height / box.height);
const [r, g, b, a] = canvas.getContext("2d").getImageData(bx, by, 1, 1).data;
return a === 255 ? [r + ((b >> 4) << 8), g + ((b & 15) << 8)] : null;
"""

# Resolves after two frames: layout, resize observers and drawing have caught up.
SETTLED = """
const done = arguments[arguments.length - 1];
requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
"""


def settle(driver):
    driver.execute_async_script(SETTLED)


def click_at(driver, x, y):
    """A left click at page point (x, y) with real pointer events."""
    actions = ActionBuilder(driver)
    actions.pointer_action.move_to_location(x, y).pointer_down().pointer_up()
    actions.perform()


def check_click(driver, x, y, what):
    """Clicks at (x, y) and checks that the seed recorded is the pixel shown there (within one
    pixel, as the pointer's position is rounded to whole page pixels)."""
    settle(driver)
    shown = driver.execute_script(SHOWN_PIXEL, x, y)
    assert shown is not None, "%s: no photo pixel under (%d, %d)" % (what, x, y)
    count = len(driver.execute_script("return window.strokecutEditor.state.strokes"))
    click_at(driver, x, y)
    wait_for(driver, "the click's stroke", lambda d: d.execute_script(
        "return window.strokecutEditor.state.strokes.length") == count + 1)
    seed = driver.execute_script("return window.strokecutEditor.state.strokes.at(-1).points[0]")
    assert all(abs(a - b) <= 1 for a, b in zip(seed, shown)), \
        "%s: the pointer at page (%d, %d) shows photo pixel %s but painted %s" % (
            what, x, y, shown, seed)


def bar_hidden(driver):
    return not driver.find_element(By.ID, "message").is_displayed()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    args = parser.parse_args()
    with running_editor(args.server, 1400, 900) as editor:
        driver = editor.driver
        photo = os.path.join(editor.work, "coded.png")
        write_coded_photo(photo)
        driver.get(editor.url)
        # The bundled photo opens by itself; the coded one is opened over it as a user would.
        wait_for(driver, "the bundled photo", lambda d: "640 x 480" in
                 d.find_element(By.ID, "status-line").text)
        driver.find_element(By.ID, "open-file").send_keys(photo)
        wait_for(driver, "the photo", lambda d: "coded.png · 640 x 480" in
                 d.find_element(By.ID, "status-line").text)
        body = driver.find_element(By.TAG_NAME, "body")

        def zoom():
            return driver.execute_script("return window.strokecutEditor.state.zoom")

        # Foreground clicks only: no preview dims the photo's colours. Each brings the message
        # bar back ("Now paint some background ..."), which hides itself again after 6 s.
        body.send_keys("1")
        assert zoom() == 1
        wait_for(driver, "the message bar to hide", bar_hidden, timeout=15)
        check_click(driver, 500, 345, "100%, the bar hidden")
        wait_for(driver, "the message bar to come back", lambda d: not bar_hidden(d))
        check_click(driver, 700, 592, "100%, the bar shown")

        body.send_keys("++++")
        assert abs(zoom() - 1.25 ** 4) < 1e-9
        check_click(driver, 620, 420, "244%, the bar shown")
        wait_for(driver, "the message bar to hide", bar_hidden, timeout=15)
        check_click(driver, 820, 620, "244%, the bar hidden")

        # Fitted, then a smaller window: the whole photo is shown in the new box.
        body.send_keys("0")
        driver.set_window_size(1000, 700)
        wait_for(driver, "the canvas to follow the window", lambda d: d.execute_script(
            "return document.getElementById('canvas').getBoundingClientRect().width") < 1400)
        settle(driver)
        fit = driver.execute_script("""
            const s = window.strokecutEditor.state, canvas = document.getElementById("canvas");
            const box = canvas.getBoundingClientRect(), ratio = window.devicePixelRatio || 1;
            return [s.panX, s.panY, s.panX + 640 * s.zoom, s.panY + 480 * s.zoom, box.width,
                    box.height, canvas.width === Math.round(box.width * ratio),
                    canvas.height === Math.round(box.height * ratio)];""")
        left, top, right, bottom, width, height, buffer_width_ok, buffer_height_ok = fit
        assert buffer_width_ok and buffer_height_ok, "the drawing buffer is not the box's size"
        assert left >= 0 and top >= 0 and right <= width and bottom <= height, \
            "the photo spans %s in a box of %s x %s" % ((left, top, right, bottom), width, height)

        errors = script_errors(driver)
        assert not errors, errors
        print("browser pointer test: 1 passed, 0 failed")
        return 0


if __name__ == "__main__":
    sys.exit(main())
