"""Keyboard and mouse input end to end: real X events injected into the virtual display with
xdotool, checked against what the scripts saw frame by frame."""
import re
import subprocess
import time

from harness import Failure, case, check, virtual_pad_env

INPUT_APP = """
class App {
    frame = 0;
    watched = [KEY_A, KEY_Q, MOUSE_WHEEL_UP, MOUSE_WHEEL_DOWN, KEY_RIGHT_SHIFT, KEY_RIGHT_CTRL,
               KEY_RIGHT_ALT, KEY_LEFT_SHIFT, KEY_NUMPAD_ENTER, KEY_NUMPAD_7, KEY_HOME, MOUSE_LEFT];
    function init() { ::System.message("ready"); }
    // Events arrive while the next frame's messages are pumped, before its update.
    function key_down(k) { ::System.message("F", frame + 1, " down ", k); if (k == KEY_F12) ::System.request_quit(); }
    function key_up(k) { ::System.message("F", frame + 1, " up ", k); }
    function update(dt) {
        frame++;
        foreach (k in watched) {
            local held = ::System.is_key_down(k), p = ::System.was_key_pressed(k),
                  r = ::System.was_key_released(k), any = ::System.was_key_down(k);
            if (held || p || r || any)
                ::System.message("F", frame, " key ", k, " held=", held, " pressed=", p, " released=", r, " any=", any);
        }
        local d = ::System.get_mouse_delta();
        if (d[0] != 0 || d[1] != 0) {
            local m = ::System.get_mouse_position();
            local t = ::System.get_touch_position(0);
            ::System.message("F", frame, " mouse ", m[0], ",", m[1], " delta ", d[0], ",", d[1], " touch ", t[0], ",", t[1]);
        }
    }
}
return App();
"""

TITLE = "input test"


def xdo(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True, timeout=20)


def run_scenario(t, actions, fps=100):
    """Starts the input app, focuses its window, runs `actions()`, quits with F12 and
    returns the log lines."""
    g = t.game(boot=f'system::window_title = "{TITLE}"\nsystem::maximum_fps = {fps}\nsystem::inactive_fps = {fps}\n',
               main=INPUT_APP)
    proc = g.start()
    try:
        deadline = time.time() + 30
        while time.time() < deadline:
            if g.exists("save/game_log.txt") and "ready" in g.read_save("game_log.txt"):
                break
            time.sleep(0.05)
        else:
            raise Failure("engine did not start")
        wid = subprocess.run(["xdotool", "search", "--sync", "--name", TITLE], capture_output=True, text=True,
                             check=True, timeout=20).stdout.split()[0]
        xdo("windowfocus", "--sync", wid)
        xdo("mousemove", "--window", wid, 5, 5)
        time.sleep(0.3)
        actions(wid)
        time.sleep(0.2)
        xdo("key", "F12")
        out, err = proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    check(proc.returncode == 0, f"rc {proc.returncode}\n{err}")
    return g.read_save("game_log.txt").splitlines()


def events(lines, code):
    """[(frame, 'down'|'up')] for one key code."""
    out = []
    for line in lines:
        m = re.fullmatch(r"F(\d+) (down|up) (\d+)", line)
        if m and int(m.group(3)) == code:
            out.append((int(m.group(1)), m.group(2)))
    return out


def states(lines, code):
    """{frame: {'held': bool, 'pressed': ..., 'released': ..., 'any': ...}} for one key code."""
    out = {}
    for line in lines:
        m = re.fullmatch(r"F(\d+) key (\d+) held=(\w+) pressed=(\w+) released=(\w+) any=(\w+)", line)
        if m and int(m.group(2)) == code:
            out[int(m.group(1))] = {k: m.group(i) == "true" for i, k in
                                    ((3, "held"), (4, "pressed"), (5, "released"), (6, "any"))}
    return out


