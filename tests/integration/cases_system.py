"""The System table and the resource definitions seen from scripts."""
from harness import app, case, check


@case
def system_functions(t):
    g = t.game(boot="", main=app(r"""
        function show(label, f) {
            try { ::System.message(label, " = ", f()); }
            catch (e) { ::System.message(label, " ! ", e); }
        }
        function init() {
            show("rand_int_5_5", @() ::System.get_random_int(5, 5));
            show("rand_int_float_args", @() ::System.get_random_int(2.9, 2.1));
            show("rand_float_1_1", @() ::System.get_random_float(1.0, 1.0));
            show("rand_float_2_1", @() ::System.get_random_float(2.0, 1.0));
            show("rand_float_str", @() ::System.get_random_float("a", 1.0));
            local u = ::System.get_random_float();
            show("rand_unit_in_range", @() u >= 0.0 && u <= 1.0);
            show("rand_int_bad", @() ::System.get_random_int("x", 1));
            show("normalize", @() ::System.normalize_rotation(-0.25));
            show("deg_to_rot", @() ::System.degrees_to_rotation(90));
            show("rot_to_deg", @() ::System.rotation_to_degrees(0.5));
            show("rot_to_rad", @() ::System.rotation_to_radians(0.5));
            show("rad_to_rot", @() ::System.radians_to_rotation(3.14159265));
            show("rad_to_deg", @() ::System.radians_to_degrees(1.0));
            show("deg_to_rad", @() ::System.degrees_to_radians(180));
            show("rot_bad", @() ::System.rotation_to_degrees("x"));
            show("encode", @() ::System.encode_for_url("a b/c?d=é~Z9"));
            show("sleep_bad", @() ::System.sleep("x"));
            show("sleep_ok", @() ::System.sleep(0.5));
            show("vibration", @() ::System.is_vibration_available());
            show("steam_unlocked", @() ::System.steam_is_achievement_unlocked("a"));
            show("steam_int", @() ::System.steam_get_integer_stat("a"));
            show("steam_bad", @() ::System.steam_set_integer_stat("a", "b"));
            show("gc_progress", @() ::System.get_game_center_achievement_progress("a"));
            show("clipboard_type", @() typeof ::System.get_clipboard_text());
            show("profile_type", @() typeof ::System.get_system_profile_time());
            show("triangles", @() ::System.get_rendered_triangle_count());
            show("clear_screen_bad", @() ::System.set_clear_screen(1));
            show("text_color_10", @() ::System.set_text_color(10, [255, 255, 255, 255]));
            show("text_color_ok", @() ::System.set_text_color(9, 255, 0, 0, 255));
            show("text_color_short", @() ::System.set_text_color(1, [1, 2, 3]));
            show("clear_color_ok", @() ::System.set_clear_color(0.5, 0.5, 0.5, 1));
            show("volume_default", @() ::System.get_sound_category_volume(3));
            ::System.set_sound_category_volume(3, 0.25);
            ::System.set_sound_category_volume(9, 0.5);
            show("volume_set", @() ::System.get_sound_category_volume(3));
            show("volume_out_of_range", @() ::System.get_sound_category_volume(9));
            ::System.set_music_sound_category(3);
            show("music_muted", @() ::System.is_music_muted());
            ::System.set_sound_category_volume(3, 0.005);
            show("music_muted_low", @() ::System.is_music_muted());
            ::System.set_music_sound_category(12);
            show("music_muted_12", @() ::System.is_music_muted());
            show("active", @() ::System.is_application_active());
            ::System.iphone_override_mouse_position([12, 34.5]);
            show("mouse_override", @() ::System.get_mouse_position()[0] + "," + ::System.get_mouse_position()[1]);
            show("mouse_override_bad", @() ::System.iphone_override_mouse_position(1));
            show("joystick", @() ::System.get_joystick_direction()[0] + ::System.get_joystick_direction()[1]);
            show("xinput", @() ::System.is_xinput_controller_connected(0));
            show("xbutton_bad", @() ::System.is_xbutton_down("a"));
            show("xbutton_float", @() ::System.was_xbutton_pressed(1.5));
            show("xinput_float", @() ::System.is_xinput_controller_connected(1.5));
            show("screen_bad", @() ::System.get_screen_size([1]));
            local h = HTTPPost();
            h.init("http://example.invalid/", "x=1");
            show("http_data", @() h.get_received_data());
            show("http_bad_this", @() HTTPPost.update.call(File()));
        }
        function update(dt) { __quit_check(); }
        """))
    r = g.run()
    r.expect_rc(0)
    lines = r.log_lines()
    expected = [
        "rand_int_5_5 = 5", "rand_int_float_args = 2", "rand_float_1_1 = 1",
        "rand_float_2_1 ! Expecting get_random_float( min, max ), min must be < max.",
        "rand_float_str ! Expecting float.", "rand_unit_in_range = true", "rand_int_bad ! Expecting integer.",
        "normalize = 0.75", "deg_to_rot = 0.25", "rot_to_deg = 180", "rot_to_rad = 3.14159",
        "rad_to_rot = 0.5", "rad_to_deg = 57.2958", "deg_to_rad = 3.14159", "rot_bad ! Expecting float.",
        "encode = a%20b%2fc%3fd%3d%3f%3f%7eZ9", "sleep_bad ! Expecting float.", "sleep_ok = null",
        "vibration = false", "steam_unlocked = false", "steam_int = 0", "steam_bad ! Expecting integer.",
        "gc_progress = 0", "clipboard_type = string", "profile_type = integer", "triangles = 0",
        "clear_screen_bad ! Expecting bool.", "text_color_10 ! Invalid text color index 10.",
        "text_color_ok = null", "text_color_short ! Vector array doesn't have right size.",
        "clear_color_ok = null", "volume_default = 1", "volume_set = 0.25", "volume_out_of_range = 1",
        "music_muted = false", "music_muted_low = true", "music_muted_12 = false", "active = true", "mouse_override = 12,34.5",
        "joystick = 0", "xinput = false", "xbutton_bad ! Expecting integer.", "xbutton_float ! Expecting integer.", "xinput_float = false",
        "error: HTTPPost: Not supported.", "http_data = null", "http_bad_this ! Expecting HTTPPost",
    ]
    for e in expected:
        check(e in lines, f"missing {e!r}\n" + "\n".join(lines))
    check(any(l.startswith("screen_bad ! ") for l in lines), "get_screen_size accepted a short array")
    check(any(l.startswith("mouse_override_bad ! ") for l in lines), "override accepted a bad vector")
    check('sound_volume_3 = "0.005"' in g.read_save("game_config.txt"), "category volume not saved")


