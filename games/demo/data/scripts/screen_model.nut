// 3D: the lit, textured lantern (a COLLADA model drawn with a GLSL material, made by
// tools/demo_assets/make_demo_model.py) large and turning. C (or the button) moves the camera to the next
// viewpoint, Space stops or starts the turning.

class ModelScreen {
    name = "3d";
    app = null; ui = null;
    camera = null; world3d = null; lantern = null;
    hud = null; hud_view = null; caption = null; camera_button = null;
    turn = 0.0;
    turning = true;
    viewpoint = 0;
    // Name, camera position, the point it looks at.
    static VIEWPOINTS = [["front", [0.0, -3.4, 0.85], [0.0, 0.0, 0.85]],
                         ["above", [0.0, -1.9, 3.2], [0.0, 0.0, 0.7]],
                         ["close", [0.9, -1.5, 1.3], [0.0, 0.0, 1.05]],
                         ["below", [-1.6, -2.4, -0.2], [0.0, 0.0, 0.75]]];

    constructor(owner, w, h) {
        app = owner;
        ui = ScreenUI("3d");
        ui.back_button(app);
        camera_button = ui.button("", 20, 548, 200, 40, function() { this.next_viewpoint(); }.bindenv(this));
        ui.button("Turn", 230, 548, 100, 40, function() { this.toggle_turning(); }.bindenv(this));
        camera = ::Camera();
        camera.set_viewport_position(0, 0);
        camera.set_viewport_size(w, h);
        camera.set_fov_angles(0.125, 0);
        world3d = ::World3d();
        world3d.set_light_direction([0.3, -1.0, 0.6]);
        world3d.set_light_color([1.0, 0.95, 0.85]);
        world3d.set_ambient_color([0.25, 0.25, 0.3]);
        lantern = ::ModelObject("lantern");
        world3d.add(lantern);
        hud_view = ::View2d();
        hud_view.set_viewport_size(w, h);
        hud_view.set_canvas_size(w, h);
        hud = ::Scene();
        hud.set_view(hud_view);
        caption = ::SceneObject();
        caption.set_scene(hud);
        caption.set_font("demo");
        caption.set_font_scale(0.8);
        caption.set_position(20, 16);
        caption.set_text_width((w - 40).tofloat());
        place_camera();
    }

    function place_camera() {
        local v = VIEWPOINTS[viewpoint];
        local p = v[1], t = v[2];
        camera.set_position(p);
        camera.set_orientation(::quaternion_from_forward_vector([t[0] - p[0], t[1] - p[1], t[2] - p[2]]));
        camera_button.set_text("Camera: " + v[0]);
        caption.set_text("A lit, textured ^1COLLADA^0 lantern drawn with a GLSL material, seen from the ^1"
                         + v[0] + "^0. ^1C^0 changes the camera, ^1Space^0 stops or starts the turning.");
    }
    function next_viewpoint() {
        viewpoint = (viewpoint + 1) % VIEWPOINTS.len();
        place_camera();
        ::System.message("Camera: ", VIEWPOINTS[viewpoint][0]);
    }
    function toggle_turning() {
        turning = !turning;
        ::System.message(turning ? "Lantern turning" : "Lantern still");
    }

    function enter() {}
    function leave() {}
    function update(dt) {
        if (turning) turn += dt * 0.15;
        lantern.set_orientation(::quaternion_from_euler_angles(turn, 0.0, 0.0));
        hud.update(dt);
    }
    function render() {
        app.backdrop.render_2d();
        world3d.render(camera);
        hud.render_2d();
    }
    function key_down(key) {
        if (key == KEY_C) next_viewpoint();
        else if (key == KEY_SPACE) toggle_turning();
        else return false;
        return true;
    }
    function key_up(key) { return false; }
}