@case
def input_held_key(t):
    # Held across many frames (the X server auto-repeats meanwhile): one key_down, pressed
    # in its first frame only, held throughout, one key_up with released in that frame.
    def actions(wid):
        xdo("keydown", "a")
        time.sleep(0.8)
        xdo("keyup", "a")
    lines = run_scenario(t, actions)
    ev = events(lines, 97)
    check([e[1] for e in ev] == ["down", "up"], f"events {ev}")
    (down_frame, _), (up_frame, _) = ev
    st = states(lines, 97)
    check(up_frame - down_frame >= 10, f"held only {up_frame - down_frame} frames")
    pressed = [f for f, s in st.items() if s["pressed"]]
    released = [f for f, s in st.items() if s["released"]]
    check(pressed == [down_frame], f"pressed in frames {pressed}, down at {down_frame}")
    check(released == [up_frame], f"released in frames {released}, up at {up_frame}")
    check(all(st[f]["held"] for f in range(down_frame, up_frame)), "held bit missing while down")
    check(not st[up_frame]["held"] and up_frame + 1 not in st, "key state after release")


@case
def input_tap_within_one_frame(t):
    # At 4 fps a quick tap lands inside one frame: key_down then key_up, and that frame sees
    # pressed and released but not held.
    lines = run_scenario(t, lambda wid: xdo("key", "--delay", "0", "a"), fps=4)
    ev = events(lines, 97)
    check(ev == [(ev[0][0], "down"), (ev[0][0], "up")], f"events {ev}")
    st = states(lines, 97)
    frame = ev[0][0]
    check(st[frame] == {"held": False, "pressed": True, "released": True, "any": True}, st)
    check(frame + 1 not in st, "bits survived the frame")


@case
def input_mouse_wheel_and_buttons(t):
    def actions(wid):
        xdo("click", "4")
        time.sleep(0.2)
        xdo("click", "5")
        time.sleep(0.2)
        xdo("mousedown", "1")
        time.sleep(0.2)
        xdo("mouseup", "1")
    lines = run_scenario(t, actions)
    for code in (183, 184):
        ev = events(lines, code)
        check(len(ev) == 2 and ev[0] == (ev[0][0], "down") and ev[1] == (ev[0][0], "up"), f"wheel {code}: {ev}")
        st = states(lines, code)
        check(all(not s["held"] for s in st.values()), f"wheel {code} was held")
        check(st[ev[0][0]]["pressed"] and st[ev[0][0]]["released"], f"wheel {code} bits {st}")
    ev = events(lines, 178)
    check([e[1] for e in ev] == ["down", "up"] and ev[1][0] > ev[0][0], f"left button {ev}")


@case
def input_right_modifiers_and_keypad(t):
    # Right-hand modifiers have their own codes; keypad keys report keypad codes whatever
    # NumLock says (KP_Home is the keypad 7 key).
    def actions(wid):
        for key in ("Shift_R", "Control_R", "Alt_R", "Shift_L", "KP_Enter", "KP_Home", "Home"):
            xdo("key", key)
            time.sleep(0.05)
    lines = run_scenario(t, actions)
    downs = [int(l.split()[2]) for l in lines if re.fullmatch(r"F\d+ down \d+", l)]
    # xdotool may press the left modifier along with a right one; the right-hand codes must
    # still arrive, in order, and each key must be released again.
    wanted = [170, 172, 174, 143, 135, 150]
    seen = [c for c in downs if c in wanted]
    check(seen == wanted, f"codes {downs}")
    for code in wanted + [171]:
        ev = events(lines, code)
        check(len(ev) >= 2 and [e[1] for e in ev].count("down") == [e[1] for e in ev].count("up"), f"{code}: {ev}")


@case
def input_mouse_position_and_delta(t):
    def actions(wid):
        xdo("mousemove", "--window", wid, 100, 50)
        time.sleep(0.2)
        xdo("mousemove", "--window", wid, 130, 90)
    lines = run_scenario(t, actions)
    moves = [l for l in lines if " mouse " in l]
    check(any(l.endswith("mouse 100,50 delta 95,45 touch 100,50") for l in moves), moves)
    check(any(l.endswith("mouse 130,90 delta 30,40 touch 130,90") for l in moves), moves)


