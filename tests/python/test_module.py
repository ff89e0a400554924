"""The Python module: masks equal to strokecut-batch's, any array layout, its errors, threads,
progress and interruption. Run by ctest with the module's folder on PYTHONPATH."""

import os
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import zlib

import numpy as np
import pytest

import strokecut

DATA = os.path.join(os.environ["STROKECUT_SOURCE_DIR"], "tests", "robustness", "data")
PHOTO = os.path.join(DATA, "banana_120x90.png")
STROKES = os.path.join(DATA, "banana_120x90_strokes.txt")
BATCH_FILES = {"single-scale": "result_mask.png", "coarse-to-fine": "result_blur_mask.png",
               "refined": "result_refined_mask.png"}


def read_png(path):
    """An 8-bit PNG of one or three channels as an array (enough for the tool's masks)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (0, 2)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    channels = 1 if colour == 0 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                row[i] = (row[i] + left) & 255
            elif kind == 2:
                row[i] = (row[i] + up) & 255
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(bytes(row))
        previous = row
    return np.frombuffer(b"".join(rows), np.uint8).reshape(height, width, channels).squeeze()


@pytest.fixture(scope="module")
def scene():
    image = strokecut.load_photo(PHOTO)
    fg, bg = strokecut.load_strokes(STROKES, image.shape[:2])
    return image, fg, bg


def run_batch(method, box=None, strokes=True):
    """The masks strokecut-batch writes for the photo and strokes (and the box (x, y, w, h),
    if given) with --method METHOD."""
    seeds = (["--strokes", STROKES] if strokes else []) + \
        (["--box", ",".join(map(str, box))] if box else [])
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([os.environ["STROKECUT_BATCH"], PHOTO] + seeds + ["--out-dir", out,
                        "--method", method, "--quiet"], check=True, stdout=subprocess.DEVNULL)
        return {name: read_png(os.path.join(out, file)) for name, file in BATCH_FILES.items()
                if os.path.exists(os.path.join(out, file))}


@pytest.fixture(scope="module")
def batch_masks():
    return run_batch("all")


def test_masks_equal_the_batch_tools_in_any_layout(scene, batch_masks):
    image, fg, bg = scene
    h, w = fg.shape
    framed = np.zeros((h + 10, w + 20, 3), np.uint8)
    framed[5:5 + h, 10:10 + w] = image
    layouts = {
        "contiguous": (image, fg, bg, False),
        "bool seeds, Fortran order": (np.asfortranarray(image), fg > 0, np.asfortranarray(bg), False),
        "a slice of a larger array": (framed[5:5 + h, 10:10 + w], fg.T.copy().T, bg, False),
        "RGB, reversed channels view": (image[:, :, ::-1], fg, bg, True),
        "transposed twice": (image.transpose(1, 0, 2).copy().transpose(1, 0, 2), fg, bg, False),
    }
    for name, (photo, f, b, rgb) in layouts.items():
        masks = strokecut.segment(photo, f, b, method="all", rgb=rgb)
        assert sorted(masks) == sorted(batch_masks), name
        for method, mask in masks.items():
            assert mask.shape == (h, w) and mask.dtype == np.uint8, name
            assert np.array_equal(mask, batch_masks[method]), (name, method)
    # One method draws first, as the tool run with that method alone.
    for method, batch_method in (("refined", "refined"), ("single-scale", "single")):
        one = strokecut.segment(image, fg, bg, method=method, threads=1)
        assert np.array_equal(one, run_batch(batch_method)[method]), method
    two = strokecut.segment(image, fg, bg, method=["refined", "coarse-to-fine", "single-scale"])
    assert list(two) == ["coarse-to-fine", "single-scale", "refined"]


def test_a_box_gives_the_batch_tools_masks(scene):
    image, fg, bg = scene
    box = (10, 38, 103, 31)  # around the banana
    alone = strokecut.segment(image, box=box, method="refined")
    assert np.array_equal(alone, run_batch("refined", box, strokes=False)["refined"])
    outside = np.ones(alone.shape, bool)
    outside[38:69, 10:113] = False
    assert not alone[outside].any() and alone[~outside].mean() > 100
    with_strokes = strokecut.segment(image, fg, bg, box=box, method="all")
    for method, mask in run_batch("all", box).items():
        assert np.array_equal(with_strokes[method], mask), method
    cases = [
        ({"box": (1, 2, 3)}, "box must be (x, y, w, h)"),
        ({"box": (1, 2, 0, 3)}, "box must be (x, y, w, h)"),
        ({"box": "1,2,3,4"}, "box must be (x, y, w, h)"),
        ({"box": (120, 0, 5, 5)}, "the box 120,0,5,5 lies outside the photo"),
        ({"box": (0, 0, 120, 90)}, "covers the whole photo: nothing outside it is background"),
        ({"box": box, "method": "all"}, "mark only the background"),
    ]
    for kwargs, words in cases:
        with pytest.raises(ValueError) as raised:
            strokecut.segment(image, **kwargs)
        assert words in str(raised.value), (words, str(raised.value))


def test_errors_are_value_errors_with_the_tools_words(scene):
    image, fg, bg = scene
    none = np.zeros_like(fg)
    cases = [
        ((image[:, :, 0], fg, bg), {}, "image must be an H x W x 3 uint8 array"),
        ((image.astype(np.float32), fg, bg), {}, "(90, 120, 3) float32"),
        ((image.tolist(), fg, bg), {}, "image must be a numpy array"),
        ((image, fg[:-1], bg), {}, "fg is (89, 120) but the image is (90, 120)"),
        ((image, fg, bg.astype(np.int32)), {}, "bg must be an H x W bool or uint8 array"),
        ((image, fg, none), {}, "the seeds mark only the foreground"),
        ((image, none, none), {}, "the seeds hold no seed pixel"),
        ((image, fg, bg), {"method": "grabcut"}, "unknown method 'grabcut'"),
        ((image, fg, bg), {"threads": -1}, "threads must be"),
        ((image[:0], fg[:0], bg[:0]), {}, "image is empty"),
    ]
    for args, kwargs, words in cases:
        with pytest.raises(ValueError) as raised:
            strokecut.segment(*args, **kwargs)
        assert words in str(raised.value), (words, str(raised.value))
    with pytest.raises(ValueError, match="cannot read image 'missing.png'"):
        strokecut.load_photo("missing.png")
    with pytest.raises(ValueError, match="banana_120x90.png:1:"):
        strokecut.load_strokes(PHOTO, (90, 120))


def test_running_out_of_memory_raises_memory_error():
    # In a child with a capped address space, a photo whose graph cannot fit.
    script = """
