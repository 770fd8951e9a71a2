"""The bundled demo driven like a person would: xdotool keys and clicks on its window, one or
two instances (a host and a joining node on 127.0.0.1), and the logs they leave."""
import os
import re
import shutil
import struct
import subprocess
import time

from hostile import ONESHOT, REQUEST, join, message
from harness import Failure, case, check, copy_demo, virtual_pad_env, without_video_lines
from netutil import free_port
from screen import Screen

# Where things are in the demo's 800 x 600 window (see menu.nut and constants.nut).
MENU = {"game": (210, 130), "text": (210, 178), "particles": (210, 226), "clip": (210, 274), "sound": (210, 322),
        "3d": (210, 370), "network": (210, 418), "music": (153, 466), "quit": (267, 466)}
BACK = (735, 568)
HOST_BUTTON = (80, 568)
JOIN_BUTTON = (210, 568)
ROLLBACK_BUTTON = (545, 568)
ROLLED = re.compile(r"^Rolled back to tick (\d+) at tick (\d+), CRC (-?\d+)$")
CONFIRMED = re.compile(r"^Tick (\d+) confirmed by both nodes, CRC (-?\d+)$")


def xdo(*args):
    r = subprocess.run(["xdotool", *[str(a) for a in args]], capture_output=True, text=True, timeout=20)
    check(r.returncode == 0, f"xdotool {' '.join(map(str, args))}: {r.stderr}")
    return r.stdout


class Demo:
    """A copy of the demo whose window has a title of its own, started under the test's display."""

    def __init__(self, t, title, extra=""):
        self.title = title
        self.g = t.game()
        copy_demo(t, self.g)
        boot = self.g.read("boot.config").replace('"Quillmoth Demo"', f'"{title}"')
        self.g.write("boot.config", boot + extra)
        self.proc = None
        self.wid = None

    def start(self, env=None):
        self.proc = self.g.start(env)
        self.wait("Screen: ")
        self.wid = xdo("search", "--sync", "--name", f"^{self.title}$").split()[0]
        return self

    def log(self):
        return self.g.read_save("game_log.txt") if self.g.exists("save/game_log.txt") else ""

    def lines(self):
        return without_video_lines(self.log().splitlines())

    def wait(self, text, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.log():
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        raise Failure(f"{self.title}: '{text}' not logged\n{self.log()}")

    def focus(self):
        check(self.proc.poll() is None, f"{self.title} ended early\n{self.log()}")
        xdo("windowfocus", "--sync", self.wid)

    def key(self, *keys):
        for k in keys:
            self.focus()
            xdo("key", k)
            time.sleep(0.3)

    def click(self, at):
        self.focus()
        xdo("mousemove", "--window", self.wid, at[0], at[1])
        time.sleep(0.25)
        xdo("click", 1)
        time.sleep(0.35)

    def finish(self, timeout=30):
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"{self.title} did not quit\n{self.log()}")
        check(self.proc.returncode == 0, f"{self.title}: rc {self.proc.returncode}\n{err}")

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()

    def check_clean(self):
        """No warning or error line in the log (the display's own start-up lines aside)."""
        bad = [l for l in self.lines() if l.startswith(("warning", "error"))]
        check(bad == [], f"{self.title}: {bad}\n{self.log()}")


def pair(t, port, modes=True):
    """A host (node 1) and a guest (node 2); with `modes` their boot.config makes them host and
    join at start (with frame logs), otherwise they wait for the buttons."""
    net = f"network::port = {port}\nnetwork::host = \"127.0.0.1\"\n"
    host = Demo(t, "Quillmoth Demo Host", net + "network::node_id = 1\n"
                + ("network::mode = 1\nnetwork::log = 3\n" if modes else ""))
    guest = Demo(t, "Quillmoth Demo Guest", net + "network::node_id = 2\n"
                 + ("network::mode = 2\nnetwork::log = 3\n" if modes else ""))
    return host, guest


def start_guest(guest, join_button=False):
    guest.start()
    if join_button:
        guest.key("7")
        guest.click(JOIN_BUTTON)
    guest.wait("Joined at tick")
    # Out of the way of the host's window, whose buttons the test clicks.
    xdo("windowmove", guest.wid, 900, 650)


def rollbacks(demo):
    return [tuple(int(v) for v in ROLLED.match(l).groups()) for l in demo.lines() if ROLLED.match(l)]


