"""Particle emitters and curves through the real engine: particles on screen where their
definitions put them, an auto-destroying emitter that lets its particles die first, and
definitions or calls that are refused with their messages."""
from harness import app, case, check, without_video_lines
from scene_fixtures import DEFS, FILES, look
from screen import Screen

EMITTERS = DEFS + """
    // 40 red squares at once at the object's position, living half a second.
    g_emitter_defs.burst <- { pulse_count = 1, pulse_particle_count = 40,
        particle = { sprite = "red_c", duration = 0.5, alpha = 1 } };
    // One green square falling from where it was emitted.
    g_emitter_defs.falling <- { pulse_count = 1,
        particle = { sprite = "green_c", duration = 10, alpha = 1, gravity = 20000 } };
    // A white sprite tinted blue by its colour run.
    g_emitter_defs.tinted <- { pulse_count = 1,
        particle = { sprite = "white_c", duration = 10, alpha = 1, color_run = [[0, 0, 255], [0, 0, 255]] } };
    // No "alpha": the particles are there but invisible.
    g_emitter_defs.ghost <- { pulse_count = 1, particle = { sprite = "white_c", duration = 10 } };
    """


@case
def particles_show_where_emitted_and_auto_destroy_waits_for_the_last(t):
    screen = Screen(400, 300)
    try:
        main = app("""
            scene = null; view = null; objects = null; burst = null; phase = 0; steps = 0;
            function emitter(name, x, y) {
                local o = ::SceneObject();
                o.set_scene(scene);
                o.set_position(x, y);
                o.set_emitter(name);
                objects.append(o);
                return o;
            }
            function init() {
                ::System.set_clear_screen(true);
                ::System.set_clear_color([0.0, 0.0, 0.0, 1.0]);
                objects = [];
                scene = ::Scene();
                view = ::View2d();
                view.set_viewport_size(200, 200);
                view.set_canvas_size(200, 200);
                scene.set_view(view);
                burst = emitter("burst", 100, 100);
                burst.set_auto_destroy(true);
                emitter("falling", 40, 20);
                emitter("tinted", 160, 160);
                emitter("ghost", 160, 40);
            }
            function update(dt) {
                frames++;
                if (phase == 0) {
                    scene.update(0.01);
                    if (frames == 8) {
                        phase = 1;
                        ::System.message("picture ready");
                    }
                } else if (phase == 1) {
                    // The picture holds until the test has looked.
                    if (frames % 10 == 0 && ::File().open("seen.txt", "r", "save")) {
                        phase = 2;
                        ::System.message("burst enabled while its particles show: " + burst.is_enabled());
                    }
                } else {
                    scene.update(0.05);
                    steps++;
                    if (!burst.is_enabled()) {
                        ::System.message("burst disabled after " + steps + " more updates");
                        ::System.request_quit();
                    } else if (steps > 100) {
                        ::System.message("burst never disabled");
                        ::System.request_quit();
                    }
                }
                if (frames >= 1500) ::System.request_quit();
            }
            function render() { scene.render_2d(); }
            """)
        title = "particles on screen"
        g = t.game(boot=f"""
            system::windowed_resolution = "200 200"
            system::window_title = "{title}"
            system::maximum_fps = 60
            """, constants=EMITTERS, files=FILES, main=main)
        # 8 updates of 0.01 s: the falling square has fallen g·dt²·8·9/2 = 72 units.
        r = look(t, g, screen, title, [
            (100, 100, (255, 0, 0), "the burst at its object"),
            (40, 92, (0, 255, 0), "the falling square where gravity took it"),
            (40, 20, (0, 0, 0), "nothing left where the falling square started"),
            (160, 160, (0, 0, 255), "the white particle tinted by its colour run"),
            (160, 40, (0, 0, 0), "a particle without alpha draws nothing"),
            (20, 180, (0, 0, 0), "background"),
        ])
    finally:
        screen.close()
    lines = without_video_lines(r.log_lines())
    check("burst enabled while its particles show: true" in lines, "\n".join(lines))
    # 0.08 s of life spent, 0.5 s in all: the ninth update of 0.05 s ends it.
    check("burst disabled after 9 more updates" in lines, "\n".join(lines))
    # (The polling for seen.txt logs its own misses; nothing else may complain.)
    check(not [l for l in lines if (l.startswith("error") or l.startswith("warning")) and "seen.txt" not in l],
          "\n".join(lines))


@case
def emitters_and_curves_refuse_bad_names_definitions_and_arguments(t):
    g = t.game(boot="", constants=DEFS + """
        g_emitter_defs.good <- { particle = { sprite = "red", duration = 1, alpha = 1 } };
        g_emitter_defs.bad_run <- { particle = { sprite = "red", alpha_run = [1, 2, 3] } };
        g_emitter_defs.bad_area <- { area = { type = "ring" }, particle = { sprite = "red" } };
        g_emitter_defs.no_sprite <- { particle = { sprite = "nothing" } };
        g_curve_defs.fine <- { keys = [0, 1, 2], data = [10, 20, 30, 1, 2, 3], time_scale = 2 };
        g_curve_defs.uneven <- { keys = [0, 1, 2], data = [1, 2, 3, 4] };
        g_curve_defs.unsorted <- { keys = [0, 2, 1], data = [1, 2, 3] };
        g_curve_defs.keyless <- { data = [1] };
        """, files=FILES, main=app("""
        o = null; scene = null;
        function init() {
            scene = ::Scene();
            o = ::SceneObject();
            o.set_scene(scene);
            o.set_emitter("good");
            foreach (name in ["nothing", "bad_run", "bad_area", "no_sprite", "good"]) o.set_emitter(name);
            local tries = [
                function() { o.set_emitter(5); },
                function() { o.set_emitter(); },
                function() { ::SceneObject.set_emitter.call({}, "good"); },
            ];
            foreach (f in tries) {
                try { f(); ::System.message("accepted"); } catch (e) { ::System.message("refused: " + e); }
            }
            foreach (name in ["fine", "uneven", "unsorted", "keyless"]) ::System.cache_resource("curve", name);
        }
        function update(dt) {
            scene.update(0.1);
            o.stop();
            __quit_check();
        }
        """, frames=10))
    r = g.run()
    r.expect_rc(0)
    lines = without_video_lines(r.log_lines())
    text = "\n".join(lines)
    for expected in [
        "error: Can't load emitter 'nothing', def not found.",
        "error: Emitter bad_run: Only alpha_run=[start,end] supported for now.",
        "error: Unable to load emitter 'bad_run'.",
        "error: Invalid 2D emitter area type 'ring'.",
        "error: Unable to load emitter 'bad_area'.",
        "error: Can't load sprite 'nothing', def not found.",
        "error: Unable to load emitter 'no_sprite'.",
        "refused: Expecting string.",
        "refused: Expecting SceneObject",
        "error: Curve 'uneven': Invalid number of data values.",
        "error: Unable to load curve 'uneven'.",
        "error: Curve 'unsorted': keys are not sorted.",
        "error: Curve 'keyless': Invalid keys.",
        "error: Unable to load curve 'keyless'.",
    ]:
        check(expected in lines, f"missing {expected!r} in:\n{text}")
    check(lines.count("refused: Expecting string.") == 2, text)
    check("accepted" not in lines, text)
    check("error: Unable to load curve 'unsorted'." not in lines, "an unsorted curve still loads:\n" + text)
    check("error: Unable to load curve 'fine'." not in lines and "Curve 'fine'" not in text, text)
