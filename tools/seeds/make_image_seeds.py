#!/usr/bin/env python3
"""Writes the starting inputs of the image fuzz targets into fuzz/seeds/image_png,
fuzz/seeds/image_jpeg and fuzz/seeds/image_dds: small PNG files of every colour type and bit
depth (palette, tRNS, interlaced), baseline and progressive JPEG files (flat 8 x 8 blocks,
which need only DC coefficients) and DDS files (2D with levels, cube map).

The fuzz targets take their decode flags from a file's last byte; some seeds carry one extra
byte after the end of the picture to start from other flags."""
import os
import struct
import sys
import zlib

top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def pack_row(samples, bit_depth):
    if bit_depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if bit_depth == 8:
        return bytes(samples)
    per = 8 // bit_depth
    out = bytearray((len(samples) + per - 1) // per)
    for i, s in enumerate(samples):
        out[i // per] |= s << (8 - bit_depth * (i % per + 1))
    return bytes(out)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png(width, height, color_type, bit_depth, pixel, palette=None, trns=None, interlace=0):
    """pixel(x, y) gives the channel values of one pixel."""
    raw = bytearray()
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in passes:
        xs = range(x0, width, dx)
        if not xs:
            continue
        for y in range(y0, height, dy):
            samples = [v for x in xs for v in pixel(x, y)]
            raw += b"\x00" + pack_row(samples, bit_depth)
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bit_depth, color_type, 0, 0, interlace))
    if palette:
        out += chunk(b"PLTE", bytes(palette))
    if trns is not None:
        out += chunk(b"tRNS", trns)
    out += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    out += chunk(b"IEND", b"")
    return out


def png_seeds():
    seeds = {}
    for depth in (1, 2, 4, 8):
        n = 1 << depth
        palette = [(i * 73 + c * 41) & 255 for i in range(n) for c in range(3)]
        seeds["palette%d" % depth] = png(7, 5, 3, depth, lambda x, y, n=n: [(x + 2 * y) % n], palette)
    seeds["palette8_trns"] = png(6, 4, 3, 8, lambda x, y: [(x * y) % 16], [i * 5 for i in range(48)],
                                 trns=bytes([0, 128, 255, 64]))
    for depth in (1, 2, 4, 8, 16):
        top_value = (1 << depth) - 1
        seeds["grey%d" % depth] = png(9, 3, 0, depth, lambda x, y, t=top_value: [(x * 37 + y * 11) % (t + 1)])
    seeds["grey8_trns"] = png(5, 5, 0, 8, lambda x, y: [(x + y) * 20], trns=struct.pack(">H", 40))
    seeds["grey_alpha8"] = png(4, 4, 4, 8, lambda x, y: [x * 60, y * 80])
    seeds["grey_alpha16"] = png(3, 3, 4, 16, lambda x, y: [x * 20000, y * 30000])
    seeds["rgb8"] = png(5, 3, 2, 8, lambda x, y: [x * 50, y * 90, 255 - x * 40])
    seeds["rgb8_trns"] = png(4, 4, 2, 8, lambda x, y: [x * 80, y * 80, 0], trns=struct.pack(">HHH", 80, 80, 0))
    seeds["rgb16"] = png(3, 2, 2, 16, lambda x, y: [x * 30000, y * 60000, 1234])
    seeds["rgba8"] = png(6, 5, 6, 8, lambda x, y: [255, 0, 255, x * 50] if x == y else [x * 40, y * 50, 9, 200])
    seeds["rgba16"] = png(2, 3, 6, 16, lambda x, y: [x * 65535, y * 20000, 7, 40000])
    seeds["rgba8_interlaced"] = png(9, 9, 6, 8, lambda x, y: [x * 28, y * 28, x ^ y, 255], interlace=1)
    seeds["rgb8_extend_16bit"] = seeds["rgb8"] + b"\x05"
    seeds["rgba8_16bit_5551"] = seeds["rgba8"] + b"\x0e"
    seeds["palette4_all_flags"] = seeds["palette4"] + b"\x0f"
    return seeds


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.count = 0

    def put(self, value, bits):
        for i in range(bits - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.count += 1
            if self.count == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0)
                self.acc = 0
                self.count = 0

    def finish(self):
        while self.count:
            self.put(1, 1)
        return bytes(self.out)


def segment(marker, data):
    return struct.pack(">BBH", 0xFF, marker, len(data) + 2) + data