def confirmations(demo):
    return {int(m.group(1)): int(m.group(2)) for m in map(CONFIRMED.match, demo.lines()) if m}


def wait_confirmed(demos, count):
    """Both nodes have logged `count` rollbacks and the peer's agreement with each."""
    deadline = time.time() + 60
    while time.time() < deadline:
        if all(len(rollbacks(d)) >= count and len(confirmations(d)) >= count for d in demos):
            return
        time.sleep(0.2)
    raise Failure("rollbacks not confirmed:\n" + "\n---\n".join(d.log() for d in demos))


def check_same_rollbacks(host, guest, count):
    """Both nodes rolled back at the same ticks to the same state, and each node heard the other
    agree with the CRC it saved right after the rollback."""
    h, g = rollbacks(host), rollbacks(guest)
    check(len(h) == count and h == g, f"rollbacks differ: host {h}, guest {g}")
    for demo in (host, guest):
        confirmed = confirmations(demo)
        for _jar_tick, tick, crc in h:
            check(confirmed.get(tick) == crc, f"{demo.title}: tick {tick} CRC {crc}, confirmed {confirmed}")
    # The first rollback, at tick S: the host played alone before the join at tick J, so the
    # jar's own tick equals the tick until then; it goes back two seconds (41 ticks before S,
    # 20 ticks a second) but never before the state the guest joined with (J - 1).
    join = int(re.search(r"^Joined at tick (\d+),", guest.log(), re.M).group(1))
    jar_tick, tick, _crc = h[0]
    check(jar_tick == max(join - 1, tick - 41), f"joined at {join}, rolled back at {tick} to jar tick {jar_tick}")


@case
def demo_tour_of_every_screen(t):
    """Every screen from the title menu, with its main action, and back; the network screen as
    the host of a second instance, with the rollback button; no warning or error anywhere."""
    host, guest = pair(t, free_port(), modes=False)
    try:
        host.start()
        host.wait("Screen: title")
        host.click(MENU["game"])
        host.click((500, 300))
        host.click(BACK)
        host.key("2", "space", "Escape")
        host.click(MENU["particles"])
        host.click((400, 300))
        host.click(BACK)
        host.key("4")
        host.click((80, 568))   # Pause
        host.click((370, 568))  # 50%
        host.key("Escape", "5")
        host.click((370, 130))  # Effects -
        host.click((400, 370))  # Crickets
        host.click(BACK)
        host.key("6", "c", "Escape")
        host.click(MENU["network"])
        host.click(HOST_BUTTON)
        host.wait("listening at")
        start_guest(guest, join_button=True)
        # Soon after the join: the rollback goes back to the join state, not before it.
        host.click(ROLLBACK_BUTTON)
        wait_confirmed([host, guest], 1)
        host.click(BACK)
        host.key("Escape")
        host.finish()
        guest.wait("The host left")
        guest.key("Escape", "Escape")
        guest.finish()
    finally:
        host.kill()
        guest.kill()
    lines = host.lines()
    visited = [l[len("Screen: "):] for l in lines if l.startswith("Screen: ")]
    check(visited == ["title", "game", "title", "text", "title", "particles", "title", "clip", "title", "sound",
                      "title", "3d", "title", "network", "title"], visited)
    # Each screen's action, in order, each in the screen it belongs to.
    actions = ["Screen: game", "Click at 500,300", "Screen: text", "Text alignment: centre", "Screen: particles",
               "Particles: lantern_burst at 400,300", "Screen: clip", "Clip paused at", "Clip jumped to 1000 ms",
               "Screen: sound", "Effects volume 90%", "Crickets started", "Screen: 3d", "Camera: above",
               "Screen: network", "Hosting as node 1", "Node 2 connected", "Rollback requested at tick",
               "Rolled back to tick", "Escape pressed, quitting.", "Goodbye after"]
    at = 0
    for text in actions:
        found = next((i for i in range(at, len(lines)) if lines[i].startswith(text)), None)
        check(found is not None, f"'{text}' missing after line {at}\n" + "\n".join(lines))
        at = found + 1
    check_same_rollbacks(host, guest, 1)
    host.check_clean()
    guest.check_clean()


