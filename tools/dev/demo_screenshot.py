#!/usr/bin/env python3
"""Takes the README's screenshots of the demo: runs the engine on a copy of games/demo on a
private virtual display (Xvfb keeps its framebuffer in an XWD file), opens the screens with
their number keys through xdotool, crops the window and writes each as a PNG. The network
screen is taken from a host with a second instance joined, after a rollback.

Usage (from the repository root): tools/dev/demo_screenshot.py [engine] [out_dir]
Defaults: build-release/quillmoth and docs/. Writes demo_title.png, demo_game.png,
demo_text.png, demo_particles.png, demo_clip.png, demo_sound.png, demo_3d.png and
demo_network.png."""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "demo_assets"))
from make_demo_fonts import make_fonts  # noqa: E402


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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Shooter:
    def __init__(self, engine, top, out):
        self.engine, self.top, self.out = engine, top, out
        self.tmp = tempfile.mkdtemp(prefix="qm-shot-")
        self.fb = os.path.join(self.tmp, "fb")
        os.makedirs(self.fb)
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-fbdir", self.fb,
                                      "-nolisten", "tcp"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.display = ":" + self.xvfb.stdout.readline().decode().strip()
        self.games = []

    def game(self, title, extra=""):
        """A copy of the demo whose window has its own title, with extra boot lines."""
        g = os.path.join(self.tmp, f"game{len(self.games)}")
        shutil.copytree(os.path.join(self.top, "games", "demo"), g)
        with open(os.path.join(g, "boot.config")) as f:
            boot = f.read()
        boot = boot.replace('"Quillmoth Demo"', f'"{title}"').replace('"user:Quillmoth Demo"', '"root:save"')
        with open(os.path.join(g, "boot.config"), "w") as f:
            f.write(boot.replace(f'"user:{title}"', '"root:save"') + extra)
        env = dict(os.environ, DISPLAY=self.display, HOME=self.tmp, QUILLMOTH_NO_DIALOGS="1", ALSOFT_DRIVERS="null")
        env.pop("XDG_DOCUMENTS_DIR", None)
        env.pop("QUILLMOTH_DEMO_SECONDS", None)
        p = subprocess.Popen([self.engine], cwd=g, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.games.append(p)
        log = os.path.join(g, "save", "game_log.txt")
        deadline = time.time() + 60
        while time.time() < deadline and not (os.path.exists(log) and "Screen: " in open(log, errors="replace").read()):
            time.sleep(0.2)
        wid = self.xdo("search", "--sync", "--name", f"^{title}$").split()[0]
        return wid, log

    def xdo(self, *args):
        return subprocess.run(["xdotool", *map(str, args)], env=dict(os.environ, DISPLAY=self.display),
                              capture_output=True, text=True, timeout=30, check=True).stdout

    def key(self, wid, *keys):
        self.xdo("windowfocus", "--sync", wid)
        for k in keys:
            self.xdo("key", "--window", wid, k)
            time.sleep(0.3)

    def click(self, wid, x, y):
        self.xdo("windowfocus", "--sync", wid)
        self.xdo("mousemove", "--window", wid, x, y)
        time.sleep(0.2)
        self.xdo("click", 1)
        time.sleep(0.2)

    def shoot(self, wid, name):
        info = self.xdo("getwindowgeometry", wid)
        x, y = (int(v) for v in info.split("Position: ")[1].split()[0].split(","))
        w, h = (int(v) for v in info.split("Geometry: ")[1].split()[0].split("x"))
        picture = crop_xwd(os.path.join(self.fb, "Xvfb_screen0"), x, y, w, h)
        path = os.path.join(self.out, f"demo_{name}.png")
        with open(path, "wb") as f:
            f.write(picture)
        print(f"wrote {path} ({w}x{h})")

    def close(self):
        for p in self.games:
            p.kill()
            p.wait()
        self.xvfb.kill()
        self.xvfb.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


def wait_for(log, text, seconds=30):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if text in open(log, errors="replace").read():
            return
        time.sleep(0.2)
    raise SystemExit(f"demo_screenshot: '{text}' did not appear in {log}")


def main():
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    engine = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "build-release", "quillmoth"))
    out = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(top, "docs"))
    os.makedirs(out, exist_ok=True)
    demo = os.path.join(top, "games", "demo")
    if not os.path.exists(os.path.join(demo, "data", "sounds", "crickets.wav")):
        subprocess.run([sys.executable, os.path.join(top, "tools", "demo_assets", "make_demo_sounds.py")], cwd=top, check=True)
    make_fonts(os.path.join(os.path.dirname(engine), "make_font"), os.path.join(demo, "data", "fonts"))
    s = Shooter(engine, top, out)
    try:
        # One instance hosts; it visits the screens while its lockstep game runs.
        port = free_port()
        host, host_log = s.game("Quillmoth Demo", f"network::node_id = 1\nnetwork::port = {port}\n")
        time.sleep(3)
        s.shoot(host, "title")
        for key, name, wait in [("1", "game", 3), ("2", "text", 2), ("3", "particles", 0.2), ("4", "clip", 1.3),
                                ("5", "sound", 0.5), ("6", "3d", 2)]:
            s.key(host, key)
            if name == "particles":
                for x, y in [(250, 300), (420, 220), (560, 330)]:
                    s.click(host, x, y)
            time.sleep(wait)
            s.shoot(host, name)
            s.key(host, "Escape")
        s.key(host, "7")
        s.click(host, 80, 568)  # Host
        wait_for(host_log, "listening")
        guest, guest_log = s.game("Quillmoth Demo Guest", f"network::mode = 2\nnetwork::node_id = 2\nnetwork::port = {port}\n"
                                                          "network::host = \"127.0.0.1\"\n")
        wait_for(guest_log, "Joined at tick")
        s.xdo("windowmove", guest, 1000, 700)  # out of the way of the host's window
        time.sleep(3)
        s.key(host, "r")
        wait_for(host_log, "confirmed by both nodes")
        time.sleep(0.3)
        s.shoot(host, "network")
    finally:
        s.close()


if __name__ == "__main__":
    main()