def jpeg(width, height, components, value, progressive=False):
    """value(c, bx, by) gives the level of the flat 8 x 8 block (bx, by) of component c."""
    ids = list(range(1, components + 1))
    out = b"\xff\xd8"
    out += segment(0xDB, b"\x00" + b"\x01" * 64)
    out += segment(0xC2 if progressive else 0xC0,
                   struct.pack(">BHHB", 8, height, width, components) + b"".join(bytes([i, 0x11, 0]) for i in ids))
    # DC table: categories 0 to 11, four-bit codes; AC table: end-of-block only, code "0".
    out += segment(0xC4, b"\x00" + bytes([0, 0, 0, 12] + [0] * 12) + bytes(range(12)))
    out += segment(0xC4, b"\x10" + bytes([1] + [0] * 15) + b"\x00")
    bw, bh = (width + 7) // 8, (height + 7) // 8

    def dc_bits(writer, diff):
        size = abs(diff).bit_length()
        writer.put(size, 4)
        if size:
            writer.put(diff if diff > 0 else diff + (1 << size) - 1, size)

    if not progressive:
        out += segment(0xDA, bytes([components]) + b"".join(bytes([i, 0]) for i in ids) + b"\x00\x3f\x00")
        w = BitWriter()
        prev = [0] * components
        for by in range(bh):
            for bx in range(bw):
                for c in range(components):
                    dc = 8 * (value(c, bx, by) - 128)
                    dc_bits(w, dc - prev[c])
                    prev[c] = dc
                    w.put(0, 1)
        out += w.finish()
    else:
        out += segment(0xDA, bytes([components]) + b"".join(bytes([i, 0]) for i in ids) + b"\x00\x00\x00")
        w = BitWriter()
        prev = [0] * components
        for by in range(bh):
            for bx in range(bw):
                for c in range(components):
                    dc = 8 * (value(c, bx, by) - 128)
                    dc_bits(w, dc - prev[c])
                    prev[c] = dc
        out += w.finish()
        for i in ids:
            out += segment(0xDA, bytes([1, i, 0]) + b"\x01\x3f\x00")
            w = BitWriter()
            for _ in range(bw * bh):
                w.put(0, 1)
            out += w.finish()
    return out + b"\xff\xd9"


def jpeg_seeds():
    colour = lambda c, bx, by: [40 + bx * 50, 128 + by * 30 - bx * 20, 128 - by * 25][c]
    return {
        "colour": jpeg(24, 16, 3, colour),
        "grey": jpeg(13, 9, 1, lambda c, bx, by: 30 + 60 * (bx + by)),
        "progressive": jpeg(16, 24, 3, colour, progressive=True),
        "colour_extend_premultiply": jpeg(24, 16, 3, colour) + b"\x03",
        "grey_16bit": jpeg(13, 9, 1, lambda c, bx, by: 200) + b"\x05",
    }


def dds(width, height, fourcc, levels, cube=False, linear_size=True):
    block = 8 if fourcc == b"DXT1" else 16
    size = lambda w, h: ((w + 3) // 4) * ((h + 3) // 4) * block
    flags = 0x1007 | (0x80000 if linear_size else 0) | (0x20000 if levels > 1 else 0)
    caps = 0x1000 | (0x400008 if levels > 1 else 0) | (0x8 if cube else 0)
    header = b"DDS " + struct.pack("<7I", 124, flags, height, width, size(width, height) if linear_size else 0, 0,
                                   levels if levels > 1 else 0)
    header += b"\x00" * 44 + struct.pack("<2I4s5I", 32, 4, fourcc, 0, 0, 0, 0, 0)
    header += struct.pack("<5I", caps, 0xFE00 if cube else 0, 0, 0, 0)
    data = bytearray()
    for _ in range(6 if cube else 1):
        w, h = width, height
        for _ in range(levels):
            data += bytes((len(data) * 13 + i) & 255 for i in range(size(w, h)))
            w, h = max(1, w // 2), max(1, h // 2)
    return header + bytes(data)


def dds_seeds():
    return {
        "dxt1_levels": dds(4, 4, b"DXT1", 3),
        "dxt3_8x2": dds(8, 2, b"DXT3", 4),
        "dxt5_no_linear_size": dds(5, 3, b"DXT5", 1, linear_size=False),
        "dxt1_cube": dds(8, 8, b"DXT1", 2, cube=True),
    }


def main():
    for name, seeds in (("image_png", png_seeds()), ("image_jpeg", jpeg_seeds()), ("image_dds", dds_seeds())):
        folder = os.path.join(top, "fuzz", "seeds", name)
        os.makedirs(folder, exist_ok=True)
        for seed, data in seeds.items():
            with open(os.path.join(folder, seed), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
