#!/usr/bin/env python3
"""Ping-pong of one-shot messages between two engine processes over loopback, for a fixed
number of client frames with the frame limit out of the way, next to a plain C++ TCP
ping-pong between two processes with messages of the same size (bench_net_pingpong).

    bench/net_pingpong.py [--build build] [--frames 5000] [--size 1024]

Needs a display; without one it runs itself under xvfb-run. Use a release build: the
figures of a sanitizer build say little."""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HOST = """
class App {
    function init() {
        ::Network.init_default_handler();
        if (!::Network.listen(1, %(port)d)) ::System.request_quit();
    }
    function handle_connect(node) { return 0; }
    function handle_message(node) {
        local payload = ::Network.read_string(node);
        ::Network.create_oneshot_message(node, 1);
        ::Network.write_string(node, payload);
        ::Network.send_message(node);
    }
    function handle_disconnect(node) { ::System.request_quit(); }
}
return App();
"""

CLIENT = """
class App {
    peer = -1;
    frames = 0;
    trips = 0;
    start = 0;
    payload = "";
    function init() {
        for (local i = 0; i < %(length)d; i++) payload += "x";
        ::Network.init_default_handler();
        if (!::Network.connect(2, "127.0.0.1", %(port)d, 1)) ::System.request_quit();
    }
    function handle_connect(node) {
        peer = node;
        start = ::System.get_system_milliseconds();
        ping();
    }
    function handle_connect_failure() { ::System.request_quit(); }
    function ping() {
        ::Network.create_oneshot_message(peer, 1);
        ::Network.write_string(peer, payload);
        ::Network.send_message(peer);
    }
    function handle_message(node) {
        ::Network.read_string(node);
        trips++;
        ping();
    }
    function update(dt) {
        if (peer < 0 || ++frames < %(frames)d) return;
        ::System.message("pingpong: ", trips, " ", ::System.get_system_milliseconds() - start, " ", frames);
        ::System.request_quit();
    }
}
return App();
"""

BOOT = """system::save_dir = "root:save"
system::maximum_fps = 100000
system::inactive_fps = 100000
system::vsync = 0
"""


def varint_size(n):
    size = 1
    while n >= 0x80:
        n >>= 7
        size += 1
    return size


def make_game(root, name, main):
    d = os.path.join(root, name)
    os.makedirs(os.path.join(d, "data", "scripts"))
    os.makedirs(os.path.join(d, "home"))
    with open(os.path.join(d, "boot.config"), "w") as f:
        f.write(BOOT)
    with open(os.path.join(d, "data", "scripts", "constants.nut"), "w") as f:
        f.write("")
    with open(os.path.join(d, "data", "scripts", "main.nut"), "w") as f:
        f.write(main)
    return d


def start(engine, d):
    env = dict(os.environ, QUILLMOTH_NO_DIALOGS="1", HOME=os.path.join(d, "home"))
    return subprocess.Popen([engine], cwd=d, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def read_log(d):
    p = os.path.join(d, "save", "game_log.txt")
    return open(p).read() if os.path.exists(p) else ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--frames", type=int, default=5000)
    ap.add_argument("--size", type=int, default=1024, help="whole message size in bytes (header included)")
    args = ap.parse_args()
    if not os.environ.get("DISPLAY") and shutil.which("xvfb-run"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24", sys.executable] + sys.argv)
    engine = os.path.abspath(os.path.join(args.build, "quillmoth"))
    plain = os.path.abspath(os.path.join(args.build, "bench_net_pingpong"))

    length = args.size - 6
    length -= varint_size(length)
    if length < 0 or args.size > 1024:
        sys.exit("--size must lie between 7 and 1024")
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()

    root = tempfile.mkdtemp(prefix="qm-bench-")
    try:
        values = {"port": port, "length": length, "frames": args.frames}
        host_dir = make_game(root, "host", HOST % values)
        client_dir = make_game(root, "client", CLIENT % values)
        host = start(engine, host_dir)
        deadline = time.time() + 30
        while "listening at" not in read_log(host_dir):
            if time.time() > deadline or host.poll() is not None:
                host.kill()
                sys.exit("the host did not start listening:\n" + read_log(host_dir))
            time.sleep(0.05)
        client = start(engine, client_dir)
        client.communicate(timeout=600)
        host.communicate(timeout=60)
        line = [l for l in read_log(client_dir).splitlines() if l.startswith("pingpong: ")]
        if not line:
            sys.exit("the client reported nothing:\n" + read_log(client_dir))
        trips, ms, frames = (int(x) for x in line[0].split()[1:])
    finally:
        shutil.rmtree(root, ignore_errors=True)

    seconds = ms / 1000.0
    print(f"engine:    {trips} round trips of {args.size} bytes in {seconds:.3f} s over {frames} client frames "
          f"({frames / seconds:.0f} frames/s): {trips / seconds:.0f} round trips/s, "
          f"{2 * args.size * trips / seconds:.0f} bytes/s")
    sys.stdout.flush()
    subprocess.run([plain, str(args.size), str(max(trips, 1000))], check=True)


if __name__ == "__main__":
    main()
