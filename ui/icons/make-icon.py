#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws the program's icon: a small landscape marked with the program's own grid.

32 x 32 pixels in 16 colours (a 4-bit palette PNG). Every pixel on a row or column whose
index is a multiple of 8 (inside the frame) is lightened 30 % toward white, exactly as
the program marks an image. Run it from anywhere; it writes tramelka.png beside itself.
"""
import math
import os
import struct
import zlib

SIZE = 32


def lighten(rgb):
    return tuple((765 + 7 * c) // 10 for c in rgb)


BASE = {
    "sky": (0x2F, 0x6F, 0xC8),
    "sun": (0xF2, 0xB8, 0x22),
    "far": (0x2C, 0x78, 0x4A),
    "near": (0x4C, 0xA8, 0x3C),
    "cloud": (0xE8, 0xEE, 0xF6),
}
FRAME = (0x22, 0x2A, 0x36)

palette = [FRAME]
index = {}
for name, rgb in BASE.items():
    index[name] = len(palette)
    palette.append(rgb)
    index[name + "+"] = len(palette)
    palette.append(lighten(rgb))
while len(palette) < 16:
    palette.append((0, 0, 0))
assert len(palette) == 16


def scene(x, y):
    """The picture's colour name at (x, y), before the grid."""
    if (x - 21.5) ** 2 + (y - 9.5) ** 2 <= 5.2 ** 2:
        return "sun"
    if 4 <= y <= 6 and 4 <= x <= 12 and not (y == 4 and x in (4, 12)):
        return "cloud"
    near = 24 - 3.0 * math.sin((x + 2) / 6.0)
    far = 19 + 3.5 * math.cos((x - 4) / 5.0)
    if y >= near:
        return "near"
    if y >= far:
        return "far"
    return "sky"


pixels = []
for y in range(SIZE):
    row = []
    for x in range(SIZE):
        if x in (0, SIZE - 1) or y in (0, SIZE - 1):
            row.append(0)
            continue
        name = scene(x, y)
        if x % 8 == 0 or y % 8 == 0:
            name += "+"
        row.append(index[name])
    pixels.append(row)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


raw = b""
for row in pixels:
    raw += b"\x00" + bytes((row[i] << 4) | row[i + 1] for i in range(0, SIZE, 2))

png = b"\x89PNG\r\n\x1a\n"
png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 4, 3, 0, 0, 0))
png += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
png += chunk(b"IDAT", zlib.compress(raw, 9))
png += chunk(b"IEND", b"")

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tramelka.png")
with open(out, "wb") as f:
    f.write(png)
