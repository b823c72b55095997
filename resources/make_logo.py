#!/usr/bin/env python3
"""Draws the progress window's logo: a 57 x 30 uncompressed 24-bit BMP.

A box on a blue gradient with an arrow pointing out of it: unpacking.
Run it after a change and commit the BMP it writes (the build does not run it):
    python3 resources/make_logo.py resources/SelfExtract.bmp
"""
import struct
import sys

WIDTH, HEIGHT = 57, 30
PIXELS_PER_METRE = 3780  # 96 pixels per inch


def colour_at(x, y):
    # Background: a vertical gradient from light to deeper blue.
    t = y / (HEIGHT - 1)
    bg = (int(210 - 90 * t), int(228 - 80 * t), 255)
    # The box: an open carton in the left half.
    if 6 <= x <= 26 and 12 <= y <= 26:
        if x in (6, 26) or y in (12, 26):
            return (90, 60, 20)
        return (205, 160, 95)
    # Its open flaps.
    if 12 >= y >= 8 and (abs(x - (6 + (12 - y))) <= 0 or abs(x - (26 - (12 - y))) <= 0):
        return (90, 60, 20)
    # The arrow: a shaft from the box to the right, and its head.
    if 14 <= y <= 17 and 28 <= x <= 42:
        return (250, 250, 250)
    if 43 <= x <= 50 and abs(y - 15.5) <= (50 - x) * 0.9 + 0.5:
        return (250, 250, 250)
    # A small frame of the picture's own, one shade darker than the gradient.
    if x in (0, WIDTH - 1) or y in (0, HEIGHT - 1):
        return tuple(max(0, c - 40) for c in bg)
    return bg


def bmp_bytes():
    row_size = (WIDTH * 3 + 3) // 4 * 4  # 172: rows padded to four bytes
    pixels = bytearray()
    for y in range(HEIGHT - 1, -1, -1):  # bottom-up rows
        row = bytearray()
        for x in range(WIDTH):
            r, g, b = colour_at(x, y)
            row += bytes((b, g, r))
        row += b"\0" * (row_size - len(row))
        pixels += row
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(pixels),
                       PIXELS_PER_METRE, PIXELS_PER_METRE, 0, 0)
    offset = 14 + len(info)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return header + info + bytes(pixels)


if __name__ == "__main__":
    with open(sys.argv[1] if len(sys.argv) > 1 else "SelfExtract.bmp", "wb") as f:
        f.write(bmp_bytes())
