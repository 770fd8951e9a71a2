"""The 2D scene through the real engine: what it draws (read back from a virtual screen), its
callbacks, and scripts that misuse it."""
from harness import app, case, check, without_video_lines
from scene_fixtures import BLOCK_FONT, DEFS, FILES, look, scene_game
from screen import Screen, png

@case
def scene_draws_layers_parents_colours_and_views(t):
    screen = Screen(400, 300)
    try:
        g = scene_game(t, """
            // Layers: red on layer 1 is drawn over green on layer 0 although added first.
            put("red", 10, 10, 1);
            put("green", 20, 10, 0);
            // Within a layer the later object is on top.
            put("blue", 50, 10);
            put("red", 60, 10);
            // A child 30 units along its parent's x axis; the parent turned a quarter lands it
            // 30 units below the parent.
            local parent = put("white_c", 100, 100);
            parent.set_rotation(0.25);
            parent.set_color([1.0, 1.0, 1.0, 0.0]);
            local child = put("green_c", 30, 0);
            child.set_parent(parent);
            // Half alpha over black: premultiplied red at half.
            local half = put("white", 10, 50);
            half.set_color([1.0, 0.0, 0.0, 0.5]);
            // Occlusion 0 adds its colour to what is behind: red + green = yellow.
            put("green", 10, 150);
            local add = put("red", 20, 150, 1);
            add.set_occlusion(0.0);
            // Alpha 0 draws nothing, whatever the occlusion.
            local hidden = put("white", 160, 10, 2);
            hidden.set_color([1.0, 1.0, 1.0, 0.0]);
            // Local scale stretches the drawing only: 20 × 20 becomes 40 × 10.
            local wide = put("blue", 140, 150);
            wide.set_local_scale([2.0, 0.5]);
            // A line along y from (60.5, 140) to (60.5, 190), 1 unit wide: it covers the pixel column 60.
            local line = ::SceneObject();
            line.set_scene(scene);
            line.set_position(60.5, 140);
            line.set_line([60.5, 190]);
            line.set_color([0.0, 1.0, 1.0, 1.0]);
            objects.append(line);
            // Animated sprite: frame 0 (yellow) lasts 0.03 s, then frame 1 (cyan).
            local anim = put("blink", 100, 10);
            anim.play();
            """, "scene-a")
        r = look(t, g, screen, "scene-a", [
            (25, 20, (255, 0, 0), "higher layer on top"),
            (35, 20, (0, 255, 0), "lower layer where uncovered"),
            (55, 20, (0, 0, 255), "first in layer where uncovered"),
            (65, 20, (255, 0, 0), "later in layer on top"),
            (100, 130, (0, 255, 0), "child placed through the turned parent"),
            (130, 100, (0, 0, 0), "nothing where an unturned child would be"),
            (100, 100, (0, 0, 0), "a parent with alpha 0 draws nothing"),
            (20, 60, (127, 0, 0), "half alpha premultiplied"),
            (25, 160, (255, 255, 0), "occlusion 0 adds"),
            (15, 160, (0, 255, 0), "under the additive object's left edge"),
            (170, 20, (0, 0, 0), "alpha 0 hides the object"),
            (175, 152, (0, 0, 255), "local scale widens"),
            (175, 163, (0, 0, 0), "local scale flattens"),
            (60, 165, (0, 255, 255), "line drawn"),
            (63, 165, (0, 0, 0), "line is one unit wide"),
            (110, 20, (0, 255, 255), "animation on its second frame"),
        ])
        check("picture ready" in r.log_lines(), r.log)
    finally:
        screen.close()


