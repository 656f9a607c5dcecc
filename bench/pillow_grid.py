#!/usr/bin/python3
"""Marks an 8-pixel grid on each BMP named, keeping the original as NAME.bak.

The script a user with Pillow and numpy would write instead of tramelka-cli; bench/run
times it against ours. Like most such scripts it does not fsync what it writes, so its
files may still be only in the page cache when it exits.
"""
import os
import sys

import numpy as np
from PIL import Image


def mark(path):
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
    Image.fromarray(pixels).save(path, "BMP")


for name in sys.argv[1:]:
    mark(name)
