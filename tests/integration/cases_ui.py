"""SimpleUI through the real engine: pointer routing with real mouse input injected into the
window (hover, capture, layers, void and disabled widgets, a widget destroyed in its own
callback), and what the widgets draw."""
import subprocess
import time

from harness import Failure, app, case, check, copy_demo, without_video_lines
from screen import Screen, near, png, wait_for

TITLE = "ui test"

# Widgets log what reaches them; the app feeds the UI its keys and quits on F12.
UI_APP = app("""
    ui = null; layers = null; widgets = null;
    function init() {
        ::app <- this;
        widgets = {};
        ui = ::SimpleUI();
        layers = [];
        foreach (name in ["back", "front"]) {
            local l = ::SimpleUILayer();
            l.set_name(name);
            ui.add_layer(l);
            l.init_screen_canvas();
            layers.append(l);
        }
        // Back layer: button A (10..110 × 10..60) and a disabled panel with a child.
        add("back", Box("A", 10, 10, 100, 50));
        local panel = Box("panel", 10, 100, 100, 50);
        panel.set_disabled(true);
        panel.add_child_widget(Box("inner", 0, 0, 100, 50));
        ui.add_widget_to_layer("back", panel);
        add("back", Box("B", 150, 10, 100, 50));
        // Front layer: a void label over A, and C over B's right half.
        local veil = Box("veil", 10, 10, 50, 50);
        veil.set_void(true);
        add("front", veil);
        add("front", Box("C", 200, 10, 50, 50));
        // D destroys itself when pressed.
        add("back", Box("D", 150, 100, 50, 50));
        ui.add_widget_to_layer("nowhere", Box("lost", 0, 0, 1, 1));
        ::System.message("keyboard handled: " + ui.handle_key_down(KEY_SPACE));
        ::System.message("ready");
    }
    function add(layer, w) { ui.add_widget_to_layer(layer, w); }
    function update(dt) { ui.update(dt); }
    function render() { ui.render(); }
    function key_down(k) {
        if (k == KEY_F12) ::System.request_quit();
        local handled = ui.handle_key_down(k);
        if (k == MOUSE_LEFT) ::System.message("down handled " + handled);
    }
    function key_up(k) {
        local handled = ui.handle_key_up(k);
        if (k == MOUSE_LEFT) ::System.message("up handled " + handled);
    }
    """, frames=100000, extra="""
    class Box extends ::SimpleUIWidget {
        name = null;
        constructor(n, x, y, w, h) {
            base.constructor();
            name = n;
            set_frame_position(x, y);
            set_frame_size(w, h);
        }
        function on_key_down(k) {
            local p = mouse_to_local(mouse_index_from_key(k));
            ::System.message(name + " down at " + p[0] + "," + p[1]);
            if (name == "A") capture_mouse(0);
            if (name == "D") {
                remove_from_parent_widget();
                ::System.message("D removed itself");
            }
        }
        function on_key_up(k) {
            ::System.message(name + " up");
            if (name == "A") release_mouse(0);
        }
        function on_hovered(slot, on) { if (slot == 0) ::System.message(name + (on ? " hovered" : " left")); }
    }
    """)


def run_ui(t, actions):
    g = t.game(boot=f'system::window_title = "{TITLE}"\nsystem::windowed_resolution = "300 200"\n'
                    'system::maximum_fps = 60\nsystem::inactive_fps = 60\n', main=UI_APP)
    proc = g.start()
    try:
        if not wait_for(lambda: g.exists("save/game_log.txt") and "ready" in g.read_save("game_log.txt")):
            raise Failure("engine did not start")
        wid = subprocess.run(["xdotool", "search", "--sync", "--name", TITLE], capture_output=True, text=True,
                             check=True, timeout=20).stdout.split()[0]
        xdo("windowfocus", "--sync", wid)
        xdo("mousemove", "--window", wid, 290, 190)
        time.sleep(0.3)
        actions(wid)
        time.sleep(0.3)
        xdo("key", "F12")
        out, err = proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    check(proc.returncode == 0, f"rc {proc.returncode}\n{err}")
    return [l for l in without_video_lines(g.read_save("game_log.txt").splitlines())
            if not l.startswith(("Sound ", "..", "Bass "))]


def xdo(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True, timeout=20)


def after(lines, first, *rest):
    """The lines appear in this order (others may come between)."""
    i = lines.index(first) if first in lines else -1
    check(i >= 0, f"missing {first!r} in {lines}")
    for line in rest:
        check(line in lines[i + 1:], f"missing {line!r} after {first!r} in {lines}")
        i = lines.index(line, i + 1)


