// The title's emblem, a keyframed clip: a moth circles a glowing lantern, passing behind it on
// the far half of the circle, leaning into its flight, while the lantern breathes. Once a
// round, at the top of the circle, a command makes the lantern glint (the handler is given).

function build_logo_clip(on_glint) {
    local KEYS = 17;  // over two seconds; the last key repeats the first, so the loop is seamless
    local r = ::ClipResource();
    r.set_duration_in_milliseconds(2000);
    // Channels, one column each: 0, 1 moth x, y; 2 moth turn; 3 moth z-order; 4, 5 lantern
    // scale; 6 lantern alpha; 7 commands.
    r.init_channels(8, KEYS, 8);
    local x = [], y = [], turn = [], z = [], sx = [], sy = [], alpha = [], commands = [];
    for (local k = 0; k < KEYS; k++) {
        local a = k * 2 * PI / (KEYS - 1);
        x.append(cos(a) * 64.0);
        y.append(sin(a) * 20.0);
        turn.append(-sin(a) * 0.05);
        // On the far half (above the lantern on screen) the moth goes behind it.
        z.append(sin(a) < 0 ? -1 : 1);
        local s = 1.0 + 0.12 * sin(2 * a);
        sx.append(s);
        sy.append(s);
        alpha.append(0.8 + 0.2 * cos(a));
        commands.append(k == (KEYS - 1) * 3 / 4 ? 0 : -1);
    }
    foreach (i, values in [x, y, turn]) r.set_float_channel_data(i, i, values);
    r.set_int_channel_data(3, 3, z);
    r.set_float_channel_data(4, 4, sx);
    r.set_float_channel_data(5, 5, sy);
    r.set_float_channel_data(6, 6, alpha);
    r.set_int_channel_data(7, 7, commands);
    r.set_commands(["glint"]);
    r.set_instantiator(function(res) {
        local clip = ::Clip();
        clip.init(res);
        local lantern = ::ClipObject();
        lantern.set_sprite("lantern");
        clip.add_child(lantern);
        clip.add_controller(::ClipTransformChannelController(clip, lantern, -1, -1, 4));
        clip.add_controller(::ClipColorChannelController(clip, lantern, -1, 6));
        local moth = ::ClipObject();
        moth.set_sprite("moth_still");
        moth.set_scale(0.6, 0.6);
        clip.add_child(moth);
        clip.add_controller(::ClipTransformChannelController(clip, moth, 0, 2, -1));
        clip.add_controller(::ClipZOrderChannelController(clip, moth, 3));
        clip.add_controller(::ClipCommandsChannelController(clip, clip, 7));
        clip.set_command_handler(function(command) { on_glint(command); });
        return clip;
    });
    r.finish();
    g_clip_resource_defs.logo <- { _clip_resource = r };
}
