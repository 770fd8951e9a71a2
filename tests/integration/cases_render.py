"""The window and what it shows: the clear colour read back from a virtual screen, window
placement from the video settings, and textures whose pictures are missing or broken."""
from harness import app, case, check
from screen import Screen, near, png, wait_for


# Renders until the test writes save/seen.txt (checked twice a second), at most `limit` frames.
def hold_app(init_body, limit=400):
    return app(f"""
        function init() {{
            {init_body}
        }}
        function update(dt) {{
            frames++;
            if (frames == 5) ::System.message("picture ready");
            if (frames % 15 == 0 && ::File().open("seen.txt", "r", "save")) ::System.request_quit();
            if (frames >= {limit}) ::System.request_quit();
        }}
        """)


@case
def clear_colour_on_screen_and_window_placement(t):
    screen = Screen(640, 480)
    try:
        g = t.game(boot="""
            system::windowed_resolution = "200 100"
            system::window_title = "clear-test"
            system::maximum_fps = 30
            """, main=hold_app("""
            ::System.set_clear_screen(true);
            ::System.set_clear_color([1.0, 0.5, 0.0, 1.0]);
            local size = [0, 0];
            ::System.get_screen_size(size);
            ::System.message("screen ", size[0], "x", size[1]);
            """))
        proc = g.start(env={"DISPLAY": screen.display})
        try:
            check(wait_for(lambda: g.exists("save/game_log.txt") and "picture ready" in g.read_save("game_log.txt")),
                  "the game never said its picture was ready")
            x, y, w, h = screen.window_rect("clear-test")
            # The client area is the requested size, centred in the screen.
            check((w, h) == (200, 100), f"window size {w}x{h}")
            check((x, y) == ((640 - 200) // 2, (480 - 100) // 2), f"window at {x},{y}")
            for px, py in [(x + 10, y + 10), (x + 100, y + 50), (x + 190, y + 90)]:
                colour = screen.pixel(px, py)
                check(near(colour, (255, 128, 0), 2), f"pixel {px},{py} is {colour}")
            check(near(screen.pixel(5, 5), (0, 0, 0)), "the screen outside the window is untouched")
        finally:
            g.write("save/seen.txt", "1")
        r = g.finish(proc)
        r.expect_rc(0)
        lines = r.log_lines()
        for expected in ["screen 200x100", "Real screen resolution: 200x100.", "Pixel format:", "Display mode 0: ",
                         "Desktop display mode 640x480."]:
            check(any(l.startswith(expected) for l in lines), f"missing {expected!r} in {lines}")
        # A virtual display may ignore the swap interval; then the warning tells the state.
        vsync = [l for l in lines if "sync" in l]
        check(vsync in (["Vsync enabled."], ["warning: Enabling vsync had no effect, vsync stays disabled."]),
              f"vsync lines {vsync}")
    finally:
        screen.close()


@case
def textures_missing_or_broken_give_messages_and_the_game_goes_on(t):
    good = png(3, 5, (10, 20, 30, 255))
    g = t.game(boot="", constants="""
        g_texture_defs.good <- { file = "pictures/good.png" };
        g_texture_defs.gone <- { file = "pictures/gone.png" };
        g_texture_defs.cut <- { file = "pictures/cut.png" };
        g_texture_defs.text <- { file = "pictures/text.jpg" };
        g_texture_defs.shouting <- { file = "pictures/good.PNG" };
        """, files={"data/pictures/good.png": good, "data/pictures/cut.png": good[:len(good) // 2],
                    "data/pictures/text.jpg": b"not a picture at all"},
        main=app("""
        function init() {
            foreach (name in ["good", "gone", "cut", "text", "shouting"]) ::System.cache_resource("texture", name);
            ::System.message("still running");
        }
        function update(dt) { __quit_check(); }
        """))
    r = g.run()
    r.expect_rc(0)
    lines = r.log_lines()
    for expected in ["error: Error reading PNG file.", "error: Error reading JPEG file.",
                     "error: Can't determine image format from file 'pictures/good.PNG'.",
                     "still running"]:
        check(expected in lines, f"missing {expected!r} in {lines}")
    for name in ["gone", "cut", "text", "shouting"]:
        check(f"error: Unable to load texture '{name}'." in lines, f"no failure line for {name}: {lines}")
        check(f"error: Can't load texture '{name}'." in lines, f"no cache line for {name}: {lines}")
    check(not any("'good'" in l for l in lines), f"the good picture failed: {lines}")
    check(any("gone.png" in l for l in lines), f"the missing file is not named: {lines}")


@case
def video_settings_change_at_run_time(t):
    # The older "WxH" form still works at start-up; a change through change_video_mode and one
    # picked up by the frame loop both re-place the window and call screen_resolution_changed.
    g = t.game(boot="""
        system::windowed_resolution = "320x200"
        """, main=app("""
        function size() {
            local s = [0, 0];
            ::System.get_screen_size(s);
            return s[0] + "x" + s[1];
        }
        function init() {
            ::System.message("start ", size());
            ::System.set_cvar("system::windowed_resolution", "300 150");
            ::System.change_video_mode();
            ::System.message("after change ", size());
            ::System.change_video_mode();
        }
        function screen_resolution_changed() { ::System.message("changed ", size()); }
        function update(dt) {
            if (frames == 1) ::System.set_cvar("system::video_mode", "256 128 0");
            __quit_check();
        }
        """, frames=6))
    r = g.run()
    r.expect_rc(0)
    lines = [l for l in r.log_lines() if l.split(" ")[0] in ("start", "changed", "after")]
    check(lines == ["start 320x200", "changed 300x150", "after change 300x150", "changed 256x128"], lines)


@case
def desktop_window_and_fullscreen_cover_the_screen(t):
    # Mode 2 covers the desktop without a frame; mode 1 picks the smallest display mode that
    # holds the request (the virtual screen offers its own size) and covers the screen too.
    screen = Screen(640, 480)
    try:
        for boot, expected in [('system::window_mode = 2', []),
                               ('system::video_mode = "320 240 1"',
                                ["Seting fullsceen display mode 640x480 (requested 320x240)..."])]:
            g = t.game(boot=f"""
                {boot}
                system::window_title = "cover-test"
                system::maximum_fps = 30
                """, main=hold_app("""
                ::System.set_clear_screen(true);
                ::System.set_clear_color(0.0, 1.0, 0.0, 1.0);
                local size = [0, 0];
                ::System.get_screen_size(size);
                ::System.message("screen ", size[0], "x", size[1]);
                """))
            proc = g.start(env={"DISPLAY": screen.display})
            try:
                check(wait_for(lambda: g.exists("save/game_log.txt") and "picture ready" in g.read_save("game_log.txt")),
                      "the game never said its picture was ready")
                check(screen.window_rect("cover-test") == (0, 0, 640, 480),
                      f"{boot}: window at {screen.window_rect('cover-test')}")
                for px, py in [(2, 2), (320, 240), (637, 477)]:
                    check(near(screen.pixel(px, py), (0, 255, 0)), f"{boot}: pixel {px},{py} is {screen.pixel(px, py)}")
            finally:
                g.write("save/seen.txt", "1")
            r = g.finish(proc)
            r.expect_rc(0)
            lines = r.log_lines()
            for e in expected + ["screen 640x480", "Real screen resolution: 640x480."]:
                check(e in lines, f"{boot}: missing {e!r} in {lines}")
    finally:
        screen.close()
