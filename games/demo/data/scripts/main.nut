// The demo's application object: the engine calls its slots every frame and on every event.

class DemoApplication {
    elapsed = 0.0;
    next_report = REPORT_INTERVAL;
    frames = 0;

    function preinit() {
        ::System.register_cvar("demo::launch_count", 0);
        local launches = ::System.get_cvar_integer("demo::launch_count") + 1;
        ::System.set_cvar("demo::launch_count", launches);
        ::System.message(DEMO_TITLE, ": launch number ", launches);
    }

    quit_after = 0.0;  // seconds; 0 runs until Escape or the window is closed

    function init() {
        // Headless runs (no display) ask the demo to stop by itself.
        local seconds = getenv("QUILLMOTH_DEMO_SECONDS");
        if (seconds != null) quit_after = ::System.string_to_float(seconds);
        local size = [0, 0];
        ::System.get_screen_size(size);
        ::System.message("Window client area ", size[0].tointeger(), "x", size[1].tointeger(),
                         ", frame limit ", ::System.get_cvar("system::maximum_fps"), " fps");
        ::System.message("Press Escape or close the window to quit.");
    }

    function update(dt) {
        elapsed += dt;
        frames++;
        if (quit_after > 0 && elapsed >= quit_after) ::System.request_quit();
        if (elapsed >= next_report) {
            next_report += REPORT_INTERVAL;
            ::System.message(::System.format("t=", elapsed, "s frames=", frames, " fps=", ::System.get_fps()));
        }
    }

    function key_down(key) {
        if (key == KEY_ESC) {
            ::System.message("Escape pressed, quitting.");
            ::System.request_quit();
        } else if (key == MOUSE_LEFT) {
            local p = ::System.get_mouse_position();
            ::System.message("Click at ", p[0].tointeger(), ",", p[1].tointeger());
        } else if (key == MOUSE_WHEEL_UP || key == MOUSE_WHEEL_DOWN) {
            ::System.message(key == MOUSE_WHEEL_UP ? "Wheel up" : "Wheel down");
        }
    }

    function application_will_terminate() {
        ::System.message("Goodbye after ", frames, " frames.");
    }
}

return DemoApplication();
