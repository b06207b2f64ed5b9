#!/usr/bin/env python3
"""Draws the application icon (three slices of a file, the middle one pushed
aside) at 16 to 256 pixels and writes karve-<size>.png beside this script, and
the same shapes as a vector drawing, karve.svg, for the desktops that scale.

Plain Python only, so the artwork can be redrawn on any machine:
    python3 make_icons.py
"""
import math
import os
import struct
import zlib

SLICES = [  # x0, y0, x1, y1 on a 48-unit grid, fill colour
    (9, 5, 37, 16, (0x2F, 0x6F, 0xD6)),
    (13, 18.5, 41, 29.5, (0xF0, 0x8A, 0x24)),
    (9, 32, 37, 43, (0x2F, 0x6F, 0xD6)),
]
OUTLINE = (0x17, 0x2F, 0x5C)
LINE = (0xFF, 0xFF, 0xFF)
SAMPLES = 4
# The sizes the desktop's icon theme (hicolor) looks for.
SIZES = (16, 32, 48, 64, 128, 256)


def rounded_rect_distance(px, py, x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(qx, 0), max(qy, 0))
    return outside + min(max(qx, qy), 0) - r


def shade(size, px, py):
    """Colour and coverage of one sample at pixel coordinates (px, py)."""
    scale = size / 48
    outline = max(1.0, size / 24)  # at least a pixel, so 16 px stays crisp
    for x0, y0, x1, y1, fill in SLICES:
        d = rounded_rect_distance(px, py, x0 * scale, y0 * scale, x1 * scale, y1 * scale,
                                  2.5 * scale)
        if d > 0:
            continue
        if d > -outline:
            return OUTLINE
        # Two lines of "text" on each slice, where there is room for them.
        if size >= 32:
            for row in (0.38, 0.68):
                ly = (y0 + (y1 - y0) * row) * scale
                if abs(py - ly) < 0.9 * scale and x0 * scale + 4 * scale < px < x1 * scale - 6 * scale:
                    return LINE
        return fill
    return None


def render(size):
    rows = []
    for y in range(size):
        row = bytearray([0])  # filter type: none
        for x in range(size):
            r = g = b = a = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = shade(size, x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES)
                    if c is not None:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            if a:
                row += bytes([r // a, g // a, b // a, 255 * a // (SAMPLES * SAMPLES)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))


def svg():
    """The 48-unit drawing as shapes: each slice an outline filled with its
    colour inset by the outline's width (2 units, as at 48 px), and the two
    lines of text."""
    def hex_colour(c):
        return "#%02x%02x%02x" % c

    def number(v):
        return f"{v:g}"

    shapes = []
    for x0, y0, x1, y1, fill in SLICES:
        w, h = x1 - x0, y1 - y0
        shapes.append(f'  <rect x="{number(x0)}" y="{number(y0)}" width="{number(w)}" '
                      f'height="{number(h)}" rx="2.5" fill="{hex_colour(OUTLINE)}"/>')
        shapes.append(f'  <rect x="{number(x0 + 2)}" y="{number(y0 + 2)}" width="{number(w - 4)}" '
                      f'height="{number(h - 4)}" rx="0.5" fill="{hex_colour(fill)}"/>')
        for row in (0.38, 0.68):
            ly = y0 + h * row
            shapes.append(f'  <rect x="{number(x0 + 4)}" y="{number(round(ly - 0.9, 3))}" '
                          f'width="{number(w - 10)}" height="1.8" fill="{hex_colour(LINE)}"/>')
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">\n'
            + "\n".join(shapes) + "\n</svg>\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for size in SIZES:
        with open(os.path.join(here, f"karve-{size}.png"), "wb") as out:
            out.write(png(size, render(size)))
    with open(os.path.join(here, "karve.svg"), "w", encoding="utf-8") as out:
        out.write(svg())


if __name__ == "__main__":
    main()
