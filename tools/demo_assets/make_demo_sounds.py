#!/usr/bin/env python3
"""Writes the demo's sounds into games/demo/data/sounds (or the folder given): two dice
rattles, a click and a seamlessly looping cricket chirp as WAV files, and a short looping
tune as Ogg Vorbis through oggenc
(installed by scripts/setup.sh). Everything is synthesised here."""
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RATE = 44100


def write_wav(path, samples, channels=1):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", max(-32767, min(32767, int(s * 32767)))) for s in samples))


def rattle(seed):
    """A few short knocks of filtered noise: dice on a table."""
    rng = random.Random(seed)
    out = [0.0] * int(RATE * 0.45)
    t = 0
    for knock in range(5):
        length = int(RATE * 0.03)
        level = 0.7 * (0.75 ** knock)
        last = 0.0
        for i in range(length):
            if t + i >= len(out):
                break
            last = 0.6 * last + 0.4 * rng.uniform(-1, 1)  # a soft low-pass on the noise
            out[t + i] += level * last * math.exp(-i / (RATE * 0.006))
        t += int(RATE * rng.uniform(0.05, 0.09))
    return out


def click():
    n = int(RATE * 0.06)
    return [0.5 * math.sin(2 * math.pi * 1200 * i / RATE) * math.exp(-i / (RATE * 0.01)) for i in range(n)]


def crickets():
    """Two seconds of crickets: trains of short 4.5 kHz pulses, three trains a second, with a
    fainter second cricket answering; whole periods, so the loop has no seam."""
    n = RATE * 2
    out = [0.0] * n
    for start, level, hz in [(0.0, 0.25, 4500.0), (0.17, 0.12, 4100.0)]:
        for train in range(6):
            t0 = int(RATE * (start + train / 3.0))
            for pulse in range(4):
                p0 = t0 + int(RATE * pulse * 0.018)
                for i in range(int(RATE * 0.012)):
                    j = (p0 + i) % n
                    env = math.sin(math.pi * i / (RATE * 0.012))
                    out[j] += level * env * math.sin(2 * math.pi * hz * (p0 + i) / RATE)
    return out


def tune():
    """Eight seconds of a soft arpeggio over a bass line, stereo, that loops seamlessly."""
    notes = [0, 4, 7, 12, 7, 4, 0, 4, 5, 9, 12, 17, 12, 9, 5, 9, 7, 11, 14, 19, 14, 11, 7, 11, 0, 4, 7, 12, 7, 4, 0, -5]
    step = int(RATE * 0.25)
    out = []
    for k, n in enumerate(notes):
        hz = 261.63 * 2 ** (n / 12)
        bass = 65.41 * 2 ** ([0, 5, 7, 0][k // 8] / 12)
        for i in range(step):
            env = math.exp(-i / (RATE * 0.12))
            lead = 0.22 * env * math.sin(2 * math.pi * hz * i / RATE)
            b = 0.15 * math.sin(2 * math.pi * bass * (k * step + i) / RATE)
            pan = 0.5 + 0.3 * math.sin(k * 0.7)
            out.append(lead * (1 - pan) * 2 * 0.7 + b)
            out.append(lead * pan * 2 * 0.7 + b)
    return out


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "games", "demo", "data", "sounds")
    os.makedirs(out, exist_ok=True)
    write_wav(os.path.join(out, "dice1.wav"), rattle(1))
    write_wav(os.path.join(out, "dice2.wav"), rattle(2))
    write_wav(os.path.join(out, "click.wav"), click())
    write_wav(os.path.join(out, "crickets.wav"), crickets())
    if not shutil.which("oggenc"):
        sys.exit("make_demo_sounds: oggenc is missing (Debian package vorbis-tools; scripts/setup.sh installs it)")
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "tune.wav")
        write_wav(src, tune(), channels=2)
        subprocess.run(["oggenc", "-Q", "-q", "3", "-o", os.path.join(out, "music.ogg"), src], check=True)


if __name__ == "__main__":
    main()
