#!/usr/bin/env python3
"""scripts/run started from another folder with a relative image path: the GUI, the browser
editor and the run without a display all take the path from where the user stands.

The script runs from a copy of the checkout's layout whose install and build steps are stand-ins
that record their arguments, with the real programs in its build/bin/; the photos lie in a
sibling folder, the current one.

  run_script_test.py --source-dir DIR --bin-dir DIR
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

STAND_IN = """#!/bin/sh
echo "$(basename "$0") $*" >> "$(dirname "$0")/../steps.log"
"""


def make_checkout(root, source_dir, bin_dir):
    checkout = os.path.join(root, "strokecut")
    os.makedirs(os.path.join(checkout, "scripts"))
    os.makedirs(os.path.join(checkout, "build", "bin"))
    shutil.copy(os.path.join(source_dir, "scripts", "run"), os.path.join(checkout, "scripts"))
    for step in ("install-deps", "build"):
        path = os.path.join(checkout, "scripts", step)
        with open(path, "w") as out:
            out.write(STAND_IN)
        os.chmod(path, 0o755)
    for program in ("strokecut", "strokecut-web", "strokecut-batch"):
        os.symlink(os.path.join(bin_dir, program), os.path.join(checkout, "build", "bin", program))
    os.symlink(os.path.join(source_dir, "INPUT_IMAGE"), os.path.join(checkout, "INPUT_IMAGE"))
    return checkout


def environment(display):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    if display:
        env["DISPLAY"] = display
    return env


def run(args, cwd, display=None):
    return subprocess.run(["../strokecut/scripts/run"] + args, cwd=cwd, env=environment(display),
                          capture_output=True, text=True, timeout=120)


def check_gui(photos):
    """The GUI reads the image before it opens the display: with a display where no X server
    answers, a path that works ends at the display, one that does not at the image."""
    cases = [
        (["flipped.png"], "cannot open the display"),
        ([], "cannot open the display"),  # the bundled image, found from here too
        (["missing.png"], "cannot read image 'missing.png'"),
    ]
    for args, expected in cases:
        result = run(args, photos, display=":97")
        assert result.returncode == 2 and expected in result.stderr, (args, result.stderr)


def check_editor(photos):
    """The editor opens the relative IMAGE; the options after it reach the program."""
    server = subprocess.Popen(["../strokecut/scripts/run", "--web", "flipped.png", "--port", "0"],
                              cwd=photos, env=environment(None), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
    try:
        deadline = time.time() + 20
        url = None
        while url is None and time.time() < deadline:
            line = server.stdout.readline()
            if not line:
                break
            if line.startswith("strokecut-web: open "):
                url = line.split("open ", 1)[1].strip()
        assert url, "strokecut-web did not start"
        with urllib.request.urlopen(url + "api/info", timeout=10) as answer:
            info = json.load(answer)
        assert info["image"] == "flipped.png", info
    finally:
        server.terminate()
        server.wait(timeout=10)


def check_without_display(photos, checkout):
    """Without a display the batch tool segments the image with the strokes beside it; the
    results folder the script names works from here."""
    for args, image in ((["flipped.png"], "flipped.png"),
                        ([], "../strokecut/INPUT_IMAGE/banana.jpg")):
        result = run(args, photos)
        assert result.returncode == 0, (args, result.stdout, result.stderr)
        assert "segmenting %s with its strokes" % image in result.stdout, result.stdout
        last = result.stdout.strip().splitlines()[-1]
        shown = last.split("Open ", 1)[1].split(" ", 1)[0]
        assert os.path.isfile(os.path.join(photos, shown)), (shown, last)
    assert os.path.isfile(os.path.join(checkout, "results", "flipped", "result.png"))
    os.remove(os.path.join(photos, "flipped_strokes.txt"))
    result = run(["flipped.png"], photos)
    assert result.returncode == 2 and "./flipped_strokes.txt" in result.stderr, result.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--bin-dir", required=True)
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="strokecut-run-script-test-")
    try:
        checkout = make_checkout(root, args.source_dir, args.bin_dir)
        photos = os.path.join(root, "photos")
        os.makedirs(photos)
        data = os.path.join(args.source_dir, "tests", "robustness", "data")
        shutil.copy(os.path.join(data, "banana_120x90.png"), os.path.join(photos, "flipped.png"))
        shutil.copy(os.path.join(data, "banana_120x90_strokes.txt"),
                    os.path.join(photos, "flipped_strokes.txt"))

        check_gui(photos)
        check_editor(photos)
        check_without_display(photos, checkout)
        # Running needs only the first group of packages.
        steps = open(os.path.join(checkout, "steps.log")).read().splitlines()
        build = "build -DSTROKECUT_BUILD_TESTS=OFF -DSTROKECUT_BUILD_BENCHMARKS=OFF"
        assert set(steps) == {"install-deps run", build}, steps
        print("run script test: 1 passed, 0 failed")
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
