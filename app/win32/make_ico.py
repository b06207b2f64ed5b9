#!/usr/bin/env python3
"""Builds karve.ico, the icon group IDR_MAINFRAME, from the artwork under
app/qt/icons: 48, 32 and 16 pixels, each in 16 colours (4 bits per pixel),
256 colours (8 bits) and true colour (24 bits), nine images in all.

ImageMagick's `convert` reads the PNGs and picks the palettes; the icon file
itself is written here, since ImageMagick chooses the bit depth of each image
by its number of colours. Run it again when the artwork changes:
    python3 app/win32/make_ico.py
"""
import os
import struct
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ARTWORK = os.path.join(HERE, "..", "qt", "icons")
SIZES = (48, 32, 16)
DEPTHS = (4, 8, 24)


def rgba(png, size, colours=None):
    """The picture as rows of (r, g, b, a), top row first, reduced to at most
    `colours` colours when given."""
    args = ["convert", png, "-alpha", "on"]
    if colours:
        # Only the colour channels are reduced; transparency stays exact.
        args += ["-channel", "RGB", "+dither", "-colors", str(colours), "+channel"]
    args += ["-depth", "8", "rgba:-"]
    data = subprocess.run(args, check=True, stdout=subprocess.PIPE).stdout
    assert len(data) == size * size * 4, png
    px = [tuple(data[i:i + 4]) for i in range(0, len(data), 4)]
    return [px[y * size:(y + 1) * size] for y in range(size)]


def row_bytes(bits):
    """Packs a row of `bits`-wide values, padded to a multiple of 4 bytes."""
    out = bytearray()
    acc, n = 0, 0
    for v in bits[1]:
        acc = (acc << bits[0]) | v
        n += bits[0]
        while n >= 8:
            n -= 8
            out.append((acc >> n) & 0xFF)
    if n:
        out.append((acc << (8 - n)) & 0xFF)
    while len(out) % 4:
        out.append(0)
    return bytes(out)


def image(size, depth):
    png = os.path.join(ARTWORK, "karve-%d.png" % size)
    rows = rgba(png, size, 1 << depth if depth <= 8 else None)
    opaque = [[p[3] >= 128 for p in row] for row in rows]
    # Transparent pixels are black in the colour bits and set in the mask.
    colours = [[p[:3] if o else (0, 0, 0) for p, o in zip(row, orow)]
               for row, orow in zip(rows, opaque)]
    palette = []
    if depth <= 8:
        for row in colours:
            for c in row:
                if c not in palette:
                    palette.append(c)
        assert len(palette) <= 1 << depth, (size, depth, len(palette))
        palette += [(0, 0, 0)] * ((1 << depth) - len(palette))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, depth, 0, 0, 0, 0,
                         len(palette), 0)
    body = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in palette)
    for row in reversed(colours):  # bottom-up
        if depth <= 8:
            body += row_bytes((depth, [palette.index(c) for c in row]))
        else:
            line = b"".join(struct.pack("BBB", b, g, r) for r, g, b in row)
            body += line + b"\0" * (-len(line) % 4)
    for row in reversed(opaque):
        body += row_bytes((1, [0 if o else 1 for o in row]))
    entry_colours = len(palette) if depth <= 4 else 0
    return (size, entry_colours, depth, header + body)


def main():
    images = [image(size, depth) for depth in DEPTHS for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, colours, depth, data in images:
        out += struct.pack("<BBBBHHII", size, size, colours, 0, 1, depth, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, _, _, data in images)
    with open(os.path.join(HERE, "karve.ico"), "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
