"""Sounds for the audio cases, and measurements of the mix that OpenAL Soft's `wave` output
writes: level per time window, a tone's frequency, left/right balance."""
import array
import math
import os
import shutil
import struct
import subprocess
import wave

from harness import Failure


def tone_samples(rate, seconds, hz, amplitude=0.5):
    n = int(rate * seconds)
    return [amplitude * math.sin(2 * math.pi * hz * i / rate) for i in range(n)]


def write_wav(path, rate, seconds, hz, channels=1, bits=16, amplitude=0.5):
    """A PCM WAV file of a sine tone (the same on every channel)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    frames = bytearray()
    for s in tone_samples(rate, seconds, hz, amplitude):
        for _ in range(channels):
            if bits == 8:
                frames += struct.pack("<B", 128 + int(round(s * 127)))
            else:
                frames += struct.pack("<h", int(round(s * 32767)))
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(bits // 8)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def encode(wav_path, out_path):
    """Ogg Vorbis through oggenc, FLAC through sox (both installed by scripts/setup.sh)."""
    if out_path.endswith(".ogg"):
        cmd = ["oggenc", "-Q", "-q", "4", "-o", out_path, wav_path]
    else:
        cmd = ["sox", wav_path, out_path]
    if not shutil.which(cmd[0]):
        raise Failure(f"{cmd[0]} is missing: run scripts/setup.sh")
    subprocess.run(cmd, check=True, capture_output=True)


def wave_env(game):
    """Environment and config that make OpenAL Soft mix into game/mix.wav in real time."""
    out = game.path("mix.wav")
    game.write("alsoft.conf", "[general]\ndrivers = wave\nchannels = stereo\nsample-type = int16\n"
               f"frequency = 44100\n\n[wave]\nfile = {out}\n")
    return {"ALSOFT_CONF": game.path("alsoft.conf"), "ALSOFT_DRIVERS": "wave"}


class Mix:
    """The stereo mix read from a WAV file (PCM 16-bit or float 32-bit, plain or extensible)."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
            raise Failure(f"{path} is not a WAV file")
        pos, fmt, pcm = 12, None, None
        while pos + 8 <= len(data):
            cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
            body = data[pos + 8:pos + 8 + size]
            if cid == b"fmt ":
                fmt = body
            elif cid == b"data":
                # The writer fixes the size only when it closes; take what is there.
                pcm = data[pos + 8:]
                break
            pos += 8 + size + (size & 1)
        if fmt is None or pcm is None:
            raise Failure(f"{path} has no fmt or data chunk")
        tag, self.channels, self.rate = struct.unpack("<HHI", fmt[:8])
        bits = struct.unpack("<H", fmt[14:16])[0]
        if tag == 0xFFFE:
            tag = struct.unpack("<H", fmt[24:26])[0]
        if tag == 3 and bits == 32:
            values = array.array("f", pcm[:len(pcm) // 4 * 4])
        elif tag == 1 and bits == 16:
            values = array.array("h", pcm[:len(pcm) // 2 * 2])
            values = [v / 32768.0 for v in values]
        else:
            raise Failure(f"unexpected mix format tag {tag} bits {bits}")
        n = len(values) // self.channels
        self.left = values[0:n * self.channels:self.channels]
        self.right = values[1:n * self.channels:self.channels] if self.channels > 1 else self.left
        self.frames = n

    def seconds(self):
        return self.frames / self.rate

    def rms(self, start, end, side=None):
        a, b = int(start * self.rate), int(end * self.rate)
        chans = [self.left, self.right] if side is None else [self.left if side == "L" else self.right]
        total, count = 0.0, 0
        for c in chans:
            for v in c[a:b]:
                total += v * v
            count += max(0, min(b, len(c)) - a)
        return math.sqrt(total / count) if count else 0.0

    def levels(self, window=0.01):
        """RMS of both channels per window."""
        out = []
        t = 0.0
        while t + window <= self.seconds():
            out.append(self.rms(t, t + window))
            t += window
        return out

    def segments(self, threshold=0.005, window=0.01, min_gap=0.08):
        """(start, end) in seconds of the stretches louder than `threshold`; gaps shorter than
        `min_gap` are bridged."""
        segs = []
        for i, level in enumerate(self.levels(window)):
            t = i * window
            if level > threshold:
                if segs and t - segs[-1][1] <= min_gap:
                    segs[-1][1] = t + window
                else:
                    segs.append([t, t + window])
        return [tuple(s) for s in segs]

    def frequency(self, start, end, side=None):
        """A pure tone's frequency from the rising zero crossings between start and end."""
        c = self.left if side != "R" else self.right
        if side is None and self.rms(start, end, "R") > self.rms(start, end, "L"):
            c = self.right
        a, b = int(start * self.rate), int(min(end * self.rate, len(c)))
        if b <= a:
            return 0.0
        # Rising crossings with hysteresis, so that dither in quiet edges does not count.
        h = 0.3 * max(abs(v) for v in c[a:b])
        crossings, low = [], False
        for i in range(a, b):
            if c[i] < -h:
                low = True
            elif low and c[i] > h:
                crossings.append(i)
                low = False
        if len(crossings) < 3:
            return 0.0
        return (len(crossings) - 1) * self.rate / (crossings[-1] - crossings[0])