@case
def ui_routes_presses_hover_and_capture(t):
    def actions(wid):
        def at(x, y):
            xdo("mousemove", "--window", wid, x, y)
            time.sleep(0.25)
        # Through the void veil to A; capture keeps the release on A off the widget.
        at(20, 20)
        xdo("mousedown", 1)
        time.sleep(0.2)
        at(280, 180)
        xdo("mouseup", 1)
        time.sleep(0.2)
        # B, then C in front of B's right half.
        at(160, 20)
        xdo("click", 1)
        time.sleep(0.2)
        at(210, 20)
        xdo("click", 1)
        time.sleep(0.2)
        # The disabled panel takes the press itself, not its child.
        at(50, 120)
        xdo("click", 1)
        time.sleep(0.2)
        # Nothing there: not handled.
        at(280, 180)
        xdo("click", 1)
        time.sleep(0.2)
        # D removes itself inside its own callback; pressing there again finds nothing.
        at(160, 110)
        xdo("click", 1)
        time.sleep(0.3)
        xdo("click", 1)
        time.sleep(0.2)

    lines = run_ui(t, actions)
    check("keyboard handled: false" in lines, lines)
    check("error: SimpleUI::add_widget_to_layer(): Layer 'nowhere' not found." in lines, lines)
    after(lines, "A hovered", "A down at 10,10", "down handled true", "A left", "A up", "up handled true")
    after(lines, "B hovered", "B down at 10,10", "B up", "B left", "C hovered", "C down at 10,10", "C up")
    check(not any(l.startswith("veil") for l in lines), "the void veil was hit")
    after(lines, "C left", "panel hovered", "panel down at 40,20", "panel up")
    check(not any(l.startswith("inner") for l in lines), "a disabled panel's child was hit")
    after(lines, "panel left", "down handled false")
    # D's release and the second press find nothing where D was.
    after(lines, "D hovered", "D down at 10,10", "D removed itself", "up handled false", "down handled false")
    check("D up" not in lines, lines)


@case
def ui_draws_sprites_nine_slices_and_labels(t):
    screen = Screen(400, 300)
    try:
        main = app("""
            ui = null; keep = null;
            function init() {
                ::System.set_clear_screen(true);
                ::System.set_clear_color([0.0, 0.0, 0.0, 1.0]);
                keep = [];
                ui = ::SimpleUI();
                local layer = ::SimpleUILayer();
                layer.set_name("main");
                ui.add_layer(layer);
                layer.init_screen_canvas();
                keep.append(layer);
                // A 20 × 20 framed picture (red border of 4, green middle) stretched to 100 × 40:
                // the border keeps its width, the middle fills the rest.
                local frame = ::SimpleUISprite();
                frame.set_sprite("framed");
                frame.set_sprite_mode_scale_to_fill();
                frame.set_frame_position(10, 10);
                frame.set_frame_size(100, 40);
                ui.add_widget_to_layer("main", frame);
                // Centred, never scaled up: a 20 × 20 blue sprite in a 60 × 60 frame at (10, 80).
                local centred = ::SimpleUISprite();
                centred.set_sprite("blue");
                centred.set_frame_position(10, 80);
                centred.set_frame_size(60, 60);
                ui.add_widget_to_layer("main", centred);
                // A parent at half alpha: its child sprite draws at half.
                local parent = ::SimpleUIWidget();
                parent.set_frame_position(100, 80);
                parent.set_frame_size(60, 60);
                parent.set_color([1.0, 1.0, 1.0, 0.5]);
                local child = ::SimpleUISprite();
                child.set_sprite("white");
                child.set_sprite_mode_scale_to_fill();
                child.set_frame_size(60, 60);
                parent.add_child_widget(child);
                ui.add_widget_to_layer("main", parent);
                // A label twice as wide as its frame is drawn at half size: "AAAA" is 48 wide.
                local label = ::SimpleUILabel();
                label.set_text("AAAA");
                label.set_frame_position(200, 80);
                label.set_frame_size(24, 40);
                label.set_alignment(0x00);
                ui.add_widget_to_layer("main", label);
                local hidden = ::SimpleUISprite();
                hidden.set_sprite("white");
                hidden.set_frame_position(200, 10);
                hidden.set_frame_size(40, 40);
                hidden.set_hidden(true);
                ui.add_widget_to_layer("main", hidden);
            }
            function update(dt) {
                frames++;
                ui.update(dt);
                if (frames == 5) ::System.message("picture ready");
                if (frames % 15 == 0 && ::File().open("seen.txt", "r", "save")) ::System.request_quit();
                if (frames >= 600) ::System.request_quit();
            }
            function render() { ui.render(); }
            """)
        framed = bytearray()
        for y in range(20):
            for x in range(20):
                edge = x < 4 or y < 4 or x >= 16 or y >= 16
                framed += bytes((255, 0, 0, 255) if edge else (0, 255, 0, 255))
        import struct
        import zlib

        def picture(w, h, data):
            raw = b"".join(b"\x00" + bytes(data[y * w * 4:(y + 1) * w * 4]) for y in range(h))

            def chunk(kind, body):
                return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
            return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
        g = t.game(boot="""
            system::windowed_resolution = "300 200"
            system::window_title = "ui-draw"
            system::maximum_fps = 60
            """, constants="""
            g_texture_defs.framed <- { file = "pictures/framed.png", mipmaps = false, filtering = "nearest" };
            g_sprite_defs.framed <- { texture = "framed", border = [4, 4, 4, 4] };
            g_texture_defs.blue <- { file = "pictures/blue.png", mipmaps = false };
            g_sprite_defs.blue <- { texture = "blue", pivot = "center" };
            g_texture_defs.white <- { file = "pictures/white.png", mipmaps = false };
            g_sprite_defs.white <- { texture = "white" };
            g_font_defs.system <- { file = "fonts/blocks.fnt" };
            """, files={
                "data/pictures/framed.png": picture(20, 20, framed),
                "data/pictures/blue.png": png(20, 20, (0, 0, 255, 255)),
                "data/pictures/white.png": png(20, 20, (255, 255, 255, 255)),
                "data/fonts/blocks.fnt": """info face="Blocks" size=10
common lineHeight=14 base=10 scaleW=16 scaleH=16 pages=1
page id=0 file="blocks.png"
chars count=2
char id=32 x=0 y=0 width=0 height=0 xoffset=0 yoffset=0 xadvance=6 page=0 chnl=15
char id=65 x=0 y=0 width=10 height=10 xoffset=0 yoffset=2 xadvance=12 page=0 chnl=15
kernings count=0
""",
                "data/fonts/blocks.png": png(16, 16, (255, 255, 255, 255)),
            }, main=main)
        proc = g.start(env={"DISPLAY": screen.display})
        try:
            check(wait_for(lambda: g.exists("save/game_log.txt") and "picture ready" in g.read_save("game_log.txt")),
                  "the game never said its picture was ready")
            wx, wy, _, _ = screen.window_rect("ui-draw")
            probes = [
                (11, 30, (255, 0, 0), "left border column keeps its width"),
                (16, 30, (0, 255, 0), "middle stretched"),
                (100, 30, (0, 255, 0), "middle reaches the right border"),
                (108, 30, (255, 0, 0), "right border column"),
                (60, 11, (255, 0, 0), "top border row"),
                (60, 48, (255, 0, 0), "bottom border row"),
                (40, 110, (0, 0, 255), "centred sprite"),
                (25, 110, (0, 0, 0), "not scaled up"),
                (130, 110, (127, 127, 127), "alpha multiplies down the tree"),
                (202, 82, (255, 255, 255), "label glyph at half size"),
                (205, 82, (0, 0, 0), "gap between half-size glyphs"),
                (202, 88, (0, 0, 0), "half-size glyph ends"),
                (220, 30, (0, 0, 0), "hidden widget"),
            ]
            bad = [f"{what}: {x},{y} is {screen.pixel(wx + x, wy + y)}" for x, y, c, what in probes
                   if not near(screen.pixel(wx + x, wy + y), c, 4)]
            check(not bad, "\n".join(bad))
        finally:
            g.write("save/seen.txt", "1")
        r = g.finish(proc)
        r.expect_rc(0)
    finally:
        screen.close()


