#!/usr/bin/env python3
"""The editor's box tool end to end, in headless Chromium with real pointer events.

Drags a box around the bundled banana (key x), checks the preview and a run from the box
alone (the refined result only, and the page saying why), that the saved strokes file carries
the box as its first line and replays in strokecut-batch --method refined to the same mask,
whose IoU against the ground truth is high; then undo and redo of the box, and a correcting
stroke after it, with which all three methods run.

  browser_box_test.py --server BIN --batch BIN --source-dir DIR

Exit status 0 on success.
"""
import argparse
import os
import re
import subprocess
import sys

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from browser_session import running_editor, script_errors, wait_for
from browser_test import paint, wait_for_file

# The ground truth's bounding box (79,218 499 x 132) grown by 5 % of its size on each side.
BOX_FROM, BOX_TO = (54, 205), (602, 362)
BOX = (54, 205, 549, 158)


def run_and_wait(driver, body):
    """Runs with r; returns the methods of the result cards once the results are those of the
    strokes on the photo (an earlier run's "done" does not count)."""
    body.send_keys("r")
    wait_for(driver, "the run", lambda d: body.get_attribute("data-run") in ("failed", "cancelled")
             or (body.get_attribute("data-run") == "done"
                 and body.get_attribute("data-results") == "current"), timeout=120)
    assert body.get_attribute("data-run") == "done", driver.find_element(By.ID, "message").text
    return [c.get_attribute("data-method")
            for c in driver.find_elements(By.CSS_SELECTOR, ".result-card")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--batch", required=True)
    parser.add_argument("--source-dir", required=True)
    args = parser.parse_args()
    photo = os.path.join(args.source_dir, "INPUT_IMAGE", "banana.jpg")
    truth = os.path.join(args.source_dir, "INPUT_IMAGE", "banana_gt.png")

    with running_editor(args.server, 1400, 820) as editor:
        driver, downloads, work = editor.driver, editor.downloads, editor.work
        driver.get(editor.url)
        wait_for(driver, "the bundled photo", lambda d: "640 x 480" in
                 d.find_element(By.ID, "status-line").text)
        body = driver.find_element(By.TAG_NAME, "body")
        canvas = driver.find_element(By.ID, "canvas")

        def seed_box():
            box = driver.execute_script("return window.strokecutEditor.state.seedBox")
            return box and (box["x"], box["y"], box["width"], box["height"])

        # The box tool by its key; one drag sets the box, and the brush comes back.
        body.send_keys("x")
        assert "active" in driver.find_element(By.ID, "box-tool").get_attribute("class")
        paint(driver, canvas, [BOX_FROM, (300, 300), BOX_TO])
        wait_for(driver, "the box", lambda d: seed_box())
        box = seed_box()
        # The pointer lands within a pixel of each corner (the page's zoom is not whole).
        assert max(abs(a - b) for a, b in zip(box, BOX)) <= 2, box
        assert driver.execute_script("return window.strokecutEditor.state.tool") == "brush"
        assert "box %d x %d at %d,%d" % (box[2], box[3], box[0], box[1]) in \
            driver.find_element(By.ID, "status-line").text

        # The box alone: a preview, and a run of the refined method only, each said.
        wait_for(driver, "the preview", lambda d: body.get_attribute("data-preview") == "shown")
        assert run_and_wait(driver, body) == ["refined"]
        message = driver.find_element(By.ID, "message").text
        assert "need foreground strokes too" in message, message

        # The saved strokes start with the box; the batch tool replays them to the same mask.
        driver.find_element(By.ID, "save-strokes").click()
        driver.find_element(By.ID, "download-mask-refined").click()
        strokes_path = os.path.join(downloads, "strokes.txt")
        mask_path = os.path.join(downloads, "result_refined_mask.png")
        for path in (strokes_path, mask_path):
            wait_for_file(path)
        lines = [line for line in open(strokes_path).read().splitlines()
                 if not line.startswith("#")]
        assert lines == ["box %d,%d,%d,%d" % box], lines
        out_dir = os.path.join(work, "batch")
        summary = subprocess.run(
            [args.batch, photo, "--strokes", strokes_path, "--method", "refined", "--out-dir",
             out_dir, "--ground-truth", truth, "--quiet"],
            check=True, capture_output=True, text=True).stdout
        with open(mask_path, "rb") as page_mask, \
                open(os.path.join(out_dir, "result_refined_mask.png"), "rb") as batch_mask:
            assert page_mask.read() == batch_mask.read(), "the page's mask differs from the batch tool's"
        iou = float(re.search(r"IoU ([0-9.]+)", summary).group(1))
        assert iou > 0.85, summary

        # Undo takes the box back, redo brings it again.
        ActionChains(driver).key_down(Keys.CONTROL).send_keys("z").key_up(Keys.CONTROL).perform()
        wait_for(driver, "the undo", lambda d: seed_box() is None)
        assert body.get_attribute("data-results") == "stale"
        ActionChains(driver).key_down(Keys.CONTROL).key_down(Keys.SHIFT).send_keys("z") \
            .key_up(Keys.SHIFT).key_up(Keys.CONTROL).perform()
        wait_for(driver, "the redo", lambda d: seed_box() == box)
        assert body.get_attribute("data-results") == "current"

        # A foreground stroke corrects the box: the three methods run.
        body.send_keys("f")
        paint(driver, canvas, [(200, 300), (300, 320), (400, 310)])
        wait_for(driver, "the stroke", lambda d: body.get_attribute("data-strokes") == "1")
        assert run_and_wait(driver, body) == ["single-scale", "coarse-to-fine", "refined"]

        errors = script_errors(driver)
        assert not errors, errors
        print("browser box test: 1 passed, 0 failed")
        return 0


if __name__ == "__main__":
    sys.exit(main())