@case
def demo_network_rollbacks_stay_in_sync(t):
    """Two instances started by network::mode; each node asks once for the two-second rollback.
    Both roll back at the same ticks, to the state each saved two seconds earlier, and the CRCs
    of both nodes keep agreeing before and after."""
    host, guest = pair(t, free_port())
    try:
        host.start()
        host.wait("listening at")
        start_guest(guest)
        time.sleep(2.5)  # more than two seconds of play together
        host.key("r")
        wait_confirmed([host, guest], 1)
        time.sleep(2.5)  # the next rollback goes back to a time after this one
        guest.key("r")
        wait_confirmed([host, guest], 2)
        time.sleep(0.5)
        host.key("Escape", "Escape")
        host.finish()
        guest.wait("The host left")
        guest.key("Escape", "Escape")
        guest.finish()
    finally:
        host.kill()
        guest.kill()
    check_same_rollbacks(host, guest, 2)
    for text in ["Node 2 says: hello from node 2", "Node 2 connected, game protocol 1"]:
        check(text in host.log(), f"host log lacks '{text}'")
    for text in ["Node 1 says: hello from node 1", "Pong 1 from node 1 after"]:
        check(text in guest.log(), f"guest log lacks '{text}'")
    # The frame logs: "stream tick : jar tick N crc C flies F", one line per tick played.
    entry = re.compile(r"^(\d+) : jar tick (\d+) crc (-?\d+) flies (\d+)$")

    def frames(demo, name):
        return {int(m.group(1)): (int(m.group(2)), int(m.group(3))) for m in
                map(entry.match, demo.g.read_save(name).splitlines()) if m}
    played = frames(host, "network_log_all.txt")
    join = int(re.search(r"^Joined at tick (\d+),", guest.log(), re.M).group(1))
    for jar_tick, tick, crc in rollbacks(host):
        # The state after the rollback is the one played two seconds (41 ticks) before, or the
        # join state when the join is more recent.
        target = max(tick - 41, join - 1)
        check(played.get(target) == (jar_tick, crc), f"tick {tick}: {jar_tick}, {crc}; at {target}: {played.get(target)}")
    check(rollbacks(host)[-1][1] - 41 > join - 1, "the last rollback did not go back the whole two seconds")
    # Every tick both nodes acknowledged reads the same on both.
    ha, ga = frames(host, "network_log_acked.txt"), frames(guest, "network_log_acked.txt")
    common = sorted(set(ha) & set(ga))
    check(len(common) > 80 and all(ha[k] == ga[k] for k in common), f"{len(common)} common acknowledged ticks")
    host.check_clean()
    guest.check_clean()


# --- the README's first game ---------------------------------------------------------------------

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def readme_block(readme, name):
    """The first indented code block after the README paragraph that starts with `name` in
    backticks."""
    lines = readme.splitlines()
    start = next((i for i, l in enumerate(lines) if l.startswith(f"`{name}`")), None)
    check(start is not None, f"the README has no block for {name}")
    i = start + 1
    while i < len(lines) and not lines[i].startswith("    "):
        i += 1
    block = []
    while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
        block.append(lines[i][4:])
        i += 1
    while block and not block[-1]:
        block.pop()
    return "\n".join(block) + "\n"


@case
def first_game_from_the_readme(t):
    """The README's first game is games/first word for word; it draws the moth in the middle of
    its window, the Right key moves it right, Escape quits, and nothing is logged as a fault."""
    with open(os.path.join(TOP, "README.md")) as f:
        readme = f.read()
    first = os.path.join(TOP, "games", "first")
    for name in ["boot.config", "data/scripts/constants.nut", "data/scripts/main.nut"]:
        with open(os.path.join(first, name)) as f:
            check(readme_block(readme, name) == f.read(), f"the README's {name} differs from games/first/{name}")
    g = t.game()
    shutil.copytree(first, g.dir, dirs_exist_ok=True)
    g.write("boot.config", g.read("boot.config").replace('"user:My First Game"', '"root:save"'))
    screen = Screen(1024, 768)
    proc = g.start({"DISPLAY": screen.display})
    env = dict(os.environ, DISPLAY=screen.display)

    def xdo_here(*args):
        subprocess.run(["xdotool", *map(str, args)], env=env, check=True, timeout=20, capture_output=True)

    def lit(p):
        return sum(p) > 90

    try:
        wid = subprocess.run(["xdotool", "search", "--sync", "--name", "^My First Game$"], env=env, capture_output=True,
                             text=True, timeout=30).stdout.split()[0]
        time.sleep(1.0)
        wx, wy, w, h = screen.window_rect("My First Game")
        check((w, h) == (640, 480), (w, h))
        row = [screen.pixel(wx + x, wy + 240) for x in range(0, 640, 4)]
        drawn = [x * 4 for x, p in enumerate(row) if lit(p)]
        check(drawn and 280 <= min(drawn) and max(drawn) <= 360, f"moth at {drawn}, not around 320")
        xdo_here("windowfocus", "--sync", wid)
        xdo_here("keydown", "Right")
        time.sleep(0.6)
        xdo_here("keyup", "Right")
        time.sleep(0.5)
        row = [screen.pixel(wx + x, wy + 240) for x in range(0, 640, 4)]
        moved = [x * 4 for x, p in enumerate(row) if lit(p)]
        # 200 pixels a second for about 0.6 s; the cleared background shows where it was.
        check(moved and min(moved) > max(drawn) and max(moved) < 640, f"moth from {drawn} to {moved}")
        xdo_here("key", "Escape")
        out, err = proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
        screen.close()
    check(proc.returncode == 0, f"rc {proc.returncode}\n{err}")
    bad = [l for l in without_video_lines(g.read_save("game_log.txt").splitlines()) if l.startswith(("warning", "error"))]
    check(bad == [], bad)


