#!/usr/bin/env python3
"""The browser editor end to end, in a real headless Chromium driven by Selenium.

Starts strokecut-web on a free port, opens the page, uploads the bundled photo through the file
chooser, paints strokes with real pointer events, waits for the live preview, undoes a stroke,
runs with `r`, watches the progress bar move and the results appear, downloads the strokes and
the masks, and checks that strokecut-batch gives byte-identical masks for the downloaded strokes.

  browser_test.py --server BIN --batch BIN --source-dir DIR [--screenshot FILE.png]

STROKECUT_EDITOR_SCREENSHOT=FILE.png asks for the screenshot too. Exit status 0 on success.
"""
import argparse
import os
import subprocess
import sys
import time

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from browser_session import running_editor, script_errors, wait_for


def read_strokes(path):
    strokes = []
    for line in open(path):
        words = line.split()
        if words and not words[0].startswith("#"):
            strokes.append((words[0] == "fg", [tuple(map(int, w.split(","))) for w in words[1:]]))
    return strokes


def paint(driver, canvas, points):
    """Drags the left button along photo pixels `points`."""
    zoom, pan_x, pan_y, width, height = driver.execute_script(
        "const s = window.strokecutEditor.state, r = arguments[0].getBoundingClientRect();"
        "return [s.zoom, s.panX, s.panY, r.width, r.height];", canvas)

    def offset(point):  # from the canvas centre, as the actions take it
        return (int(pan_x + (point[0] + 0.5) * zoom - width / 2),
                int(pan_y + (point[1] + 0.5) * zoom - height / 2))

    actions = ActionChains(driver, duration=10)
    x, y = offset(points[0])
    actions.move_to_element_with_offset(canvas, x, y).click_and_hold()
    for point in points[1:]:
        nx, ny = offset(point)
        actions.move_by_offset(nx - x, ny - y)
        x, y = nx, ny
    actions.release().perform()


