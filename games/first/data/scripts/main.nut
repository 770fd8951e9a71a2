class FirstGame {
    scene = null;
    moth = null;

    function init() {
        ::System.set_clear_screen(true);
        local view = ::View2d();
        view.set_viewport_size(640, 480);
        view.set_canvas_size(640, 480);
        scene = ::Scene();
        scene.set_view(view);
        moth = ::SceneObject();
        moth.set_scene(scene);
        moth.set_sprite("moth");
        moth.set_position(320, 240);
    }
    function update(dt) {
        local p = moth.get_position(), step = 200 * dt;
        if (::System.is_key_down(KEY_LEFT)) p[0] -= step;
        if (::System.is_key_down(KEY_RIGHT)) p[0] += step;
        if (::System.is_key_down(KEY_UP)) p[1] -= step;
        if (::System.is_key_down(KEY_DOWN)) p[1] += step;
        moth.set_position(p);
    }
    function render() { scene.render_2d(); }
    function key_down(key) { if (key == KEY_ESC) ::System.request_quit(); }
}
return FirstGame();
