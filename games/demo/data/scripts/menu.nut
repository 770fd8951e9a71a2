// SimpleUI pieces the demo's screens share, and the title menu.
//
// A button lights up while the pointer is over it, darkens while pressed, and acts when the
// press is released over it (it keeps the pointer while pressed, so a release elsewhere cancels).

class MenuButton extends ::SimpleUIWidget {
    face = null;    // the nine-slice background
    label = null;
    action = null;  // called with no arguments when the button is clicked
    pressed = false;

    constructor(text, x, y, w, h, on_click) {
        base.constructor();
        action = on_click;
        set_frame_position(x, y);
        set_frame_size(w, h);
        face = ::SimpleUISprite();
        face.set_sprite("button");
        face.set_sprite_mode_scale_to_fill();
        face.set_frame_size(w, h);
        // The face and the label let presses and hovering through to the button.
        face.set_void(true);
        add_child_widget(face);
        label = ::SimpleUILabel();
        label.set_frame_position(8, 4);
        label.set_frame_size(w - 16, h - 8);
        label.set_alignment(0x22);
        label.set_void(true);
        add_child_widget(label);
        set_text(text);
        show_state();
    }
    function set_text(text) { label.set_text(text); }
    function show_state() {
        face.set_sprite(pressed ? "button_pressed" : is_mouse_hovering(0) ? "button_hover" : "button");
    }
    function on_hovered(slot, on) { if (slot == 0) show_state(); }
    function on_key_down(key) {
        if (key != MOUSE_LEFT) return;
        pressed = true;
        capture_mouse(0);
        show_state();
    }
    function on_key_up(key) {
        if (key != MOUSE_LEFT || !pressed) return;
        pressed = false;
        release_mouse(0);
        local over = is_mouse_hovering(0);
        show_state();
        if (over) action();
    }
}

// A SimpleUI with one layer the size of the window. Every screen has one, with a "Back"
// button in the bottom right corner that returns to the title menu.
class ScreenUI {
    ui = null; layer = null; root = null;

    constructor(name) {
        ui = ::SimpleUI();
        layer = ::SimpleUILayer();
        layer.set_name(name);
        ui.add_layer(layer);
        layer.init_screen_canvas();
        root = layer.get_root_widget();
    }
    function width() { return root.get_frame_size()[0].tointeger(); }
    function height() { return root.get_frame_size()[1].tointeger(); }
    function add(widget, parent = null) {
        (parent == null ? root : parent).add_child_widget(widget);
        return widget;
    }
    function button(text, x, y, w, h, action, parent = null) { return add(MenuButton(text, x, y, w, h, action), parent); }
    // alignment: SimpleUILabel's (0x22 centred, 0x21 right, 0x20 left, all centred vertically).
    function label(text, x, y, w, h, alignment = 0x20, parent = null) {
        local l = ::SimpleUILabel();
        l.set_frame_position(x, y);
        l.set_frame_size(w, h);
        l.set_alignment(alignment);
        l.set_void(true);
        l.set_text(text);
        return add(l, parent);
    }
    function panel(x, y, w, h) {
        local p = ::SimpleUISprite();
        p.set_sprite("panel");
        p.set_sprite_mode_scale_to_fill();
        p.set_frame_position(x, y);
        p.set_frame_size(w, h);
        return add(p);
    }
    // The bottom right button back to the title menu.
    function back_button(app) {
        return button("Back", BACK_BUTTON[0], BACK_BUTTON[1], BACK_BUTTON[2], BACK_BUTTON[3],
                      function() { app.show_title(); });
    }
    // True when a widget took the key (a press on a button).
    function key_down(key) { return ui.handle_key_down(key); }
    function key_up(key) { return ui.handle_key_up(key); }
    function update(dt) { ui.update(dt); }
    function render() { ui.render(); }
}

// The title menu: a panel with a button for each screen and Quit, keys 1 to 7 as shortcuts;
// the keyframed emblem clip plays beside it over the moss.
class TitleScreen {
    name = "title";
    app = null; ui = null; music_button = null;
    scene = null; view = null; logo = null; caption = null;

    constructor(owner) {
        app = owner;
        ui = ScreenUI("title");
        local w = 300, h = 500;
        local panel = ui.panel(60, (ui.height() - h) / 2, w, h);
        ui.label("^1Quillmoth showcase", 20, 14, w - 40, 36, 0x22, panel);
        local bw = 220, bh = 40, bx = (w - bw) / 2;
        local game = app;  // the buttons' functions see the locals around them, not this screen's members
        foreach (i, entry in app.screen_list) {
            local screen_name = entry[0];
            ui.button((i + 1) + "  " + entry[1], bx, MENU_FIRST_BUTTON_Y + i * MENU_BUTTON_STEP, bw, bh,
                      function() { game.show_screen(screen_name); }, panel);
        }
        local y = MENU_FIRST_BUTTON_Y + app.screen_list.len() * MENU_BUTTON_STEP;
        music_button = ui.button("", bx, y, bw / 2 - 4, bh, function() {
            ::System.message("Menu: music");
            game.toggle_music();
        }, panel);
        ui.button("Quit", bx + bw / 2 + 4, y, bw / 2 - 4, bh, function() {
            ::System.message("Menu: quit");
            game.quit();
        }, panel);
        show_music(true);

        view = ::View2d();
        view.set_viewport_size(ui.width(), ui.height());
        view.set_canvas_size(ui.width(), ui.height());
        scene = ::Scene();
        scene.set_view(view);
        logo = ::SceneObject();
        logo.set_scene(scene);
        logo.set_position(590, 230);
        logo.set_scale(1.6, 1.6);
        logo.play_clip("logo", true);
        caption = ::SceneObject();
        caption.set_scene(scene);
        caption.set_font("demo");
        caption.set_font_scale(0.8);
        caption.set_text_width(330.0);
        caption.set_text_align("c");
        caption.set_position(425, 340);
        caption.set_text("Every subsystem you can see or hear, one screen each. "
                         + "Click a button or press its number; ^1Escape^0 returns here from a screen "
                         + "and quits from here.");
    }
    function show_music(playing) { music_button.set_text(playing ? "Music: on" : "Music: off"); }
    function enter() {}
    function leave() {}
    function update(dt) { scene.update(dt); }
    function render() {
        app.backdrop.render_2d();
        scene.render_2d();
    }
    function key_down(key) {
        if (key >= KEY_1 && key < KEY_1 + app.screen_list.len()) {
            app.show_screen(app.screen_list[key - KEY_1][0]);
            return true;
        }
        return false;
    }
    function key_up(key) { return false; }
    // The emblem's glint: sparks at the lantern.
    function glint() { app.sparkle(scene, logo.get_position(), "logo_glint"); }
}
