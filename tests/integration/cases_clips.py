"""Clips through the real engine: drawing order and colours read back from a virtual screen,
command callbacks and the clip end reaching the script, and scripts that misuse clips."""
from harness import app, case, check, without_video_lines, complaints
from scene_fixtures import BLOCK_FONT, DEFS, look, scene_game
from screen import Screen, png

# Clip builders shared by the cases: `bars` has four objects driven by constant channels (fixed
# and float positions, z-orders, a sprite channel, colour and alpha) and a nested clip; `slide`
# moves one blue square from x 100 to 140 on a fixed-point channel.
CLIP_BUILDERS = """
    function fx(v) { return (v * 65536).tointeger(); }
    function build_bars() {
        local r = ::ClipResource();
        r.set_duration_in_milliseconds(1000);
        r.init_channels(13, 2, 1);
        r.set_fixed_channel_data(0, -1, [fx(10)]);
        r.set_fixed_channel_data(1, -1, [fx(10)]);
        r.set_int_channel_data(2, -1, [2]);
        r.set_float_channel_data(3, -1, [20.0]);
        r.set_float_channel_data(4, -1, [10.0]);
        r.set_int_channel_data(5, -1, [1]);
        r.set_int_channel_data(6, -1, [1]);
        r.set_float_channel_data(7, -1, [50.0]);
        r.set_float_channel_data(8, -1, [10.0]);
        r.set_float_channel_data(9, -1, [1.0]);
        r.set_float_channel_data(10, -1, [0.0]);
        r.set_float_channel_data(11, -1, [1.0]);
        r.set_float_channel_data(12, -1, [0.5]);
        ::System.message("sprites found: " + r.set_sprite_names(["red", "green", "white"]));
        r.set_instantiator(function(res) {
            local clip = ::Clip();
            clip.init(res);
            local a = ::ClipObject();
            a.set_sprite("red");
            clip.add_child(a);
            clip.add_controller(::ClipTransformChannelController(clip, a, 0, -1, -1));
            clip.add_controller(::ClipZOrderChannelController(clip, a, 2));
            local b = ::ClipObject();
            clip.add_child(b);
            clip.add_controller(::ClipTransformChannelController(clip, b, 3, -1, -1));
            clip.add_controller(::ClipZOrderChannelController(clip, b, 5));
            clip.add_controller(::ClipSpriteChannelController(clip, b, 6));
            local c = ::ClipObject();
            c.set_sprite("white");
            clip.add_child(c);
            clip.add_controller(::ClipTransformChannelController(clip, c, 7, -1, -1));
            clip.add_controller(::ClipColorChannelController(clip, c, 9, 12));
            local nested = ::Clip();
            nested.set_color([1.0, 0.5, 1.0, 1.0]);
            nested.set_position(0, 50);
            local leaf = ::ClipObject();
            leaf.set_sprite("white");
            leaf.set_position(10, 0);
            nested.add_child(leaf);
            clip.add_child(nested);
            return clip;
        });
        r.finish();
        g_clip_resource_defs.bars <- { _clip_resource = r };
    }
    function build_slide() {
        local r = ::ClipResource();
        r.set_duration_in_milliseconds(400);
        r.init_channels(2, 2, 2);
        r.set_fixed_channel_data(0, 0, [fx(100), fx(140)]);
        r.set_fixed_channel_data(1, 1, [0, 0]);
        r.set_instantiator(function(res) {
            local clip = ::Clip();
            clip.init(res);
            local d = ::ClipObject();
            d.set_sprite("blue");
            clip.add_child(d);
            local t = ::ClipTransformChannelController(clip, d, 0, -1, -1);
            ::System.message("slide position is fixed: " + t.has_fixed_position());
            clip.add_controller(t);
            return clip;
        });
        r.finish();
        g_clip_resource_defs.slide <- { _clip_resource = r };
    }
    """