def wait_for_file(path, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            return
        time.sleep(0.05)
    raise AssertionError("no download " + path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--batch", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--screenshot", default=os.environ.get("STROKECUT_EDITOR_SCREENSHOT"))
    args = parser.parse_args()
    photo = os.path.join(args.source_dir, "INPUT_IMAGE", "banana.jpg")
    bundled_strokes = read_strokes(os.path.join(args.source_dir, "INPUT_IMAGE", "banana_strokes.txt"))

    with running_editor(args.server, 1400, 820) as editor:
        driver, downloads, work = editor.driver, editor.downloads, editor.work
        driver.get(editor.url)
        body = driver.find_element(By.TAG_NAME, "body")
        # Load the photo through the file chooser, as a user would.
        driver.find_element(By.ID, "open-file").send_keys(photo)
        wait_for(driver, "the uploaded photo", lambda d: "banana.jpg · 640 x 480" in
                 d.find_element(By.ID, "status-line").text)
        canvas = driver.find_element(By.ID, "canvas")

        # The bundled strokes, each class chosen by its key; the sky strokes with a larger brush
        # (the ] key), so that the strokes file carries brush radii too.
        for is_fg, points in bundled_strokes:
            body.send_keys("f" if is_fg else "b")
            body.send_keys("]]]" if points[0][1] < 100 else "[[[[[[")
            paint(driver, canvas, points)
        count = str(len(bundled_strokes))
        wait_for(driver, "the strokes", lambda d: body.get_attribute("data-strokes") == count)
        wait_for(driver, "the preview", lambda d: body.get_attribute("data-preview") == "shown")

        # One more stroke, undone: it is gone from the strokes, and the preview follows.
        body.send_keys("f")
        paint(driver, canvas, [(20, 120), (120, 130), (200, 160)])
        more = str(len(bundled_strokes) + 1)
        wait_for(driver, "one more stroke", lambda d: body.get_attribute("data-strokes") == more)
        ActionChains(driver).key_down(Keys.CONTROL).send_keys("z").key_up(Keys.CONTROL).perform()
        wait_for(driver, "the undo", lambda d: body.get_attribute("data-strokes") == count)
        assert driver.execute_script("return window.strokecutEditor.state.redo.length") == 1
        wait_for(driver, "the preview after the undo",
                 lambda d: body.get_attribute("data-preview") == "shown")

        # Run with r; the progress bar moves through values between 0 and 100 %.
        body.send_keys("r")
        seen = set()

        def finished(d):
            width = d.execute_script("return document.getElementById('progress-fill').style.width")
            if width:
                seen.add(float(width.rstrip("%")))
            return body.get_attribute("data-run") in ("done", "failed", "cancelled")

        wait_for(driver, "the run", finished, timeout=120)
        assert body.get_attribute("data-run") == "done", driver.find_element(By.ID, "message").text
        assert any(0 < value < 100 for value in seen), "progress never moved: %s" % sorted(seen)
        cards = driver.find_elements(By.CSS_SELECTOR, ".result-card")
        assert [c.get_attribute("data-method") for c in cards] == [
            "single-scale", "coarse-to-fine", "refined"]
        assert all(c.find_element(By.CLASS_NAME, "time").text.endswith(" s") for c in cards)

        # Downloads: the strokes and the three masks.
        driver.find_element(By.ID, "save-strokes").click()
        for key in ("single-scale", "coarse-to-fine", "refined"):
            driver.find_element(By.ID, "download-mask-" + key).click()
        masks = ("result_mask.png", "result_blur_mask.png", "result_refined_mask.png")
        for name in ("strokes.txt",) + masks:
            wait_for_file(os.path.join(downloads, name))
        strokes_text = open(os.path.join(downloads, "strokes.txt")).read()
        lines = [line for line in strokes_text.splitlines() if not line.startswith("#")]
        assert len(lines) == len(bundled_strokes), strokes_text
        assert "radius=7 " in strokes_text and "radius=1 " not in strokes_text, strokes_text

        if args.screenshot:
            time.sleep(0.3)
            driver.save_screenshot(args.screenshot)

        out_dir = os.path.join(work, "batch")
        subprocess.run([args.batch, photo, "--strokes", os.path.join(downloads, "strokes.txt"),
                        "--out-dir", out_dir, "--quiet", "--method", "all"], check=True,
                       stdout=subprocess.DEVNULL)
        for name in masks:
            with open(os.path.join(downloads, name), "rb") as page_mask, \
                 open(os.path.join(out_dir, name), "rb") as batch_mask:
                assert page_mask.read() == batch_mask.read(), name + " differs from the batch tool's"

        # Strokes changed after the run: the results are marked out of date, saying which strokes
        # they came from, until the strokes are those of the run again.
        body.send_keys("f")
        paint(driver, canvas, [(20, 120), (120, 130)])
        wait_for(driver, "the results out of date",
                 lambda d: body.get_attribute("data-results") == "stale")
        stale = driver.find_element(By.ID, "results-stale").text
        assert "from %d strokes" % len(bundled_strokes) in stale, stale
        ActionChains(driver).key_down(Keys.CONTROL).send_keys("z").key_up(Keys.CONTROL).perform()
        wait_for(driver, "the results current",
                 lambda d: body.get_attribute("data-results") == "current")
        assert not driver.find_element(By.ID, "results-stale").is_displayed()

        # A new photo: no results, and no word of the last photo's run.
        driver.find_element(By.ID, "open-file").send_keys(photo)
        wait_for(driver, "the photo again", lambda d: body.get_attribute("data-results") == "none")
        assert not driver.find_element(By.ID, "progress").is_displayed()
        assert driver.find_element(By.ID, "progress-text").text == ""

        # No script error, no refused resource.
        errors = script_errors(driver)
        assert not errors, errors

        # The server stops cleanly on SIGTERM (under the sanitizers: without a leak report).
        driver.quit()
        editor.driver = None
        editor.server.terminate()
        status = editor.server.wait(timeout=30)
        output = open(os.path.join(work, "server.out")).read()
        assert status == 0, "strokecut-web ended with status %d:\n%s" % (status, output)
        print("browser test: 1 passed, 0 failed")
        return 0


if __name__ == "__main__":
    sys.exit(main())
