#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws the program's icons: a small landscape marked with the program's own grid.

The window's icon, tramelka.png, is 32 x 32 pixels in 16 colours (a 4-bit palette PNG).
Every pixel on a row or column whose index is a multiple of 8 (inside the frame) is
lightened 30 % toward white, exactly as the program marks an image.

The same scene, read as shapes on a 32-unit square, gives the desktop's icons under
hicolor/: a scalable SVG, and PNGs of 16 to 256 pixels drawn with 4 x 4 samples a pixel
(the 32-pixel one is the window's icon itself), and the Windows program's icon resource,
tramelka.ico. Run it from anywhere; it writes beside itself.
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

HERE = os.path.dirname(os.path.abspath(__file__))


def write(relative, data):
    path = os.path.join(HERE, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


write("tramelka.png", png)

# The scene as shapes: unit (u, v) of the 32-unit square is pixel (u - 0.5, v - 0.5) of
# the 32-pixel icon, so the shapes pass through the same pixel centres.
GRID_LINES = (8, 16, 24)


def colour_at(u, v):
    if u < 1 or v < 1 or u >= SIZE - 1 or v >= SIZE - 1:
        return FRAME
    x, y = u - 0.5, v - 0.5
    if (x - 21.5) ** 2 + (y - 9.5) ** 2 <= 5.2 ** 2:
        name = "sun"
    elif 4 <= u < 13 and 4 <= v < 7 and not (v < 5 and (u < 5 or u >= 12)):
        name = "cloud"
    elif y >= 24 - 3.0 * math.sin((x + 2) / 6.0):
        name = "near"
    elif y >= 19 + 3.5 * math.cos((x - 4) / 5.0):
        name = "far"
    else:
        name = "sky"
    rgb = BASE[name]
    if any(g <= u < g + 1 or g <= v < g + 1 for g in GRID_LINES):
        rgb = lighten(rgb)
    return rgb


def rgb_rows(size, samples=4):
    """The scene at `size` pixels: rows of (r, g, b), top row first."""
    rows = []
    step = SIZE / size / samples
    for py in range(size):
        row = []
        for px in range(size):
            total = [0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px * samples + sx + 0.5) * step, (py * samples + sy + 0.5) * step)
                    for k in range(3):
                        total[k] += c[k]
            row.append(tuple(round(t / samples ** 2) for t in total))
        rows.append(row)
    return rows


def rgb_png(size, samples=4):
    raw = bytearray()
    for row in rgb_rows(size, samples):
        raw.append(0)
        for rgb in row:
            raw += bytes(rgb)
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
    out += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    out += chunk(b"IEND", b"")
    return out


def hex_colour(rgb):
    return "#%02x%02x%02x" % rgb


def hill(level):
    """The outline of the region below level(x), as SVG path data."""
    points = []
    u = 1.0
    while u <= SIZE - 1 + 1e-9:
        points.append("%.2f,%.2f" % (u, level(u - 0.5) + 0.5))
        u += 0.5
    return "M" + " L".join(points) + " L31,31 L1,31 Z"


def svg():
    near = lambda x: 24 - 3.0 * math.sin((x + 2) / 6.0)
    far = lambda x: 19 + 3.5 * math.cos((x - 4) / 5.0)
    grid = "".join(
        '<rect x="%d" y="1" width="1" height="30"/><rect x="1" y="%d" width="30" height="1"/>' % (g, g)
        for g in GRID_LINES)
    return ("""<?xml version="1.0" encoding="UTF-8"?>
<!-- SPDX-License-Identifier: MIT -->
<!-- Drawn by make-icon.py; the grid is white at 30 %% over the picture, as the program marks. -->
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 32 32">
  <rect width="32" height="32" fill="%s"/>
  <rect x="1" y="1" width="30" height="30" fill="%s"/>
  <path d="%s" fill="%s"/>
  <path d="%s" fill="%s"/>
  <path d="M4,5 H5 V4 H12 V5 H13 V7 H4 Z" fill="%s"/>
  <circle cx="22" cy="10" r="5.2" fill="%s"/>
  <g fill="#ffffff" fill-opacity="0.3">%s</g>
</svg>
""" % (hex_colour(FRAME), hex_colour(BASE["sky"]), hill(far), hex_colour(BASE["far"]), hill(near),
       hex_colour(BASE["near"]), hex_colour(BASE["cloud"]), hex_colour(BASE["sun"]), grid)).encode()


write("hicolor/scalable/tramelka.svg", svg())
for size in (16, 24, 32, 48, 64, 128, 256):
    write("hicolor/%dx%d/tramelka.png" % (size, size), png if size == SIZE else rgb_png(size))


# The Windows program's icon resource, tramelka.ico: the 32-pixel icon in its 16 colours
# (what the window's task-bar button shows at the usual density), the scene at 16, 24, 48
# and 64 pixels in 32-bit colour, and at 256 as PNG, as Windows keeps its large icons.
def ico_bitmap(size, bpp, colour_table, rows_of_bytes):
    """An icon image: its BITMAPINFOHEADER (height doubled for the mask), the colour
    table, the XOR rows bottom-up, and an all-zero AND mask (every pixel opaque)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bpp, 0, 0, 0, 0, len(colour_table) // 4, 0)
    xor = b"".join(reversed(rows_of_bytes))
    mask_stride = (size + 31) // 32 * 4
    return header + colour_table + xor + bytes(mask_stride * size)


def ico_rgb(size):
    rows = []
    for row in rgb_rows(size):
        rows.append(b"".join(bytes((b, g, r, 255)) for r, g, b in row))
    return ico_bitmap(size, 32, b"", rows)


def ico_16_colours():
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    stride = (SIZE * 4 + 31) // 32 * 4
    rows = []
    for row in pixels:
        data = bytes((row[i] << 4) | row[i + 1] for i in range(0, SIZE, 2))
        rows.append(data + bytes(stride - len(data)))
    return ico_bitmap(SIZE, 4, table, rows)


images = [(32, 16, 4, ico_16_colours())]
images += [(size, 0, 32, ico_rgb(size)) for size in (16, 24, 48, 64)]
images.append((256, 0, 32, rgb_png(256)))
ico = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
for size, colours, bpp, data in images:
    ico += struct.pack("<BBBBHHII", size % 256, size % 256, colours, 0, 1, bpp, len(data), offset)
    offset += len(data)
ico += b"".join(data for _, _, _, data in images)
write("tramelka.ico", ico)
