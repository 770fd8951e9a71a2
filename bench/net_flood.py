#!/usr/bin/env python3
"""A host engine (frame limit 100) under hostile peers on 127.0.0.1, each figure next to the
same engine's own unloaded figure from the same run:

- refused chunks: one peer after another streams "STAT" chunks that can only be refused; the
  log's growth per second and the frame rate against the rate before;
- connect flood: a peer connects and closes as fast as it can while honest nodes join; the
  honest handshake times, then 500 nodes joining at once;
- message flood: 16 peers stream empty messages; the frame rate against the rate before.

    bench/net_flood.py [--engine build/quillmoth] [--seconds 5]

Needs a display; without one it runs itself under xvfb-run. Works with any engine build, so
that two builds can be compared on the same machine."""
import argparse
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
from hostile import ConnectFlood, MessageFlood, RefusedChunkFlood, join, simultaneous_joins  # noqa: E402

HOST = """
class App {
    started = 0;
    second_start = 0;
    frames = 0;
    messages = 0;
    peers = 0;
    function init() {
        ::Network.init_default_handler();
        if (!::Network.listen(1, %(port)d)) ::System.request_quit();
    }
    function handle_connect(node) {
        if (node == 999999) ::System.request_quit();
        peers++;
        return 0;
    }
    function handle_disconnect(node) { peers--; }
    function handle_message(node) { messages++; }
    function update(dt) {
        local now = ::System.get_system_milliseconds();
        if (started == 0) { started = now; second_start = now; }
        frames++;
        if (now - second_start >= 1000) {
            ::System.message("second ", now - started, " fps ", frames * 1000 / (now - second_start), " peers ", peers,
                             " messages ", messages);
            frames = 0;
            messages = 0;
            second_start = now;
        }
    }
}
return App();
"""

BOOT = """system::save_dir = "root:save"
system::maximum_fps = 100
"""


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Host:
    def __init__(self, engine, root, name):
        self.dir = os.path.join(root, name)
        self.port = free_port()
        os.makedirs(os.path.join(self.dir, "data", "scripts"))
        os.makedirs(os.path.join(self.dir, "home"))
        with open(os.path.join(self.dir, "boot.config"), "w") as f:
            f.write(BOOT)
        with open(os.path.join(self.dir, "data", "scripts", "constants.nut"), "w") as f:
            f.write("")
        with open(os.path.join(self.dir, "data", "scripts", "main.nut"), "w") as f:
            f.write(HOST % {"port": self.port})
        env = dict(os.environ, QUILLMOTH_NO_DIALOGS="1", HOME=os.path.join(self.dir, "home"))
        self.proc = subprocess.Popen([engine], cwd=self.dir, env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.wait_for("listening at")

    def log_path(self):
        return os.path.join(self.dir, "save", "game_log.txt")

    def log(self):
        try:
            with open(self.log_path(), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def log_size(self):
        try:
            return os.path.getsize(self.log_path())
        except OSError:
            return 0

    def wait_for(self, text, count=1, timeout=60):
        deadline = time.time() + timeout
        while self.log().count(text) < count:
            if time.time() > deadline or self.proc.poll() is not None:
                self.stop()
                sys.exit(f"the host did not log {text!r}:\n" + self.log()[-2000:])
            time.sleep(0.05)

    def seconds(self):
        """(fps, peers, messages) per second logged so far."""
        return [tuple(int(x) for x in m.groups()[1:])
                for m in re.finditer(r"^second (\d+) fps (\d+) peers (\d+) messages (\d+)$", self.log(), re.M)]

    def stop(self):
        s = join(self.port, 999999, timeout=5)
        if s:
            s.close()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def median(values):
    return statistics.median(values) if values else float("nan")


def refused_chunks(engine, root, seconds):
    host = Host(engine, root, "chunks")
    host.wait_for("second ", count=3)
    before = [fps for fps, _, _ in host.seconds()[1:]]
    size_before, rows_before = host.log_size(), len(host.seconds())
    flood = RefusedChunkFlood(host.port, seconds)
    start = time.time()
    flood.start()
    flood.join(seconds + 60)
    took = time.time() - start
    grown = host.log_size() - size_before
    during = [fps for fps, _, _ in host.seconds()[rows_before:]]
    host.stop()
    print(f"refused chunks: {flood.chunks} offered in {took:.1f} s from {flood.joins} joins; log grew "
          f"{grown} bytes ({grown / took:.0f} bytes/s); {median(during):.0f} fps against {median(before):.0f} "
          f"before (ratio {median(during) / median(before):.2f})")


def connect_flood(engine, root, seconds):
    host = Host(engine, root, "connects")
    host.wait_for("second ", count=3)
    before = [fps for fps, _, _ in host.seconds()[1:]]
    rows_before = len(host.seconds())
    flood = ConnectFlood(host.port, seconds)
    flood.start()
    time.sleep(1)
    waits = []
    deadline = time.time() + seconds - 1
    node = 2
    while time.time() < deadline:
        start = time.time()
        s = join(host.port, node, timeout=30)
        waits.append(time.time() - start if s else float("inf"))
        if s:
            s.close()
        node += 1
        time.sleep(0.2)
    flood.stop()
    connects = flood.connects
    during = [fps for fps, _, _ in host.seconds()[rows_before:]]
    joined, took = simultaneous_joins(host.port, 500, 100, timeout=30)
    host.stop()
    print(f"connect flood: {connects / seconds:.0f} connects/s; {median(during):.0f} fps against {median(before):.0f} "
          f"before; {len(waits)} honest joins took median {median(waits) * 1000:.0f} ms, at most "
          f"{max(waits) * 1000:.0f} ms; then {joined} of 500 simultaneous joins in {took:.2f} s")


def message_flood(engine, root, seconds):
    host = Host(engine, root, "messages")
    host.wait_for("second ", count=3)
    flood = MessageFlood(host.port, 16, 10, seconds)
    flood.start()
    flood.join(seconds + 60)
    rows = host.seconds()
    host.stop()
    before = [fps for fps, peers, _ in rows[1:] if peers == 0]
    during = [fps for fps, peers, msgs in rows if peers == 16 and msgs > 0]
    messages = [msgs for _, peers, msgs in rows if peers == 16 and msgs > 0]
    print(f"message flood: {flood.joined} peers sent {flood.sent} bytes; {median(during):.0f} fps against "
          f"{median(before):.0f} before (ratio {median(during) / median(before):.2f}); {median(messages):.0f} "
          f"messages taken per second")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", default="build/quillmoth")
    ap.add_argument("--seconds", type=int, default=5)
    args = ap.parse_args()
    if not os.environ.get("DISPLAY") and shutil.which("xvfb-run"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24", sys.executable] + sys.argv)
    engine = os.path.abspath(args.engine)
    root = tempfile.mkdtemp(prefix="qm-bench-")
    try:
        refused_chunks(engine, root, args.seconds)
        sys.stdout.flush()
        connect_flood(engine, root, args.seconds)
        sys.stdout.flush()
        message_flood(engine, root, args.seconds)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
