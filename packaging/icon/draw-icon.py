#!/usr/bin/env python3
"""Draws tarnwick's 48x48 icon (the one the landing page links as /favicon.ico) into plovet.png beside this script:
a rounded square in deep teal with three rising bars, the middle and right ones split like addresses handed out
from a pool. Pure Python (zlib only) and deterministic, so running it again gives the same bytes."""

import os
import struct
import zlib

SIZE = 48
BACKGROUND = (0x0E, 0x5E, 0x6F)
BAR = (0xF4, 0xF1, 0xE8)
USED = (0xF2, 0xA5, 0x41)
RADIUS = 9


def inside_rounded_square(x, y):
    """Coverage (0..1) of pixel (x, y) by the rounded square, sampled 4x4 for smooth corners."""
    hits = 0
    for sy in range(4):
        for sx in range(4):
            px, py = x + (sx + 0.5) / 4, y + (sy + 0.5) / 4
            cx = min(max(px, RADIUS), SIZE - RADIUS)
            cy = min(max(py, RADIUS), SIZE - RADIUS)
            if (px - cx) ** 2 + (py - cy) ** 2 <= RADIUS ** 2:
                hits += 1
    return hits / 16


def bars():
    """(left, right, top, used_top) of each bar, bottom at 38: the part from used_top down is drawn as used."""
    return [(10, 17, 26, 30), (20, 27, 18, 26), (30, 37, 10, 16)]


def pixel(x, y):
    coverage = inside_rounded_square(x, y)
    if coverage == 0:
        return (0, 0, 0, 0)
    colour = BACKGROUND
    for left, right, top, used_top in bars():
        if left <= x <= right and top <= y <= 38:
            colour = USED if y >= used_top else BAR
    return (*colour, round(255 * coverage))


def png(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "plovet.png")
    with open(out, "wb") as f:
        f.write(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
