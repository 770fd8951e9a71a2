// Clip: the keyframed emblem (see logo.nut) large, with play and jump controls. Space plays or
// pauses, Left and Right step a tenth of a second while paused, the buttons jump to a quarter
// of the loop (a jump fires no command, so the lantern glints only when playing past its key).

class ClipScreen {
    name = "clip";
    app = null; ui = null;
    scene = null; clip_scene = null; view = null;
    holder = null; clip = null; help = null; time_text = null; play_button = null;
    playing = true;

    constructor(owner, w, h) {
        app = owner;
        ui = ScreenUI("clip");
        ui.back_button(app);
        play_button = ui.button("", 20, 548, 120, 40, function() { this.toggle_play(); }.bindenv(this));
        local screen = this;
        foreach (i, quarter in [0, 25, 50, 75]) {
            local fraction = quarter / 100.0;
            ui.button(quarter + "%", 150 + i * 90, 548, 80, 40, function() { screen.jump(fraction); });
        }
        view = ::View2d();
        view.set_viewport_size(w, h);
        view.set_canvas_size(w, h);
        // The clip has a scene of its own, which stands still while paused; sparks and texts
        // live in the other.
        clip_scene = ::Scene();
        clip_scene.set_view(view);
        scene = ::Scene();
        scene.set_view(view);
        holder = ::SceneObject();
        holder.set_scene(clip_scene);
        holder.set_position(w / 2, h / 2 - 20);
        holder.set_scale(3.0, 3.0);
        holder.play_clip("logo", true);
        clip = holder.get_clip();
        help = ::SceneObject();
        help.set_scene(scene);
        help.set_font("demo");
        help.set_font_scale(0.8);
        help.set_position(20, 16);
        help.set_text_width((w - 40).tofloat());
        help.set_text("A ^1keyframed clip^0: channels move, turn and scale the moth, order it behind the "
                      + "lantern and fade the lantern; a command channel makes the lantern glint. "
                      + "^1Space^0 plays or pauses, ^1Left^0 and ^1Right^0 step while paused.");
        time_text = ::SceneObject();
        time_text.set_scene(scene);
        time_text.set_font("mono");
        time_text.set_position(20, 500);
        show_state();
    }

    function show_state() {
        play_button.set_text(playing ? "Pause" : "Play");
        time_text.set_text(::System.format("Clip time ", clip.get_clip_time() / 100, " of ",
                                           clip.get_duration_in_milliseconds(), " ms", playing ? "" : "  (paused)"));
    }
    function toggle_play() {
        playing = !playing;
        ::System.message(playing ? "Clip playing" : "Clip paused", " at ", clip.get_clip_time() / 100, " ms");
        show_state();
    }
    function jump(fraction) {
        local ticks = (clip.get_duration() * fraction).tointeger();
        clip.jump_to_time(ticks);
        ::System.message("Clip jumped to ", ticks / 100, " ms");
        show_state();
    }
    function step(ms) {
        local d = clip.get_duration();
        local t = clip.get_clip_time() + ms * 100;
        clip.jump_to_time(t < 0 ? 0 : t > d ? d : t);
        show_state();
    }
    // The emblem's command.
    function glint() {
        local at = holder.get_position();
        app.sparkle(scene, [at[0], at[1]], "logo_glint");
    }

    function enter() {}
    function leave() {}
    function update(dt) {
        if (playing) clip_scene.update(dt);
        scene.update(dt);
        show_state();
    }
    function render() {
        app.backdrop.render_2d();
        clip_scene.render_2d();
        scene.render_2d();
    }
    function key_down(key) {
        if (key == KEY_SPACE) toggle_play();
        else if (key == KEY_LEFT && !playing) step(-100);
        else if (key == KEY_RIGHT && !playing) step(100);
        else return false;
        return true;
    }
    function key_up(key) { return false; }
}
