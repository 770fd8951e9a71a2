// Sound: samples (a click, two dice rattles picked at random with a pitch variation), a looping
// ambience sample, the streamed music, and the volume of each category with - and + buttons.
// Category volumes are CVars, so they are kept in the configuration for the next run.

class SoundScreen {
    name = "sound";
    app = null; ui = null;
    scene = null; view = null;
    help = null; volume_labels = null; crickets = null; crickets_button = null; music_button = null;

    constructor(owner, w, h) {
        app = owner;
        ui = ScreenUI("sound");
        ui.back_button(app);
        local screen = this;
        volume_labels = [];
        ui.panel(40, 90, 460, 220);
        foreach (category, title in SOUND_CATEGORY_NAMES) {
            local c = category;
            local y = SOUND_FIRST_ROW_Y + category * SOUND_ROW_STEP;
            volume_labels.append(ui.label("", 60, y, 260, 40));
            ui.button("-", SOUND_MINUS_X, y, 60, 40, function() { screen.app.change_category_volume(c, -0.1); });
            ui.button("+", SOUND_MINUS_X + 70, y, 60, 40, function() { screen.app.change_category_volume(c, 0.1); });
        }
        local y = 350;
        ui.button("Click", 40, y, 120, 40, function() { screen.play("click"); });
        ui.button("Dice", 170, y, 120, 40, function() { screen.play("dice"); });
        crickets_button = ui.button("", 300, y, 200, 40, function() { screen.toggle_crickets(); });
        music_button = ui.button("", 510, y, 200, 40, function() { screen.app.toggle_music(); });
        view = ::View2d();
        view.set_viewport_size(w, h);
        view.set_canvas_size(w, h);
        scene = ::Scene();
        scene.set_view(view);
        help = ::SceneObject();
        help.set_scene(scene);
        help.set_font("demo");
        help.set_font_scale(0.8);
        help.set_position(40, 20);
        help.set_text_width((w - 80).tofloat());
        help.set_text("Three ^1volume categories^0: effects, music and ambience. A sound's category times its "
                      + "channel's volume is what you hear; the music fades out when stopped.");
        refresh();
    }

    function play(sound) {
        app.play_effect(sound);
        ::System.message("Played ", sound);
    }
    function toggle_crickets() {
        if (crickets == null) {
            crickets = ::SoundChannel();
            crickets.set_sound("crickets");
            crickets.set_looping(1);
            crickets.play();
            ::System.message("Crickets started");
        } else {
            // The last reference to a looping channel goes: it fades out.
            crickets = null;
            ::System.message("Crickets stopped");
        }
        refresh();
    }
    function refresh() {
        foreach (category, label in volume_labels) {
            local v = ::System.get_sound_category_volume(category);
            label.set_text(SOUND_CATEGORY_NAMES[category] + ": " + (v * 100 + 0.5).tointeger() + "%");
        }
        crickets_button.set_text(crickets == null ? "Crickets: off" : "Crickets: on");
        music_button.set_text(::System.is_music_playing() ? "Music: on" : "Music: off");
    }

    function enter() { refresh(); }
    function leave() {}
    function update(dt) { scene.update(dt); }
    function render() {
        app.backdrop.render_2d();
        scene.render_2d();
    }
    function key_down(key) { return false; }
    function key_up(key) { return false; }
}
