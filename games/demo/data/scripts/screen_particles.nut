// Particles: the demo's emitters. A click throws a burst of the chosen kind at the pointer,
// B and G choose the kind (lantern burst or emblem glint), the moth's dust trails the pointer,
// and Space turns a fountain on or off.

class ParticleScreen {
    name = "particles";
    app = null; ui = null;
    scene = null; view = null;
    trail = null; fountain = null; help = null; kind_button = null;
    kind = "lantern_burst";
    fountain_on = true;

    constructor(owner, w, h) {
        app = owner;
        ui = ScreenUI("particles");
        ui.back_button(app);
        kind_button = ui.button("", 20, 548, 240, 40, function() {
            this.choose(this.kind == "lantern_burst" ? "logo_glint" : "lantern_burst");
        }.bindenv(this));
        ui.button("Fountain", 270, 548, 140, 40, function() { this.toggle_fountain(); }.bindenv(this));
        view = ::View2d();
        view.set_viewport_size(w, h);
        view.set_canvas_size(w, h);
        scene = ::Scene();
        scene.set_view(view);
        trail = ::SceneObject();
        trail.set_scene(scene);
        trail.set_layer(1);
        trail.set_emitter("moth_dust");
        fountain = ::SceneObject();
        fountain.set_scene(scene);
        fountain.set_layer(0);
        fountain.set_position(w / 2, h - 130);
        fountain.set_emitter("fountain");
        help = ::SceneObject();
        help.set_scene(scene);
        help.set_layer(2);
        help.set_font("demo");
        help.set_font_scale(0.8);
        help.set_position(20, 16);
        help.set_text("A ^1click^0 throws a burst at the pointer; ^1B^0 and ^1G^0 choose lantern burst or glint, "
                      + "^1Space^0 turns the fountain on and off. The moth's dust follows the pointer.");
        help.set_text_width((w - 40).tofloat());
        choose(kind);
    }

    function choose(name) {
        kind = name;
        kind_button.set_text(kind == "lantern_burst" ? "Click: lantern burst" : "Click: glint");
    }
    function toggle_fountain() {
        fountain_on = !fountain_on;
        // A new emitter starts the stream again; stopping lets the last drops fall.
        if (fountain_on) fountain.set_emitter("fountain");
        else fountain.stop();
        ::System.message("Fountain ", fountain_on ? "on" : "off");
    }

    function enter() {}
    function leave() {}
    function update(dt) {
        trail.set_position(::System.get_mouse_position());
        scene.update(dt);
    }
    function render() {
        app.backdrop.render_2d();
        scene.render_2d();
    }
    function key_down(key) {
        if (key == MOUSE_LEFT) {
            local p = ::System.get_mouse_position();
            app.sparkle(scene, p, kind, 3);
            app.play_effect("click", p[0] * 2.0 / 800 - 1.0);
            ::System.message("Particles: ", kind, " at ", p[0].tointeger(), ",", p[1].tointeger());
        } else if (key == KEY_B) {
            choose("lantern_burst");
        } else if (key == KEY_G) {
            choose("logo_glint");
        } else if (key == KEY_SPACE) {
            toggle_fountain();
        } else {
            return false;
        }
        return true;
    }
    function key_up(key) { return false; }
}
