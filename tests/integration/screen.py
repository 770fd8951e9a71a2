"""Reading what the engine draws: a private virtual display whose framebuffer the tests read
pixel by pixel, colour comparison with a tolerance, solid test pictures, and waiting for a
condition."""
import os
import shutil
import struct
import subprocess
import tempfile
import time
import zlib

from harness import Failure, check


class Screen:
    """A private virtual display whose framebuffer Xvfb keeps current in an XWD file."""

    def __init__(self, width=640, height=480):
        self.dir = tempfile.mkdtemp(prefix="qm-fb-")
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", "1", "-screen", "0", f"{width}x{height}x24", "-fbdir", self.dir, "-nolisten", "tcp"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline().strip()
        if not line:
            self.close()
            raise Failure("Xvfb did not start")
        self.display = ":" + line.decode()

    def pixel(self, x, y):
        """(r, g, b) at screen position (x, y)."""
        with open(os.path.join(self.dir, "Xvfb_screen0"), "rb") as f:
            data = f.read()
        (header_size, _version, _format, _depth, width, height, _xoff, byte_order, _unit, _bit_order, _pad,
         bpp, bytes_per_line, _class, red_mask, green_mask, blue_mask, _bits, _entries, ncolors) = \
            struct.unpack(">20I", data[:80])
        check(bpp == 32, f"unexpected XWD depth {bpp}")
        offset = header_size + ncolors * 12 + y * bytes_per_line + x * 4
        (value,) = struct.unpack("<I" if byte_order == 0 else ">I", data[offset:offset + 4])

        def channel(mask):
            shift = (mask & -mask).bit_length() - 1
            return (value & mask) >> shift
        return channel(red_mask), channel(green_mask), channel(blue_mask)

    def window_rect(self, title):
        out = subprocess.run(["xwininfo", "-display", self.display, "-name", title],
                             capture_output=True, text=True, timeout=10).stdout
        fields = {}
        for line in out.splitlines():
            if ":" in line:
                key, _, value = line.strip().partition(":")
                fields[key.strip()] = value.strip()
        return tuple(int(fields[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))

    def close(self):
        self.proc.kill()
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def near(colour, expected, tolerance=3):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def wait_for(predicate, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.1)
    return False


def png(width, height, rgba):
    raw = b"".join(b"\x00" + bytes(rgba) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))