@case
def clips_draw_in_z_order_with_multiplied_colours(t):
    screen = Screen(400, 300)
    try:
        g = scene_game(t, """
            build_bars();
            build_slide();
            local o = ::SceneObject();
            o.set_scene(scene);
            o.set_position(20, 30);
            o.set_color([1.0, 1.0, 0.5, 1.0]);
            ::System.message("play_clip: " + o.play_clip("bars", true));
            objects.append(o);
            local s = ::SceneObject();
            s.set_scene(scene);
            s.set_position(0, 120);
            ::System.message("play_clip_to: " + s.play_clip_to("slide", 0.5));
            objects.append(s);
            // A tree drawn without a scene: a rotated root with a child sprite.
            tree = ::ClipObject();
            tree.set_position(170, 20);
            tree.set_rotation(0.25);
            local leaf = ::ClipObject();
            leaf.set_sprite("green");
            leaf.set_position(0, 0);
            leaf.set_scale(0.5, 0.5);
            tree.add_child(leaf);
            // A text centred on its origin at (150, 170), in red.
            label = ::ClipTextObject();
            label.set_font("blocks");
            label.set_text("AA");
            label.set_color([1.0, 0.0, 0.0, 1.0]);
            label.set_position(150, 170);
            local size = label.get_text_size();
            ::System.message("label size " + size[0] + "x" + size[1]);
            """, "clip drawing", slots=CLIP_BUILDERS + "tree = null; label = null;",
            draw="scene.render_2d(); tree.render_to_view(view); label.render_to_view(view);")
        g.write("data/scripts/constants.nut", g.read("data/scripts/constants.nut")
                + '\ng_font_defs.blocks <- { file = "fonts/blocks.fnt" };\n')
        g.write("data/fonts/blocks.fnt", BLOCK_FONT)
        g.write("data/fonts/blocks.png", png(16, 16, (255, 255, 255, 255)))
        probes = [
            (35, 50, (255, 0, 0), "red object alone"),
            (45, 50, (255, 0, 0), "red object (z 2) over the green one (z 1) added after it"),
            (55, 50, (0, 255, 0), "green object from the sprite channel"),
            (80, 50, (127, 0, 63), "white × channel colour (1, 0, 1) × object colour, alpha 0.5"),
            (40, 90, (255, 127, 127), "nested clip: white × nested colour × root colour"),
            (25, 50, (0, 0, 0), "left of the clip"),
            (125, 130, (0, 0, 255), "slid half way on a fixed-point channel"),
            (115, 130, (0, 0, 0), "where the slide started"),
            (145, 130, (0, 0, 0), "beyond half way"),
            # The 10 × 10 child turned a quarter about the root at (170, 20) covers x 160..170.
            (165, 25, (0, 255, 0), "render_to_view: the child turned with its root"),
            (175, 25, (0, 0, 0), "render_to_view: nothing right of the turned root"),
            # "AA" is two 10 × 10 blocks 12 apart; centred, they lie either side of x 150.
            (145, 170, (255, 0, 0), "text: the first glyph left of the origin"),
            (156, 170, (255, 0, 0), "text: the second glyph right of the origin"),
            (130, 170, (0, 0, 0), "text: nothing beyond the centred text"),
            (150, 155, (0, 0, 0), "text: nothing above the centred text"),
        ]
        r = look(t, g, screen, "clip drawing", probes)
        lines = r.log_lines()
        check(any(l.startswith("label size 2") for l in lines), lines)
        for expected in ["sprites found: true", "play_clip: true", "play_clip_to: true", "slide position is fixed: true"]:
            check(expected in lines, f"missing {expected!r} in {lines}")
        check(not [l for l in complaints(r.log) if l.startswith("error:")], r.log)
    finally:
        screen.close()


