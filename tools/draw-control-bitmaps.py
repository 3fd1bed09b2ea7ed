#!/usr/bin/env python3
"""Draws the control's bitmaps: the toolbox picture (bitmap 1, 16 by 15) and the picture
the control paints of itself (TTESSELVISTAFOLD, 24 by 24), both with 16 colours. A phone
with a folder in front of it; the lower-left pixel's colour (magenta) is transparent.
Usage: tools/draw-control-bitmaps.py (from the top folder: writes automation/Toolbox.bmp
and control/Control.bmp)"""
import struct

# The 16 standard colours, in the order of the system palette.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255),
    (255, 255, 255),
]
# Letters of the drawings.
COLOURS = {'.': 13, 'k': 0, 'g': 8, 's': 7, 'w': 15, 'c': 14, 'y': 11, 'o': 3, 'b': 4}

TOOLBOX = [
    "................",
    ".....kkkkkk.....",
    "....kgggggk.....",
    "....kgccccgk....",
    "....kgccccgk....",
    "....kgccccgk....",
    "....kggggggk....",
    "..oooo.sgsgk....",
    ".oyyyyoooosk....",
    ".oyyyyyyyyok....",
    ".oyyyyyyyyok....",
    ".oyyyyyyyyok....",
    ".oyyyyyyyyokk...",
    ".oooooooooo.....",
    "................",
]

CONTROL = [
    "........................",
    "........................",
    "........kkkkkkkkk.......",
    ".......kgggggggggk......",
    ".......kgwwwwwwwgk......",
    ".......kgwcccccwgk......",
    ".......kgwcccccwgk......",
    ".......kgwcccccwgk......",
    ".......kgwcccccwgk......",
    ".......kgwwwwwwwgk......",
    ".......kgggggggggk......",
    ".......kgsgsgsgsgk......",
    "...ooooo.gsgsgsggk......",
    "..oyyyyyoooooooogk......",
    "..oyyyyyyyyyyyyyogk.....",
    "..oyyyyyyyyyyyyyogk.....",
    "..oyyyyyyyyyyyyyogk.....",
    "..oyyyyyyyyyyyyyogk.....",
    "..oyyyyyyyyyyyyyogk.....",
    "..oyyyyyyyyyyyyyokk.....",
    "..ooooooooooooooo.......",
    "........................",
    "........................",
    "........................",
]


def bitmap(rows):
    height, width = len(rows), len(rows[0])
    assert all(len(row) == width for row in rows)
    stride = ((width * 4 + 31) // 32) * 4
    pixels = b""
    for row in reversed(rows):  # bottom row first
        line = bytearray(stride)
        for x, letter in enumerate(row):
            index = COLOURS[letter]
            line[x // 2] |= index << (4 if x % 2 == 0 else 0)
        pixels += bytes(line)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(pixels), 2835, 2835, 16, 0)
    offset = 14 + len(info) + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return header + info + palette + pixels


def main():
    for path, rows in (("automation/Toolbox.bmp", TOOLBOX), ("control/Control.bmp", CONTROL)):
        with open(path, "wb") as out:
            out.write(bitmap(rows))


if __name__ == "__main__":
    main()
