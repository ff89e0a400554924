#!/usr/bin/env python3
"""Cut the bundled banana out of its photo with the strokecut module, step by step.

Run from a checkout after building (the module lies in build/python/):
    PYTHONPATH=build/python python3 examples/segment_photo.py
or, with the Debian package installed, from anywhere:
    python3 segment_photo.py [PHOTO STROKES]
It writes the masks as PGM files (no other package needed) into the current folder.
"""

import os
import sys
import time

import numpy as np

import strokecut


def find_sample():
    """The bundled photo and strokes: in the checkout, or where the package installs them."""
    here = os.path.dirname(os.path.abspath(__file__))
    for folder in (os.path.join(here, "..", "INPUT_IMAGE"), "/usr/share/strokecut"):
        photo = os.path.join(folder, "banana.jpg")
        if os.path.exists(photo):
            return photo, os.path.join(folder, "banana_strokes.txt")
    sys.exit("segment_photo: no bundled sample found; give PHOTO STROKES")


def write_pgm(path, mask):
    """An 8-bit mask as a binary PGM file."""
    with open(path, "wb") as f:
        f.write(b"P5 %d %d 255\n" % (mask.shape[1], mask.shape[0]))
        f.write(np.ascontiguousarray(mask).tobytes())


photo_path, strokes_path = sys.argv[1:3] if len(sys.argv) == 3 else find_sample()
print("strokecut", strokecut.__version__)

# 1. The photo, as cv2.imread would give it: H x W x 3 uint8, blue, green, red.
image = strokecut.load_photo(photo_path)
print("photo", image.shape)

# 2. Seeds: here from a strokes file; any two H x W bool or uint8 arrays will do.
fg, bg = strokecut.load_strokes(strokes_path, image.shape[:2])
print("seed pixels: foreground", int((fg > 0).sum()), "background", int((bg > 0).sum()))

# 3. One method: a mask of 0 (background) and 255 (foreground).
start = time.perf_counter()
mask = strokecut.segment(image, fg, bg, method="refined")
print("refined: %.2f s, %d foreground pixels" % (time.perf_counter() - start, (mask == 255).sum()))
write_pgm("refined_mask.pgm", mask)

# 4. All three, with the progress the tools print.
steps = []
masks = strokecut.segment(image, fg, bg, method="all", on_progress=steps.append)
print("all three methods:", len(steps), "progress events")
for name, method_mask in masks.items():
    agreement = (method_mask == mask).mean()
    print("  %-15s %7d foreground pixels, %.1f%% like refined" %
          (name, (method_mask == 255).sum(), 100 * agreement))
    write_pgm(name + "_mask.pgm", method_mask)

# 5. The cut-out: the photo with the background made black.
cutout = image * (mask[:, :, None] == 255)
print("cut-out", cutout.shape, "kept", int(cutout.any(axis=2).sum()), "pixels")
