#!/usr/bin/python3
"""Marks an 8-pixel grid on each BMP named, keeping the original as NAME.bak; with
--png-level N first, each PNG named, saved as PNG at zlib level N.

The script a user with Pillow and numpy would write instead of tramelka-cli; bench/run
times it against ours. Like most such scripts it does not fsync what it writes, so its
files may still be only in the page cache when it exits.
"""
import os
import sys

import numpy as np
from PIL import Image


def mark(path, png_level=None):
    with Image.open(path) as img:
        if img.mode not in ("RGB", "RGBA"):
            img = img.convert("RGB")
        pixels = np.array(img)
    grid = np.zeros(pixels.shape[:2], dtype=bool)
    grid[::8, :] = True
    grid[:, ::8] = True
    # 30 % toward white, truncated: (765 + 7c) // 10 in integers.
    colour = pixels[grid, :3].astype(np.uint16)
    pixels[grid, :3] = ((765 + 7 * colour) // 10).astype(np.uint8)
    os.replace(path, os.path.splitext(path)[0] + ".bak")
    if png_level is None:
        Image.fromarray(pixels).save(path, "BMP")
    else:
        Image.fromarray(pixels).save(path, "PNG", compress_level=png_level)


names = sys.argv[1:]
level = None
if names[:1] == ["--png-level"]:
    level, names = int(names[1]), names[2:]
for name in names:
    mark(name, level)