@case
def ui_demo_title_menu(t):
    """The demo's title menu with a real mouse: a screen's button opens it and the same spot is
    then that screen's, Escape comes back, the music button stops the music and says so, a
    press on Quit released elsewhere does nothing, a click on Quit ends the game."""
    g = t.game()
    copy_demo(t, g)
    proc = g.start()
    try:
        if not wait_for(lambda: g.exists("save/game_log.txt") and "Screen: title" in g.read_save("game_log.txt")):
            raise Failure("demo did not start")
        wid = subprocess.run(["xdotool", "search", "--sync", "--name", "Quillmoth Demo"], capture_output=True,
                             text=True, check=True, timeout=20).stdout.split()[0]
        xdo("windowfocus", "--sync", wid)
        # The panel is 300 x 500 at x 60, centred vertically in the 800 x 600 window; its
        # buttons are centred at x 210, from y 130 (the moth game) 48 apart; Music and Quit
        # share the last row at y 466, centred at x 153 and 267.
        def click(x, y):
            xdo("mousemove", "--window", wid, x, y)
            time.sleep(0.25)
            xdo("click", 1)
            time.sleep(0.3)
        click(210, 130)
        # On the game screen: the same spot is now a click on the meadow.
        click(210, 130)
        xdo("key", "Escape")
        time.sleep(0.3)
        click(153, 466)
        xdo("mousemove", "--window", wid, 267, 466)
        time.sleep(0.25)
        xdo("mousedown", 1)
        time.sleep(0.2)
        xdo("mousemove", "--window", wid, 600, 500)
        time.sleep(0.25)
        xdo("mouseup", 1)
        time.sleep(0.3)
        check(proc.poll() is None, "a release away from Quit ended the game")
        click(267, 466)
        try:
            out, err = proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("Quit did not end the game:\n" + g.read_save("game_log.txt"))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    check(proc.returncode == 0, f"rc {proc.returncode}\n{err}")
    log = [l for l in without_video_lines(g.read_save("game_log.txt").splitlines())]
    after(log, "Screen: title", "Screen: game", "Click at 210,130", "Screen: title", "Menu: music", "Music stopped",
          "Menu: quit")
    check(sum(l == "Menu: quit" for l in log) == 1 and sum(l.startswith("Click at") for l in log) == 1, log)
    check([l for l in log if l.startswith(("error", "warning"))] == [], log)