import resource, numpy as np, strokecut
image = np.random.default_rng(1).integers(0, 256, (2000, 2000, 3), dtype=np.uint8)
fg = np.zeros(image.shape[:2], bool); fg[700:1300, 700:1300] = True
bg = np.zeros_like(fg); bg[:10] = True
limit = 600 << 20
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    strokecut.segment(image, fg, bg, method="single-scale", threads=1)
except MemoryError:
    print("MemoryError")
"""
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "MemoryError"


def test_two_threads_at_once_give_the_masks_of_one_after_the_other(scene):
    image, fg, bg = scene
    alone = [strokecut.segment(image, fg, bg, method="all") for _ in range(2)]
    together = [None, None]

    def run(i):
        together[i] = strokecut.segment(image, fg, bg, method="all", threads=2)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for masks, expected in zip(together, alone):
        for method in expected:
            assert np.array_equal(masks[method], expected[method]), method


def test_progress_on_the_callers_thread_and_interruption(scene):
    image, fg, bg = scene
    events = []
    caller = threading.get_ident()

    def record(event):
        assert threading.get_ident() == caller
        events.append(event)

    strokecut.segment(image, fg, bg, method="single-scale", on_progress=record)
    assert events[0] == {"event": "seed_samples_started", "words": "set seed"}
    assert {"event": "cut_started", "words": "graph cuts"} in events
    assert events[-2]["event"] == "method_timed" and events[-2]["seconds"] > 0
    assert events[-1] == {"event": "result_ready", "method": "single-scale"}

    def interrupt(event):
        if event["event"] == "cut_started":
            os.kill(os.getpid(), signal.SIGINT)

    with pytest.raises(KeyboardInterrupt):
        strokecut.segment(image, fg, bg, method="all", on_progress=interrupt)

    def fail(event):
        raise LookupError("from the callback")

    with pytest.raises(LookupError, match="from the callback"):
        strokecut.segment(image, fg, bg, on_progress=fail)
    # The module is still sound afterwards.
    assert strokecut.segment(image, fg, bg).shape == fg.shape


def test_the_example_runs(tmp_path):
    example = os.path.join(os.environ["STROKECUT_SOURCE_DIR"], "examples", "segment_photo.py")
    run = subprocess.run([sys.executable, example], cwd=tmp_path, capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert "refined:" in run.stdout
    assert sorted(os.listdir(tmp_path)) == ["coarse-to-fine_mask.pgm", "refined_mask.pgm",
                                            "single-scale_mask.pgm"]


def test_a_strokes_file_with_a_box_paints_the_box_outside_as_background(tmp_path):
    image = strokecut.load_photo(PHOTO)
    path = tmp_path / "box.txt"
    path.write_text("box 10,20,30,40\n" + open(STROKES, encoding="utf-8").read())
    fg, bg = strokecut.load_strokes(str(path), image.shape[:2])
    _, plain_bg = strokecut.load_strokes(STROKES, image.shape[:2])
    outside = np.ones(image.shape[:2], bool)
    outside[20:60, 10:40] = False
    assert (bg[outside & (fg == 0)] == 255).all()
    assert (bg[~outside] == plain_bg[~outside]).all()
