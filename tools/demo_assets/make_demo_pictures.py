#!/usr/bin/env python3
"""Writes the demo's pictures into games/demo/data/pictures/ (run from the repository root).

moth.png: a 64 x 48 RGBA moth, two pairs of wings around a body, drawn from ellipses; the
background is transparent.
moth_flap.png: two 64 x 48 frames side by side, wings open and wings raised, for the flying moth.
lantern.png: a 48 x 48 lantern, a warm glow around a bright core.
bat.png: two 48 x 24 frames side by side, wings up and down.
moss.png: a 64 x 64 tile of dark moss with a few pale specks, seamless in both directions.
button.png, panel.png: 48 x 48 rounded frames for the title menu, drawn in nine slices (a
border of 12 pixels keeps its size, the middle stretches); the button is light so that the
menu tints it, the panel is a dark translucent sheet.
The moth is also the sprite of the README's first game (games/first/data/pictures/moth.png)."""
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


def moth_frame(x, y, cx, raised):
    """Colour of pixel (x, y) of a moth centred at cx; raised wings are narrower and higher."""
    colour = (0, 0, 0, 0)
    wing_rx, wing_dy = (10, -4) if raised else (14, 0)
    for side in (-1, 1):
        if inside(x + 0.5, y + 0.5, cx + side * (wing_rx + 1), 16 + wing_dy, wing_rx, 12):
            colour = (196, 170, 120, 255)
            if inside(x + 0.5, y + 0.5, cx + side * (wing_rx + 3), 15 + wing_dy, 4, 4):
                colour = (90, 60, 40, 255)
        elif inside(x + 0.5, y + 0.5, cx + side * 10, 32 + wing_dy // 2, 9, 10):
            colour = (160, 130, 90, 255)
    if inside(x + 0.5, y + 0.5, cx, 24, 3, 18):
        colour = (70, 50, 35, 255)
    return colour


def moth_flap(width=64, height=48):
    pixels = []
    for y in range(height):
        for x in range(width * 2):
            frame, fx = divmod(x, width)
            pixels.extend(moth_frame(fx, y, width / 2, frame == 1))
    return png(width * 2, height, pixels)


def lantern(size=48):
    pixels = []
    c = size / 2
    for y in range(size):
        for x in range(size):
            d = ((x + 0.5 - c) ** 2 + (y + 0.5 - c) ** 2) ** 0.5 / c
            if d < 0.3:
                pixels.extend((255, 236, 170, 255))
            elif d < 1.0:
                a = int(255 * (1.0 - d) ** 0.9)
                pixels.extend((255, 170, 60, a))
            else:
                pixels.extend((0, 0, 0, 0))
    return png(size, size, pixels)


def bat(width=48, height=24):
    pixels = []
    for y in range(height):
        for x in range(width * 2):
            frame, fx = divmod(x, width)
            cx = width / 2
            colour = (0, 0, 0, 0)
            lift = -5 if frame == 0 else 5
            for side in (-1, 1):
                # Each wing is a wedge from the body out to the tip.
                t = (fx + 0.5 - cx) * side / (width / 2)
                if 0.1 < t < 1.0:
                    mid = 12 + lift * t
                    if abs(y + 0.5 - mid) < 7 * (1.0 - t) + 1.5:
                        colour = (60, 40, 80, 255)
            if inside(fx + 0.5, y + 0.5, cx, 12, 5, 7):
                colour = (40, 25, 55, 255)
            if inside(fx + 0.5, y + 0.5, cx - 2, 10, 1.2, 1.2) or inside(fx + 0.5, y + 0.5, cx + 2, 10, 1.2, 1.2):
                colour = (255, 80, 60, 255)
            pixels.extend(colour)
    return png(width * 2, height, pixels)


def moss(size=64):
    pixels = []
    specks = [(7, 9), (40, 13), (22, 37), (55, 50)]
    for y in range(size):
        for x in range(size):
            # Smooth waves with a whole number of periods per tile keep the edges seamless.
            import math
            v = (math.sin(2 * math.pi * x / size * 2) + math.sin(2 * math.pi * (x + y) / size * 3)
                 + math.cos(2 * math.pi * y / size * 2)) / 3.0
            g = int(40 + 14 * v)
            colour = (g // 3, g, g // 2 + 10, 255)
            for sx, sy in specks:
                if (x - sx) ** 2 + (y - sy) ** 2 <= 2:
                    colour = (90, 110, 90, 255)
            pixels.extend(colour)
    return png(size, size, pixels)


def rounded_frame(fill, edge, size=48, radius=11, width=2):
    pixels = []
    for y in range(size):
        for x in range(size):
            # Distance outside the rounded rectangle's inner core, by pixel centre.
            dx = max(radius - (x + 0.5), 0, (x + 0.5) - (size - radius))
            dy = max(radius - (y + 0.5), 0, (y + 0.5) - (size - radius))
            d = (dx * dx + dy * dy) ** 0.5
            if d > radius:
                pixels.extend((0, 0, 0, 0))
            elif d > radius - width:
                pixels.extend(edge)
            else:
                pixels.extend(fill)
    return png(size, size, pixels)


def button():
    return rounded_frame((200, 200, 210, 255), (255, 255, 255, 255))


def panel():
    return rounded_frame((16, 18, 40, 200), (255, 210, 130, 230), radius=12)


if __name__ == "__main__":
    out = os.path.join("games", "demo", "data", "pictures")
    os.makedirs(out, exist_ok=True)
    for name, make in [("moth.png", moth), ("moth_flap.png", moth_flap), ("lantern.png", lantern), ("bat.png", bat),
                       ("moss.png", moss), ("button.png", button), ("panel.png", panel)]:
        with open(os.path.join(out, name), "wb") as f:
            f.write(make())
    with open(os.path.join("games", "first", "data", "pictures", "moth.png"), "wb") as f:
        f.write(moth())
