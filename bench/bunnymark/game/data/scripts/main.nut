// Bunnymark: BUNNIES sprites of SW x SH pixels, each moved by the script every frame and
// drawn; prints ms/frame over FRAMES frames after 30 warm-up frames, then quits. The picture
// (pictures/bunny.png) is written by the runner at the size asked for.


function env_number(name, fallback) {
    local v = getenv(name);
    return v == null ? fallback : ::System.string_to_integer(v);
}

class Bunnymark {
    count = 0; frames_wanted = 0;
    view = null; scene = null;
    objects = null; xs = null; ys = null; vxs = null; vys = null;
    frames = 0; started = 0;

    function init() {
        count = env_number("BUNNIES", 10000);
        frames_wanted = env_number("FRAMES", 300);
        local screen = [0, 0];
        ::System.get_screen_size(screen);
        view = ::View2d();
        view.set_viewport_size(screen[0], screen[1]);
        view.set_canvas_size(800, 600);
        scene = ::Scene();
        scene.set_view(view);
        local rng = ::RandomGenerator(1);
        objects = array(count); xs = array(count); ys = array(count); vxs = array(count); vys = array(count);
        for (local i = 0; i < count; i++) {
            local o = ::SceneObject();
            o.set_scene(scene);
            o.set_sprite("bunny");
            objects[i] = o;
            xs[i] = rng.get_random_float(0.0, 800.0);
            ys[i] = rng.get_random_float(0.0, 600.0);
            vxs[i] = rng.get_random_float(-2.0, 2.0);
            vys[i] = rng.get_random_float(-2.0, 2.0);
        }
    }

    function update(dt) {
        // Locals: a member read is a lookup in the instance, a local is a register.
        local objects = this.objects, xs = this.xs, ys = this.ys, vxs = this.vxs, vys = this.vys;
        for (local i = 0; i < count; i++) {
            local x = xs[i] + vxs[i], y = ys[i] + vys[i];
            if (x < 0 || x > 800) vxs[i] = -vxs[i];
            if (y < 0 || y > 600) vys[i] = -vys[i];
            xs[i] = x; ys[i] = y;
            objects[i].set_position(x, y);
        }
        frames++;
        if (frames == 30) started = ::System.get_system_milliseconds();
        if (frames == frames_wanted + 30) {
            local ms = (::System.get_system_milliseconds() - started).tofloat() / frames_wanted;
            ::System.message(::format("QUILLMOTH bunnies=%d size=%dx%d frames=%d ms/frame=%.3f", count,
                                      env_number("SW", 26), env_number("SH", 37), frames_wanted, ms));
            ::System.request_quit();
        }
    }

    function render() { scene.render_2d(); }
}

return Bunnymark();