@case
def input_focus_loss_releases_held_keys(t):
    # A key held while another window takes the focus is released once ("key_up" with the
    # released bit); coming back does not press it again.
    other = t.game(boot='system::window_title = "other window"\n', main="""
        class App { function init() { ::System.message("ready"); } function key_down(k) { if (k == KEY_F12) ::System.request_quit(); } }
        return App();
        """)
    other_proc = None

    def actions(wid):
        nonlocal other_proc
        xdo("keydown", "a")
        time.sleep(0.3)
        other_proc = other.start()
        other_wid = subprocess.run(["xdotool", "search", "--sync", "--name", "other window"], capture_output=True,
                                   text=True, check=True, timeout=30).stdout.split()[0]
        xdo("windowfocus", "--sync", other_wid)
        time.sleep(0.5)
        xdo("keyup", "a")
        xdo("key", "F12")
        other.finish(other_proc, 30)
        xdo("windowfocus", "--sync", wid)
        time.sleep(0.3)

    try:
        lines = run_scenario(t, actions)
    finally:
        if other_proc is not None and other_proc.poll() is None:
            other_proc.kill()
            other_proc.communicate()
    ev = events(lines, 97)
    check([e[1] for e in ev] == ["down", "up"], f"events {ev}")
    st = states(lines, 97)
    check(st[ev[1][0]]["released"] and not st[ev[1][0]]["held"], st)
    check(max(st) == ev[1][0], "key state after the release")


GAMEPAD_APP = """
class App {
    frame = 0;
    function key_down(k) { if (k >= JOY_0 && k <= JOY_PAD_RIGHT) ::System.message("F", frame, " key_down ", k); }
    function key_up(k) { if (k >= JOY_0 && k <= JOY_PAD_RIGHT) ::System.message("F", frame, " key_up ", k); }
    function handle_xbutton(button, pressed, pad) { ::System.message("F", frame, " xbutton ", button, " ", pressed, " ", pad); }
    function update(dt) {
        frame++;
        if (::System.was_xbutton_pressed(XBUTTON_A) && ::System.was_key_pressed(JOY_0))
            ::System.message("F", frame, " A pressed, connected ", ::System.is_xinput_controller_connected(0));
        if (::System.was_xbutton_released(XBUTTON_B) && !::System.is_xbutton_down(XBUTTON_B))
            ::System.message("F", frame, " B released, connected ", ::System.is_xinput_controller_connected(0));
        if (frame == 40) ::System.request_quit();
    }
}
return App();
"""


@case
def input_virtual_gamepad(t):
    """A game controller (SDL's virtual joystick, played inside the engine by a preloaded test
    library) arrives, presses and releases A, holds B and is unplugged: the script sees each
    transition once through "handle_xbutton" and "key_down"/"key_up", and the frame bits."""
    g = t.game(boot="system::maximum_fps = 100\nsystem::inactive_fps = 100\n", main=GAMEPAD_APP)
    r = g.run(env=virtual_pad_env(t, "3:attach 8:button:0:1 12:button:0:0 16:button:1:1 20:detach"))
    check(r.rc == 0, f"rc {r.rc}\n{r.stderr}")
    seen = []
    for line in r.log.splitlines():
        m = re.fullmatch(r"F(\d+) (.*)", line)
        if m:
            seen.append((int(m.group(1)), m.group(2)))
    pads = [s for f, s in seen if s.startswith("xbutton")]
    keys = [s for f, s in seen if s.startswith("key_")]
    check(pads == ["xbutton 0 true 0", "xbutton 0 false 0", "xbutton 1 true 0", "xbutton 1 false 0"], f"pad calls {seen}")
    check(keys == ["key_down 185", "key_up 185", "key_down 186", "key_up 186"], f"key calls {seen}")
    # Callbacks come while frame N+1 pumps its events (the script's counter still says N);
    # that frame's update sees the bits.
    frame_of = {s: f for f, s in seen}
    check(frame_of.get("A pressed, connected true") == frame_of["xbutton 0 true 0"] + 1, f"A's frame bits {seen}")
    check(frame_of.get("B released, connected false") == frame_of["xbutton 1 false 0"] + 1, f"B's frame bits {seen}")