@case
def clip_commands_and_end_reach_the_script(t):
    g = t.game(boot="", constants=DEFS + """
        function build_ticker(name, looping) {
            local r = ::ClipResource();
            r.set_duration_in_milliseconds(100);
            r.init_channels(1, 3, 1);
            r.set_int_channel_data(0, 0, [0, 1, -1]);
            r.set_commands(["start", { word = "middle" }]);
            r.set_instantiator(function(res) {
                local clip = ::Clip();
                clip.init(res);
                clip.set_command_handler(function(command) {
                    local text = typeof command == "table" ? command.word : command;
                    ::System.message(name + " command " + text + " at " + clip.get_clip_time());
                });
                clip.add_controller(::ClipCommandsChannelController(clip, clip, 0));
                return clip;
            });
            r.finish();
            g_clip_resource_defs[name] <- { _clip_resource = r };
        }
        // Handlers that pull the clip away under its own update: one replaces the clip its scene
        // object plays, one re-initialises its clip in the middle of a step.
        function build_rude(name, command) {
            local r = ::ClipResource();
            r.set_duration_in_milliseconds(100);
            r.init_channels(1, 3, 1);
            r.set_int_channel_data(0, 0, [0, 0, 0]);
            r.set_commands([command]);
            r.set_instantiator(function(res) {
                local clip = ::Clip();
                clip.init(res);
                clip.set_command_handler(function(command) {
                    if (command == "switch") {
                        ::System.message("switching " + ::rude_player.play_clip("quiet", false));
                    } else {
                        ::rude_clip.init(::rude_clip_resource);
                        ::rude_clip.advance_in_time(1);
                        ::System.message("re-initialised");
                    }
                });
                clip.add_controller(::ClipCommandsChannelController(clip, clip, 0));
                return clip;
            });
            r.finish();
            g_clip_resource_defs[name] <- { _clip_resource = r };
            return r;
        }
        """, main=app("""
        scene = null; once = null; loop = null; to = null;
        function init() {
            build_ticker("once", false);
            build_ticker("loop", true);
            scene = ::Scene();
            once = Player("once");
            once.set_scene(scene);
            ::System.message("once plays: " + once.play_clip("once", false));
            loop = Player("loop");
            loop.set_scene(scene);
            loop.play_clip("loop", true);
            to = Player("to");
            to.set_scene(scene);
            to.play_clip_to("once", 0.75);
            local clip = once.get_clip();
            ::System.message("get_clip: " + (clip instanceof ::Clip) + " " + clip.get_duration_in_milliseconds() + " ms "
                             + clip.get_duration() + " ticks, " + CLIP_TICKS_PER_SECOND + " per second");
            ::System.message("no clip: " + (::SceneObject().get_clip() == null));
            build_ticker("quiet", false);
            build_rude("switch", "switch");
            ::rude_clip_resource <- build_rude("reinit", "reinit");
            ::rude_player <- ::SceneObject();
            rude_player.set_scene(scene);
            rude_player.play_clip("switch", true);
            ::reiniter <- ::SceneObject();
            reiniter.set_scene(scene);
            reiniter.play_clip("reinit", false);
            ::rude_clip <- reiniter.get_clip();
        }
        function update(dt) {
            // 25 updates of 0.02 s: half a second, five passes of the looping clip.
            if (frames < 25) scene.update(0.02);
            __quit_check();
        }
        """, frames=30, extra="""
        class Player extends ::SceneObject {
            name = null;
            constructor(n) { base.constructor(); name = n; }
            function on_clip_end() { ::System.message(name + " ended, at end " + get_clip().is_at_end()); }
        }
        """))
    r = g.run()
    r.expect_rc(0)
    lines = without_video_lines(r.log_lines())
    check("once plays: true" in lines, lines)
    check("get_clip: true 100 ms 10000 ticks, 100000 per second" in lines, lines)
    check("no clip: true" in lines, lines)
    once = [l for l in lines if l.startswith("once ") and not l.endswith(" at 7500")]
    # Keys at 0, 5000 and 10000 ticks; the first update (2000 ticks) passes key 0. The "to"
    # player plays the same resource to 7500 ticks in its first update.
    check(once == ["once plays: true", "once command start at 2000", "once command middle at 6000", "once ended, at end true"],
          once)
    loop = [l for l in lines if l.startswith("loop ")]
    check(loop.count("loop command start at 2000") == 1, loop)
    check(sum(1 for l in loop if " start " in l) == 5 and sum(1 for l in loop if " middle " in l) == 5, loop)
    check(not any("ended" in l for l in loop), loop)
    to = [l for l in lines if l.startswith("to ")]
    check(to == [], to)  # its clip has its own handler name "once"
    check(lines.count("once command start at 7500") == 1 and lines.count("once command middle at 7500") == 1, lines)
    check(lines.count("switching true") == 1 and "quiet command start at 2000" in lines, lines)
    # Re-initialising drops the clip's controllers, its commands controller too: once.
    check(lines.count("re-initialised") == 1, lines)
    check(not [l for l in complaints(r.log) if l.startswith("error:")], r.log)