@case
def views_map_camera_zoom_and_viewport(t):
    screen = Screen(400, 300)
    try:
        g = scene_game(t, """
            // A second view in the right half: canvas 100 × 100 around camera (50, 50) at zoom 2
            // shows canvas 25..75 over 100 screen pixels.
            local right = ::View2d();
            right.set_viewport_position(100, 0);
            right.set_viewport_size(100, 100);
            right.set_canvas_size(100, 100);
            right.set_camera_position(50, 50);
            right.set_camera_zoom(2, 2);
            scene2 = ::Scene();
            scene2.set_view(right);
            local o = ::SceneObject();
            o.set_scene(scene2);
            o.set_sprite("red");
            o.set_scale(0.5, 0.5);
            o.set_position(60, 60);
            objects.append(o);
            local p = right.canvas_to_screen([60, 60]);
            ::System.message("canvas 60,60 on screen " + p[0] + "," + p[1]);
            local q = right.screen_to_canvas(p);
            ::System.message("and back " + q[0] + "," + q[1]);
            put("green", 0, 0);
            // Tiles of 10 × 10 repeated along x over the whole canvas width, one row.
            local tiles = put("blue", 7, 150);
            tiles.set_scale(0.5, 0.5);
            tiles.set_repeating(true, false);
            """, "scene-v", slots="scene2 = null;", draw="scene.render_2d(); scene2.render_2d();")
        r = look(t, g, screen, "scene-v", [
            (10, 10, (0, 255, 0), "the first scene's view"),
            (180, 80, (255, 0, 0), "zoomed object where the camera puts it"),
            (165, 65, (0, 0, 0), "nothing before the object's corner"),
            (195, 95, (0, 0, 0), "nothing past the object's far corner"),
            (1, 155, (0, 0, 255), "tiles reach the left edge"),
            (100, 155, (0, 0, 255), "tiles in the middle"),
            (198, 155, (0, 0, 255), "tiles reach the right edge"),
            (100, 165, (0, 0, 0), "one row only"),
        ])
        lines = r.log_lines()
        check("canvas 60,60 on screen 170,70" in lines, lines)
        check("and back 60,60" in lines, lines)
    finally:
        screen.close()


@case
def scene_callbacks_reach_script_objects_and_misuse_is_refused(t):
    g = t.game(boot="", constants=DEFS, files=FILES, main=app("""
        scene = null; things = null; step = 0;
        function init() {
            ::app <- this;
            things = {};
            scene = ::Scene();
            local mover = Thing("mover");
            mover.move_to([30, 40], 100.0);
            local spinner = Thing("spinner");
            ::System.message("rotate_to says " + spinner.rotate_to(-90.0, 900.0));
            local fader = Thing("fader");
            fader.fade_alpha_to(0.25, 0.0);
            local anim = Thing("anim");
            anim.set_sprite("blink");
            anim.play();
            // Two that collide: the first one's callback destroys itself and the other.
            local hit = Thing("hit");
            hit.add_collision_circle([0, 0], 5.0);
            hit.set_collision_bits(1, 2);
            // This one's callback drops the scene while the scene is updating.
            local quitter = Thing("quitter");
            quitter.move_to([0, 50], 100.0);
            local target = Thing("target");
            target.add_collision_circle([3, 0], 1.0);
            target.set_collision_bits(2, 0);
            // Misuse: each is refused with its message and changes nothing.
            local tries = [
                function() { ::SceneObject.set_position.call({}, 1, 2); },
                function() { mover.set_scene(::View2d()); },
                function() { mover.set_position("x", 2); },
                function() { mover.set_sprite(5); },
                function() { mover.set_layer("top"); },
                function() { scene.set_view(mover); },
                function() { scene.render(mover); },
                function() { mover.set_parent(scene); },
                function() { mover.set_color([1, 1, 1]); },
            ];
            foreach (f in tries) {
                try { f(); ::System.message("accepted"); } catch (e) { ::System.message("refused: " + e); }
            }
            ::System.message("mover still at " + mover.get_position()[0] + "," + mover.get_position()[1]);
        }
        function update(dt) {
            step++;
            if (scene) scene.update(0.02);
            if (step == 30) {
                // The scene goes while its objects live on; they keep working in no scene.
                scene = null;
                things.mover.set_position(1, 1);
                things.mover.set_layer(3);
                ::System.message("after the scene: layer " + things.mover.get_layer());
            }
            __quit_check();
        }
        """, frames=40, extra="""
        class Thing extends ::SceneObject {
            name = null;
            constructor(n) {
                base.constructor();
                name = n;
                ::app.things[n] <- this;
                set_scene(::app.scene);
            }
            function on_move_end() {
                ::System.message(name + " moved to " + get_position()[0] + "," + get_position()[1]);
                if (name == "quitter") {
                    ::app.scene = null;
                    ::System.message("scene dropped in a callback");
                }
            }
            function on_rotate_end() { ::System.message(name + " turned to " + get_angle()); }
            function on_fade_alpha_end() { ::System.message(name + " faded to " + get_color()[3]); }
            function on_animation_end() { ::System.message(name + " animation ended"); }
            function on_collision(other) {
                ::System.message(name + " hit " + other.name);
                delete ::app.things[name];
                delete ::app.things[other.name];
            }
        }
        """))
    r = g.run()
    r.expect_rc(0)
    lines = without_video_lines(r.log_lines())
    refused = [l for l in lines if l.startswith("refused: ") or l == "accepted"]
    check(refused == ["refused: Expecting SceneObject", "refused: Expecting Scene", "refused: Expecting numeric.",
                      "refused: Expecting resource name or null.", "refused: Expecting integer.",
                      "refused: Expecting View2d", "refused: Expecting Camera",
                      "refused: Expecting SceneObject or null.", "refused: Vector array doesn't have right size."],
          refused)
    for expected in ["rotate_to says -90", "mover still at 0,0", "fader faded to 0.25", "spinner turned to 270",
                     "mover moved to 30,40", "hit hit target", "after the scene: layer 3"]:
        check(expected in lines, f"missing {expected!r} in {lines}")
    check(lines.count("hit hit target") == 1 and not any(l.startswith("target hit") for l in lines), lines)
    # The animation is on its second frame for 100 s: it has not ended.
    check(not any("animation ended" in l for l in lines), lines)


