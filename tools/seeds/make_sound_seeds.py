#!/usr/bin/env python3
"""Writes the starting inputs of the sound fuzz target into fuzz/seeds/sound_load: short WAV
files (8- and 16-bit, mono and stereo, common and odd rates, a float one), and the same tone
as FLAC (sox) and Ogg Vorbis (oggenc) when those tools are installed."""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def wav(rate, channels, bits, frames, fmt_tag=1):
    data = bytearray()
    for i in range(frames):
        s = 0.5 * math.sin(2 * math.pi * 440 * i / rate)
        for _ in range(channels):
            if fmt_tag == 3:
                data += struct.pack("<f", s)
            elif bits == 8:
                data += struct.pack("<B", 128 + int(round(s * 127)))
            else:
                data += struct.pack("<h", int(round(s * 32767)))
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", fmt_tag, channels, rate, rate * block, block, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + bytes(data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def main():
    out = os.path.join(top, "fuzz", "seeds", "sound_load")
    os.makedirs(out, exist_ok=True)
    seeds = {
        "mono16_44100.wav": wav(44100, 1, 16, 64),
        "stereo16_22050.wav": wav(22050, 2, 16, 48),
        "mono8_11025.wav": wav(11025, 1, 8, 40),
        "stereo8_7993.wav": wav(7993, 2, 8, 30),
        "float_48000.wav": wav(48000, 1, 32, 32, fmt_tag=3),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "tone.wav")
        with open(src, "wb") as f:
            f.write(wav(22050, 1, 16, 2000))
        if shutil.which("sox"):
            subprocess.run(["sox", src, os.path.join(out, "tone.flac")], check=True)
        else:
            print("sox missing: no FLAC seed", file=sys.stderr)
        if shutil.which("oggenc"):
            subprocess.run(["oggenc", "-Q", "-q", "0", "-o", os.path.join(out, "tone.ogg"), src], check=True)
        else:
            print("oggenc missing: no Ogg seed", file=sys.stderr)


if __name__ == "__main__":
    main()