@case
def demo_host_ignores_inputs_outside_the_lockstep_window(t):
    """A peer that joins the demo's host by hand and sends inputs the lockstep cannot hold (far
    ahead, already played, an unknown value) and a join it has no use for: each is logged as an
    error and ignored; the peer's goodbye is answered and the host plays on alone."""
    port = free_port()
    host, _guest = pair(t, port)
    try:
        host.start()
        host.wait("listening at")
        peer = join(port, 2)
        check(peer is not None, "the host refused the peer")
        host.wait("Node 2 joins at tick")
        tick = int(re.search(r"Node 2 joins at tick (\d+),", host.log()).group(1))

        def inpt(crc_tick, crc, input_tick, value):
            return message(ONESHOT, "INPT", struct.pack(">iiii", crc_tick, crc, input_tick, value))
        peer.sendall(inpt(-1, 0, tick + 1000, 0) + inpt(-1, 0, tick - 5, 0) + inpt(-1, 0, tick + 3, 99)
                     + inpt(tick + 50, 1234, tick + 3, 0) + message(ONESHOT, "JOIN", struct.pack(">ii", 7, 0)))
        host.wait("sent a join at tick 7")
        peer.sendall(message(REQUEST, "BYE ", msg_id=2))
        host.wait("Node 2 left")
        peer.close()
        time.sleep(1.5)
        host.key("Escape", "Escape")
        host.finish()
    finally:
        host.kill()
    lines = host.lines()
    errors = [l for l in lines if l.startswith(("error", "warning"))]
    check(len(errors) == 5 and all(l.startswith("error: Node 2 sent ") for l in errors), errors)
    for text in [f"input 0 for tick {tick + 1000} ", f"input 0 for tick {tick - 5} ", "input 99 for tick",
                 f"a CRC for tick {tick + 50} ", "a join at tick 7,"]:
        check(sum(text in l for l in errors) == 1, f"'{text}' not logged once in {errors}")
    # Waiting for the peer's inputs, the host stopped two ticks after the join; alone again
    # after the goodbye, it played on.
    frames = [int(l.split()[0]) for l in host.g.read_save("network_log_all.txt").splitlines() if l.split()]
    check(max(frames) > tick + 10, f"joined at {tick}, played to {max(frames)}")


@case
def demo_plays_with_a_gamepad(t):
    """A game controller plays the demo (its timed run opens on the moth game): A rolls the
    dice there, Start stops the music, B goes back to the title menu, with a clean log."""
    demo = Demo(t, "Demo gamepad")
    # Steps count the engine's event pumps, about one a frame at 60 fps.
    plan = "30:attach 90:button:0:1 94:button:0:0 130:button:6:1 134:button:6:0 170:button:1:1 174:button:1:0"
    try:
        demo.start(dict(virtual_pad_env(t, plan), QUILLMOTH_DEMO_SECONDS="6"))
        demo.finish(timeout=60)
    finally:
        demo.kill()
    lines = demo.lines()
    events = [l for l in lines if l.startswith(("Screen: ", "Dice: ", "Music stopped"))]
    check([e.split(" and ")[0].rstrip("0123456789") for e in events] == ["Screen: game", "Dice: ", "Music stopped",
                                                                         "Screen: title"], f"{events}\n{demo.log()}")
    demo.check_clean()