@case
def text_draws_glyphs_with_colour_codes_wrapping_and_alignment(t):
    screen = Screen(400, 300)
    try:
        files = dict(FILES)
        files["data/fonts/blocks.fnt"] = BLOCK_FONT
        files["data/fonts/blocks.png"] = png(16, 16, (255, 255, 255, 255))
        g = scene_game(t, """
            ::System.set_text_color(1, [255, 0, 0, 255]);
            ::System.set_text_color(2, [0, 0, 255, 255]);
            // "A", then red "A", then (wrapped at 30) blue "A" on the next line.
            local t1 = ::SceneObject();
            t1.set_scene(scene);
            t1.set_font("blocks");
            t1.set_text("A^1A ^2A");
            t1.set_text_width(30.0);
            t1.set_position(10, 10);
            objects.append(t1);
            local s = t1.get_text_size();
            ::System.message("text size " + s[0] + "x" + s[1]);
            // Right-aligned in 60, scaled 2 and half transparent green.
            local t2 = ::SceneObject();
            t2.set_scene(scene);
            t2.set_font("blocks");
            t2.set_text("A");
            t2.set_text_width(60.0);
            t2.set_text_align("r");
            t2.set_font_scale(2.0);
            t2.set_color([0.0, 1.0, 0.0, 0.5]);
            t2.set_position(100, 100);
            objects.append(t2);
            // A font made from DejaVu Sans by make_font: some of its pixels are lit.
            local t3 = ::SceneObject();
            t3.set_scene(scene);
            t3.set_font("dejavu");
            t3.set_text("Quillmoth");
            t3.set_position(10, 160);
            objects.append(t3);
            local d = t3.get_text_size();
            ::System.message("dejavu size " + d[0] + "x" + d[1]);
            """, "scene-t")
        g.write("data/scripts/constants.nut", g.read("data/scripts/constants.nut")
                + '\ng_font_defs.blocks <- { file = "fonts/blocks.fnt" };\ng_font_defs.dejavu <- { file = "fonts/dejavu.fnt" };\n')
        for name, data in files.items():
            g.write(name, data)
        import subprocess
        subprocess.run([t.make_font, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "24", g.path("data/fonts/dejavu.fnt")],
                       check=True, capture_output=True)
        r = look(t, g, screen, "scene-t", [
            (15, 17, (255, 255, 255), "the first glyph in colour 0"),
            (27, 17, (255, 0, 0), "the second glyph in colour 1"),
            (15, 31, (0, 0, 255), "the wrapped glyph in colour 2 on the next line"),
            (21, 17, (0, 0, 0), "the gap between glyphs"),
            # 60 − 24 (one glyph advancing 12, scaled 2) = 36 to the right; 20 × 20 block from y 104.
            (100 + 36 + 10, 114, (0, 127, 0), "right-aligned, scaled, half alpha"),
            (100 + 30, 114, (0, 0, 0), "nothing left of the aligned glyph"),
        ], extra=lambda wx, wy: check(
            sum(1 for x in range(10, 190, 2) for y in range(160, 190, 2) if sum(screen.pixel(wx + x, wy + y)) > 384) > 20,
            "the DejaVu text lit almost nothing"))
        lines = r.log_lines()
        check("text size 30x28" in lines, lines)
        # (The picture is held until the test writes seen.txt, which the script polls for.)
        check(not any(l.startswith(("error", "warning")) and "seen.txt" not in l for l in without_video_lines(lines)),
              lines)
        size = [l for l in lines if l.startswith("dejavu size ")]
        check(size and float(size[0].split()[2].split("x")[0]) > 80, size)
    finally:
        screen.close()