@case
def resource_definitions_before_scripts(t):
    # The definitions tables exist before the first script runs; resources of kinds whose
    # classes are not built in fail with the cache's messages.
    g = t.game(boot="", constants="""
        g_texture_defs.wall <- { file = "wall.png" };
        g_sprite_defs.hero <- { texture = "wall" };
        """, main=app("""
        function init() {
            foreach (name in ["g_texture_defs", "g_sprite_defs", "g_font_defs", "g_sound_defs", "g_emitter_defs",
                              "g_clip_resource_defs", "g_curve_defs", "g_shader_defs", "g_material_defs",
                              "g_mesh_resource_defs", "g_model_defs", "g_anim_resource_defs"])
                ::System.message(name, " ", typeof ::getroottable()[name]);
            ::System.cache_resource("textures", "wall");
            ::System.cache_resource("texture", "wall");
            ::System.cache_resource("sprite", "nobody");
            try { ::System.cache_resource("texture", 5); } catch (e) { ::System.message("caught: ", e); }
        }
        function update(dt) { __quit_check(); }
        """))
    r = g.run()
    r.expect_rc(0)
    lines = r.log_lines()
    check(sum(1 for l in lines if l.startswith("g_") and l.endswith(" table")) == 12, lines)
    for e in ["error: Can't cache resource 'wall', unknown resource type 'textures'.",
              "error: Can't load texture 'wall'.", "error: Can't load sprite 'nobody', def not found.",
              "caught: Expecting string."]:
        check(e in lines, f"missing {e!r} in {lines}")
