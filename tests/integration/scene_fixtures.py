"""Fixtures of the 2D scene's screen tests: solid and strip pictures with their texture and
sprite definitions, a game that shows a scene in a 200 × 200 window, looking at its pixels,
and a font of solid blocks."""
from harness import app, check
from screen import near, png, wait_for


SOLID = {name: png(20, 20, rgba) for name, rgba in {
    "red": (255, 0, 0, 255), "green": (0, 255, 0, 255), "blue": (0, 0, 255, 255), "white": (255, 255, 255, 255)}.items()}


def strip(width, height, colours):
    """A picture of side-by-side solid frames, each width × height."""
    import struct
    import zlib
    row = b"".join(bytes(c) * width for c in colours)
    raw = b"".join(b"\x00" + row for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width * len(colours), height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


DEFS = """
    foreach (name in ["red", "green", "blue", "white"]) {
        g_texture_defs[name] <- { file = "pictures/" + name + ".png", mipmaps = false };
        g_sprite_defs[name] <- { texture = name };
        g_sprite_defs[name + "_c"] <- { texture = name, pivot = "center" };
    }
    g_texture_defs.strip <- { file = "pictures/strip.png", mipmaps = false, frame_size = [20, 20] };
    g_sprite_defs.blink <- { texture = "strip", frames = [[0, 0.03], [1, 100.0]] };
    """
FILES = {f"data/pictures/{n}.png": data for n, data in SOLID.items()}
FILES["data/pictures/strip.png"] = strip(20, 20, [(255, 255, 0, 255), (0, 255, 255, 255)])


def scene_game(t, body, title, extra_update="", slots="", draw="scene.render_2d();"):
    """A 200 × 200 window showing a scene with a 1:1 view; `body` fills it in init."""
    main = app(f"""
        scene = null; view = null; objects = null; log = null;
        {slots}
        function put(sprite, x, y, layer = 0) {{
            local o = ::SceneObject();
            o.set_scene(scene);
            o.set_layer(layer);
            o.set_sprite(sprite);
            o.set_position(x, y);
            objects.append(o);
            return o;
        }}
        function init() {{
            ::System.set_clear_screen(true);
            ::System.set_clear_color([0.0, 0.0, 0.0, 1.0]);
            objects = [];
            scene = ::Scene();
            view = ::View2d();
            view.set_viewport_size(200, 200);
            view.set_canvas_size(200, 200);
            scene.set_view(view);
            {body}
        }}
        function update(dt) {{
            frames++;
            scene.update(0.01);
            {extra_update}
            if (frames == 8) ::System.message("picture ready");
            if (frames % 15 == 0 && ::File().open("seen.txt", "r", "save")) ::System.request_quit();
            if (frames >= 600) ::System.request_quit();
        }}
        function render() {{ {draw} }}
        """)
    return t.game(boot=f"""
        system::windowed_resolution = "200 200"
        system::window_title = "{title}"
        system::maximum_fps = 60
        """, constants=DEFS, files=FILES, main=main)


def look(t, g, screen, title, probes, extra=None):
    """Waits for the picture and checks each (x, y, colour, what) probe in window coordinates;
    `extra(window_x, window_y)` may look further before the game is let go."""
    proc = g.start(env={"DISPLAY": screen.display})
    try:
        check(wait_for(lambda: g.exists("save/game_log.txt") and "picture ready" in g.read_save("game_log.txt")),
              "the game never said its picture was ready: " + (g.read_save("game_log.txt") if g.exists("save/game_log.txt") else ""))
        wx, wy, _, _ = screen.window_rect(title)
        bad = []
        for x, y, colour, what in probes:
            got = screen.pixel(wx + x, wy + y)
            if not near(got, colour, 4):
                bad.append(f"{what}: pixel {x},{y} is {got}, expected {colour}")
        check(not bad, "\n".join(bad))
        if extra:
            extra(wx, wy)
    finally:
        g.write("save/seen.txt", "1")
    r = g.finish(proc)
    r.expect_rc(0)
    return r


# A font whose glyphs are solid blocks: 'A' is 10 × 10 pixels of a white page, advancing 12.
BLOCK_FONT = """info face="Blocks" size=10
common lineHeight=14 base=10 scaleW=16 scaleH=16 pages=1
page id=0 file="blocks.png"
chars count=2
char id=32 x=0 y=0 width=0 height=0 xoffset=0 yoffset=0 xadvance=6 page=0 chnl=15
char id=65 x=0 y=0 width=10 height=10 xoffset=0 yoffset=2 xadvance=12 page=0 chnl=15
kernings count=0
"""
