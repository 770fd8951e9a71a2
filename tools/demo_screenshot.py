#!/usr/bin/env python3
"""Takes the README's screenshot of the demo: runs the engine in games/demo on a private virtual
display (Xvfb keeps its framebuffer in an XWD file), lets the demo fly on its own for a few
seconds, crops the window and writes it as a PNG.

Usage (from the repository root): tools/demo_screenshot.py [engine] [out.png]
Defaults: build-release/quillmoth and docs/demo.png."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib


def png(width, height, rows):
    raw = b"".join(b"\x00" + row for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def crop_xwd(path, x0, y0, w, h):
    with open(path, "rb") as f:
        data = f.read()
    (header_size, _v, _f, _d, _w, _h, _xo, byte_order, _u, _bo, _p, bpp, bytes_per_line, _c, red_mask, green_mask,
     blue_mask, _b, _e, ncolors) = struct.unpack(">20I", data[:80])
    if bpp != 32:
        raise SystemExit(f"unexpected XWD depth {bpp}")
    shifts = [(m & -m).bit_length() - 1 for m in (red_mask, green_mask, blue_mask)]
    fmt = "<" if byte_order == 0 else ">"
    rows = []
    for y in range(y0, y0 + h):
        start = header_size + ncolors * 12 + y * bytes_per_line + x0 * 4
        values = struct.unpack(f"{fmt}{w}I", data[start:start + w * 4])
        row = bytearray()
        for v in values:
            row += bytes(((v & m) >> s) for m, s in zip((red_mask, green_mask, blue_mask), shifts))
        rows.append(bytes(row))
    return png(w, h, rows)


def make_demo_font(make_font, demo):
    """The demo's font, from DejaVu Sans, unless it is there already."""
    fnt = os.path.join(demo, "data", "fonts", "demo.fnt")
    if not os.path.exists(fnt):
        os.makedirs(os.path.dirname(fnt), exist_ok=True)
        subprocess.run([make_font, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "22", fnt], check=True,
                       stdout=subprocess.DEVNULL)


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    engine = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "build-release", "quillmoth"))
    out = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(top, "docs", "demo.png"))
    demo = os.path.join(top, "games", "demo")
    if not os.path.exists(os.path.join(demo, "data", "sounds", "music.ogg")):
        subprocess.run([sys.executable, os.path.join(top, "tools", "make_demo_sounds.py")], cwd=top, check=True)
    make_demo_font(os.path.join(os.path.dirname(engine), "make_font"), demo)
    fb = tempfile.mkdtemp(prefix="qm-shot-")
    home = tempfile.mkdtemp(prefix="qm-shot-home-")
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-fbdir", fb, "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        display = ":" + xvfb.stdout.readline().decode().strip()
        env = dict(os.environ, DISPLAY=display, HOME=home, XDG_DOCUMENTS_DIR=home, QUILLMOTH_DEMO_SECONDS="12",
                   QUILLMOTH_NO_DIALOGS="1", ALSOFT_DRIVERS="null")
        game = subprocess.Popen([engine], cwd=demo, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(7)
            info = subprocess.run(["xwininfo", "-display", display, "-name", "Quillmoth Demo"], capture_output=True,
                                  text=True, timeout=10).stdout
            fields = {k.strip(): v.strip() for k, _, v in (l.partition(":") for l in info.splitlines()) if v}
            x, y, w, h = (int(fields[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
            picture = crop_xwd(os.path.join(fb, "Xvfb_screen0"), x, y, w, h)
        finally:
            game.kill()
            game.wait()
    finally:
        xvfb.kill()
        xvfb.wait()
        shutil.rmtree(fb, ignore_errors=True)
        shutil.rmtree(home, ignore_errors=True)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out, "wb") as f:
        f.write(picture)
    print(f"wrote {out} ({w}x{h})")


if __name__ == "__main__":
    main()
