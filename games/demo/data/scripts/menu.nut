// The title menu: a SimpleUI layer over the game with three buttons. A button lights up while
// the pointer is over it, darkens while pressed, and acts when the press is released over it
// (it keeps the pointer while pressed, so a release elsewhere cancels).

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

class TitleMenu {
    ui = null; layer = null; panel = null; music_button = null;
    shown = false;

    // game: the application, which the buttons drive.
    constructor(game) {
        ui = ::SimpleUI();
        layer = ::SimpleUILayer();
        layer.set_name("menu");
        ui.add_layer(layer);
        layer.init_screen_canvas();
        local root = layer.get_root_widget();
        local size = root.get_frame_size();
        local w = 300, h = 250;
        panel = ::SimpleUISprite();
        panel.set_sprite("panel");
        panel.set_sprite_mode_scale_to_fill();
        // Left of the middle, where the camera keeps the moth.
        panel.set_frame_position(60, ((size[1] - h) / 2).tointeger());
        panel.set_frame_size(w, h);
        ui.add_widget_to_layer("menu", panel);
        local title = ::SimpleUILabel();
        title.set_frame_position(20, 16);
        title.set_frame_size(w - 40, 36);
        title.set_alignment(0x22);
        title.set_text("^1Moth and Lanterns");
        panel.add_child_widget(title);
        local bw = 200, bh = 44, bx = (w - bw) / 2;
        panel.add_child_widget(MenuButton("Fly", bx, 66, bw, bh, function() {
            ::System.message("Menu: fly");
            game.close_menu();
        }));
        music_button = MenuButton("", bx, 120, bw, bh, function() {
            ::System.message("Menu: music");
            game.toggle_music();
        });
        panel.add_child_widget(music_button);
        panel.add_child_widget(MenuButton("Quit", bx, 174, bw, bh, function() {
            ::System.message("Menu: quit");
            ::System.request_quit();
        }));
        show_music(true);
        show(true);
    }
    function show_music(playing) { music_button.set_text(playing ? "Music: on" : "Music: off"); }
    function show(on) {
        shown = on;
        panel.set_hidden(!on);
    }
    // True when the menu took the key (a click on its panel).
    function key_down(key) { return shown && ui.handle_key_down(key); }
    function key_up(key) { return shown && ui.handle_key_up(key); }
    function update(dt) { if (shown) ui.update(dt); }
    function render() { if (shown) ui.render(); }
}
