#!/usr/bin/env python3
"""Draws the application icon and writes it as a Windows .ico file.

Usage: make-icon.py OUTPUT.ico

Nine images: 48, 32 and 16 pixels square, each at 4, 8 and 24 bits per pixel, with a 1-bit
transparency mask. The artwork is drawn from shapes in a unit square, so every size is rendered
from the same description, and the output depends on nothing but this file.
"""

import struct
import sys

SIZES = (48, 32, 16)
DEPTHS = (4, 8, 24)
SUPERSAMPLE = 4  # samples per pixel edge for the smooth 8- and 24-bit images

BODY = (20, 60, 150)
BODY_EDGE = (10, 36, 84)
LETTER = (250, 250, 250)
LED = (40, 220, 60)
PIN = (168, 172, 180)

# The 16 colours of the standard Windows palette, for the 4-bit images.
VGA = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]


def palette_256():
    """A 6x6x6 colour cube, the 16 standard colours and a grey ramp: 256 entries."""
    levels = (0, 51, 102, 153, 204, 255)
    colours = [(r, g, b) for r in levels for g in levels for b in levels]
    colours += VGA
    colours += [(8 + 10 * i, 8 + 10 * i, 8 + 10 * i) for i in range(24)]
    return colours


def in_rounded_rect(x, y, left, top, right, bottom, radius):
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def in_polygon(x, y, points):
    inside = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


# A controller module seen from the front: a blue body with pins below, a white Z on it and a
# green status lamp in its corner.
LETTER_Z = [
    (0.24, 0.16), (0.64, 0.16), (0.64, 0.28), (0.40, 0.60), (0.70, 0.60),
    (0.70, 0.72), (0.24, 0.72), (0.24, 0.60), (0.48, 0.28), (0.24, 0.28),
]
PINS = [(0.14 + 0.20 * i, 0.82, 0.24 + 0.20 * i, 0.96) for i in range(4)]


def sample(x, y):
    """Colour at a point of the unit square, or None where the icon is transparent."""
    if in_rounded_rect(x, y, 0.77 - 0.06, 0.22 - 0.06, 0.77 + 0.06, 0.22 + 0.06, 0.06):
        return LED
    if in_polygon(x, y, LETTER_Z):
        return LETTER
    if in_rounded_rect(x, y, 0.10, 0.08, 0.90, 0.82, 0.10):
        if in_rounded_rect(x, y, 0.15, 0.13, 0.85, 0.77, 0.06):
            return BODY
        return BODY_EDGE
    for left, top, right, bottom in PINS:
        if left <= x <= right and top <= y <= bottom:
            return PIN
    return None


def render(size, smooth):
    """Rows of (r, g, b, opaque) from the top; smooth averages several samples per pixel."""
    n = SUPERSAMPLE if smooth else 1
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            total = [0, 0, 0]
            hits = 0
            for sy in range(n):
                for sx in range(n):
                    colour = sample((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    if colour is not None:
                        hits += 1
                        for c in range(3):
                            total[c] += colour[c]
            if hits * 2 >= n * n:
                row.append(tuple(round(t / hits) for t in total) + (True,))
            else:
                row.append((0, 0, 0, False))
        rows.append(row)
    return rows


def nearest(colour, palette):
    return min(range(len(palette)),
               key=lambda i: sum((colour[c] - palette[i][c]) ** 2 for c in range(3)))


def stride(bits):
    return (bits + 31) // 32 * 4


def dib(size, depth):
    """BITMAPINFOHEADER, palette, colour rows and mask rows of one icon image."""
    rows = render(size, smooth=depth > 4)
    palette = VGA if depth == 4 else palette_256() if depth == 8 else []
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, depth, 0, 0, 0, 0, 0, 0)
    colour_table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    pixels = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # DIB rows go from the bottom up
        line = bytearray()
        if depth == 24:
            for r, g, b, _ in row:
                line += bytes((b, g, r))
        else:
            indices = [nearest(p[:3], palette) for p in row]
            if depth == 8:
                line += bytes(indices)
            else:
                for i in range(0, size, 2):
                    line.append(indices[i] << 4 | (indices[i + 1] if i + 1 < size else 0))
        line += bytes(stride(size * depth) - len(line))
        pixels += line
        bits = bytearray(stride(size))
        for x, p in enumerate(row):
            if not p[3]:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + colour_table + bytes(pixels) + bytes(mask)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-icon.py OUTPUT.ico")
    images = [(size, depth, dib(size, depth)) for depth in DEPTHS for size in SIZES]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b""
    for size, depth, data in images:
        colours = 16 if depth == 4 else 0
        entries += struct.pack("<BBBBHHII", size, size, colours, 0, 1, depth, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as out:
        out.write(directory + entries + b"".join(data for _, _, data in images))


if __name__ == "__main__":
    main()