@case
def clip_misuse_is_refused_without_a_crash(t):
    g = t.game(boot="", constants=DEFS, main=app("""
        function init() {
            local r = ::ClipResource();
            r.set_duration_in_milliseconds(1000);
            r.init_channels(2, 2, 1);
            r.set_int_channel_data(0, 0, [5, 7]);
            r.set_sprite_names(["red"]);
            r.set_instantiator(function(res) {
                local clip = ::Clip();
                clip.init(res);
                local o = ::ClipObject();
                clip.add_child(o);
                clip.add_controller(::ClipSpriteChannelController(clip, o, 0));
                return clip;
            });
            r.finish();
            g_clip_resource_defs.bad_sprite <- { _clip_resource = r };
            g_clip_resource_defs.no_field <- { something = 1 };
            g_clip_resource_defs.not_object <- { _clip_resource = 5 };
            local unfinished = ::ClipResource();
            g_clip_resource_defs.unfinished <- { _clip_resource = unfinished };
            local throws = ::ClipResource();
            throws.set_instantiator(function(res) { throw "instantiator broke"; });
            throws.finish();
            g_clip_resource_defs.throws <- { _clip_resource = throws };
            local wrong = ::ClipResource();
            wrong.set_instantiator(function(res) { return 5; });
            wrong.finish();
            g_clip_resource_defs.wrong <- { _clip_resource = wrong };

            local o = ::SceneObject();
            foreach (name in ["nope", "no_field", "not_object", "unfinished", "throws", "wrong", "bad_sprite"])
                ::System.message(name + " plays: " + o.play_clip(name, false));
            ::System.message("to plays: " + o.play_clip_to("nope", 0.5));
            local clip = ::Clip();
            local obj = ::ClipObject();
            local tries = [
                function() { o.play_clip(5, true); },
                function() { o.play_clip_to("bad_sprite", "half"); },
                function() { obj.add_child(5); },
                function() { clip.init(obj); },
                function() { r.init_channels("a", 1, 1); },
                function() { r.set_float_channel_data(0); },
                function() { r.set_int_channel_data(0, 0, 5); },
                function() { ::ClipTransformChannelController(5, obj, 0, 0, 0); },
                function() { ::ClipZOrderChannelController(clip, 5, 0); },
                function() { obj.render_to_view(5); },
                function() { ::ClipObject.set_position.call(r, 1, 2); },
                function() { clip.add_controller(obj); },
                function() { r.set_sprite_names([1]); },
                function() { ::ClipTextObject.set_text.call(obj, "x"); },
                function() { clip.advance_in_time("soon"); },
            ];
            foreach (f in tries) {
                try { f(); ::System.message("accepted"); } catch (e) { ::System.message("refused: " + e); }
            }
            // Out-of-range indices are logged and change nothing; time past the end is clamped.
            r.set_float_channel_data(9, 0, [1.0]);
            r.set_float_channel_data(0, 4, [1.0]);
            r.init_channels(-1, 2, 2);
            clip.init(r);
            clip.jump_to_time(-1);
            ::System.message("jumped to " + clip.get_clip_time() + ", at end " + clip.is_at_end());
            clip.advance_in_time(-1);
            obj.add_child(obj);
            ::System.message("ms " + r.get_duration_in_milliseconds());
            r.set_duration_in_milliseconds(1500);
            ::System.message("ms " + r.get_duration_in_milliseconds() + " ticks " + clip.get_duration());
            // 50,000,000 ms is more ticks than 32 bits hold: the low 32 bits stay (705032704).
            r.set_duration_in_milliseconds(50000000);
            ::System.message("wrapped ms " + r.get_duration_in_milliseconds() + " ticks " + clip.get_duration());
        }
        function update(dt) { __quit_check(); }
        """, frames=3))
    r = g.run()
    r.expect_rc(0)
    lines = without_video_lines(r.log_lines())
    refused = [l for l in lines if l.startswith("refused: ") or l == "accepted"]
    check(refused == ["refused: Expecting string.", "refused: Expecting float.", "refused: Expecting ClipObject",
                      "refused: Expecting ClipResource", "refused: Expecting integer.",
                      "refused: Wrong number of parameters: more parameters expected.", "refused: Expecting array.",
                      "refused: Expecting Clip", "refused: Expecting ClipObject", "refused: Expecting View2d",
                      "refused: Expecting ClipObject", "refused: Expecting ClipController",
                      "refused: Expecting string.", "refused: Expecting ClipTextObject",
                      "refused: Expecting integer."], refused)
    for expected in ["nope plays: false", "no_field plays: false", "not_object plays: false", "unfinished plays: false",
                     "throws plays: false", "wrong plays: false", "bad_sprite plays: true", "to plays: false",
                     "error: Can't load clip 'nope', def not found.",
                     "error: Can't load clip resource, _clip_resource not found, def is not valid.",
                     "error: Can't load clip resource, _clip_resource is not valid engine object.",
                     "error: Unable to load clip resource 'unfinished', clips doesn't use standard resource loading.",
                     "error: The instantiator of clip resource 'wrong' did not return a Clip.",
                     "error: Clip sprite 5 does not exist.",
                     "error: Clip channel 9 is out of range (2 channels).",
                     "error: Clip column 4 is out of range (1 columns).",
                     "error: Clip resource counts must not be negative (channels -1, keys 2, columns 2).",
                     "jumped to 100001, at end true", "ms 1000", "ms 1500 ticks 150000",
                     "wrapped ms 7050327 ticks 705032704"]:
        check(expected in lines, f"missing {expected!r} in {lines}")
    check(any("instantiator broke" in l for l in lines), lines)
    check(lines.count("error: Clip sprite 5 does not exist.") == 1, lines)
