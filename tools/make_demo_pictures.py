#!/usr/bin/env python3
"""Writes the demo's pictures into games/demo/data/pictures/ (run from the repository root).

moth.png: a 64 x 48 RGBA moth, two pairs of wings around a body, drawn from ellipses; the
background is transparent."""
import os
import struct
import zlib


def png(width, height, pixels):
    raw = b"".join(b"\x00" + bytes(pixels[y * width * 4:(y + 1) * width * 4]) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def inside(x, y, cx, cy, rx, ry):
    return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def moth(width=64, height=48):
    pixels = []
    for y in range(height):
        for x in range(width):
            cx = width / 2
            colour = (0, 0, 0, 0)
            for side in (-1, 1):
                if inside(x + 0.5, y + 0.5, cx + side * 14, 16, 14, 12):
                    colour = (196, 170, 120, 255)  # fore wings
                    if inside(x + 0.5, y + 0.5, cx + side * 16, 15, 4, 4):
                        colour = (90, 60, 40, 255)  # eye spots
                elif inside(x + 0.5, y + 0.5, cx + side * 10, 32, 9, 10):
                    colour = (160, 130, 90, 255)  # hind wings
            if inside(x + 0.5, y + 0.5, cx, 24, 3, 18):
                colour = (70, 50, 35, 255)  # body
            pixels.extend(colour)
    return png(width, height, pixels)


if __name__ == "__main__":
    out = os.path.join("games", "demo", "data", "pictures")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "moth.png"), "wb") as f:
        f.write(moth())
