#!/usr/bin/env python3
"""Draws the stub's icon and writes it as a Windows .ico file.

    gen_icon.py OUT.ico

Two images, 32x32 and 16x16, in the 16 standard colours (4 bits a pixel),
small enough for the stub's size budget: a blue "Q" ring around a yellow
disc closed by a zipper.
"""
import math
import os
import struct
import sys

# The 16 standard colours as (red, green, blue).
PALETTE = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
           (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
           (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
BLACK, NAVY, SILVER, GREY, YELLOW, BLUE, WHITE = 0, 4, 7, 8, 11, 12, 15
TRANSPARENT = None


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def pixel(x, y):
    """Colour index at a point of the 32-unit drawing, or TRANSPARENT."""
    cx, cy = 15.0, 14.5
    d = math.hypot(x - cx, y - cy)
    tail = segment_distance(x, y, 20.5, 20.5, 29.0, 29.0)
    if tail <= 1.9 and d > 11.5:
        return NAVY if tail > 1.0 else BLUE
    if d <= 13.2:
        if d > 12.4:
            return BLACK
        if d > 8.0:
            # Light from the upper left.
            return BLUE if (x - cx) + (y - cy) < -4 else NAVY
        if d > 7.3:
            return BLACK
        if abs(x - cx) <= 1.2 and abs(y - cy) <= 6.5:
            return GREY if int(y) % 2 else SILVER
        return WHITE if (x - cx) + (y - cy) < -7 else YELLOW
    return TRANSPARENT


def render(size):
    scale = 32.0 / size
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            # The colour at the pixel's centre.
            row.append(pixel((x + 0.5) * scale, (y + 0.5) * scale))
        rows.append(row)
    return rows


def padded(data, multiple=4):
    return data + b"\0" * (-len(data) % multiple)


def icon_image(size):
    rows = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    xor, mask = b"", b""
    for row in reversed(rows):   # bottom-up
        nibbles = [0 if c is TRANSPARENT else c for c in row]
        xor += padded(bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, size, 2)))
        bits = 0
        line = bytearray()
        for i, c in enumerate(row):
            bits = (bits << 1) | (1 if c is TRANSPARENT else 0)
            if i % 8 == 7:
                line.append(bits)
                bits = 0
        mask += padded(bytes(line))
    return header + palette + xor + mask


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    images = [(32, icon_image(32)), (16, icon_image(16))]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    os.makedirs(os.path.dirname(os.path.abspath(argv[0])), exist_ok=True)
    with open(argv[0], "wb") as f:
        f.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
