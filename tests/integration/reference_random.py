"""The engine's random generator written again in Python (xorshift128 with the engine's seeding
and draws), with the 32-bit float and integer roundings it needs; the tests compare the
engine's sequences against it."""
import struct


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def s32(n):
    n &= 0xFFFFFFFF
    return n - (1 << 32) if n & 0x80000000 else n


M32 = 0xFFFFFFFF
ZERO_REPLACEMENT = (123456789, 362436069, 521288629, 88675123)


class RefRandom:
    """xorshift128 with the engine's seeding and draws."""

    def __init__(self, words):
        self.s = [w & M32 for w in words]

    @classmethod
    def from_words(cls, a, b, c, d):
        return cls([w & M32 or z for w, z in zip((a, b, c, d), ZERO_REPLACEMENT)])

    @classmethod
    def from_word(cls, s):
        s &= M32
        return cls.from_words(s, s + (s >> 3), s + (s >> 5), s * 129)

    def next_word(self):
        x, y, z, w = self.s
        t = (x ^ (x << 11)) & M32
        new_w = (w ^ (w >> 19) ^ t ^ (t >> 8)) & M32
        self.s = [y, z, w, new_w]
        return new_w

    def int(self, lo, hi):
        n = ((hi - lo) & M32) + 1
        return s32(lo + ((self.next_word() * n) >> 32))

    def unit(self):
        return ((self.next_word() * 16777217) >> 32) / float(1 << 24)

    def float(self, lo, hi):
        lo, hi = f32(lo), f32(hi)
        return f32(lo + f32(self.unit() * f32(hi - lo)))

