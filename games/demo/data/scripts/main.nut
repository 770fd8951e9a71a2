// The demo's application object: the engine calls its slots every frame and on every event.
//
// A showcase in screens: the title menu leads to one screen per subsystem (the moth game,
// text, particles, the emblem clip, sound, 3D and a two-node lockstep game), each in its own
// script. Escape or a screen's "Back" button returns to the title; Escape there quits.

::System.run_script("scripts/menu.nut");
::System.run_script("scripts/logo.nut");
::System.run_script("scripts/screen_game.nut");
::System.run_script("scripts/screen_text.nut");
::System.run_script("scripts/screen_particles.nut");
::System.run_script("scripts/screen_clip.nut");
::System.run_script("scripts/screen_sound.nut");
::System.run_script("scripts/screen_model.nut");
::System.run_script("scripts/lockstep_jar.nut");
::System.run_script("scripts/screen_network.nut");

class DemoApplication {
    // Screen names (logged as "Screen: NAME" when entered) and their menu titles, in menu order.
    screen_list = [["game", "Moth game"], ["text", "Text"], ["particles", "Particles"], ["clip", "Clip"],
                   ["sound", "Sound"], ["3d", "3D model"], ["network", "Network"]];
    screens = null;   // name → screen object
    title = null;
    current = null;   // the screen shown

    dice = null;          // seeded generator: the same seed rolls the same numbers on every run
    field_random = null;  // places lanterns and bats, apart from the dice
    elapsed = 0.0;
    next_report = REPORT_INTERVAL;
    frames = 0;
    quit_after = 0.0;     // seconds; 0 runs until Escape, Quit or the window is closed
    autopilot = false;    // headless runs: the moth flies by itself
    music = null;         // the music channel, held so that the tune loops until it is stopped
    backdrop = null; backdrop_view = null; moss = null;  // the moss under every screen
    sparks = null;        // short-lived objects (bursts, glints, floating texts) until they are spent

    function preinit() {
        ::System.register_cvar("demo::launch_count", 0);
        local launches = ::System.get_cvar_integer("demo::launch_count") + 1;
        ::System.set_cvar("demo::launch_count", launches);
        ::System.message(DEMO_TITLE, ": launch number ", launches);
        dice = RandomGenerator(DEMO_DICE_SEED);
        field_random = RandomGenerator(DEMO_DICE_SEED + 1);
    }

    function init() {
        // Headless runs (no display) ask the demo to stop by itself.
        local seconds = getenv("QUILLMOTH_DEMO_SECONDS");
        if (seconds != null) {
            quit_after = ::System.string_to_float(seconds);
            autopilot = true;
        }
        local size = [0, 0];
        ::System.get_screen_size(size);
        ::System.message("Window client area ", size[0].tointeger(), "x", size[1].tointeger(),
                         ", frame limit ", ::System.get_cvar("system::maximum_fps"), " fps");
        // The moth's texture: loaded once through the resource cache and kept for the run
        // (a failure would be logged with its reason).
        ::System.cache_resource("texture", "moth");
        ::System.message("Texture 'moth' cached.");
        sparks = [];
        build_backdrop(size[0], size[1]);
        // Palette entries the texts pick with ^1 to ^4.
        ::System.set_text_color(1, [255, 200, 90, 255]);
        ::System.set_text_color(2, [190, 150, 255, 255]);
        ::System.set_text_color(3, [120, 230, 140, 255]);
        ::System.set_text_color(4, [255, 110, 110, 255]);
        set_dusk(0);
        local game = this;
        build_logo_clip(function(command) { game.glint(); });
        screens = {};
        screens.game <- GameScreen(this, size[0], size[1]);
        screens.text <- TextScreen(this, size[0], size[1]);
        screens.particles <- ParticleScreen(this, size[0], size[1]);
        screens.clip <- ClipScreen(this, size[0], size[1]);
        screens.sound <- SoundScreen(this, size[0], size[1]);
        screens["3d"] <- ModelScreen(this, size[0], size[1]);
        screens.network <- NetworkScreen(this, size[0], size[1]);
        title = TitleScreen(this);
        ::System.message("Keys 1 to ", screen_list.len(), " or the menu buttons open the screens; Escape goes back.");
        ::System.message("Page Up and Page Down change the music volume, Enter stops or starts the music.");
        ::System.set_music_sound_category(SOUND_CATEGORY_MUSIC);
        start_music();
        title.show_music(::System.is_music_playing());
        // A two-instance run (network::mode 1 hosts, 2 joins) opens on the network screen.
        if (::System.get_cvar_integer("network::mode") != 0) {
            show_screen("network");
            screens.network.start_from_config();
        } else if (autopilot) {
            show_screen("game");
        } else {
            show_title();
        }
    }

    function build_backdrop(w, h) {
        backdrop_view = ::View2d();
        backdrop_view.set_viewport_size(w, h);
        backdrop_view.set_canvas_size(800, 600);
        backdrop = ::Scene();
        backdrop.set_view(backdrop_view);
        moss = ::SceneObject();
        moss.set_scene(backdrop);
        moss.set_layer(-16);
        moss.set_sprite("moss");
        moss.set_repeating(true, true);
        moss.set_color([0.8, 0.9, 1.0, 1.0]);
    }

    // --- Screens ---------------------------------------------------------------------------------

    function show_title() { switch_to(title); }
    function show_screen(name) { switch_to(screens[name]); }
    function switch_to(screen) {
        if (current == screen) return;
        if (current != null) current.leave();
        current = screen;
        ::System.message("Screen: ", screen.name);
        screen.enter();
    }

    // --- Shared pieces ---------------------------------------------------------------------------

    // The screen is cleared to a dusk colour that a dice roll (0 to 12) tints warmer.
    function set_dusk(warmth) {
        ::System.set_clear_screen(true);
        local w = warmth / 12.0;
        ::System.set_clear_color(0.10 + 0.30 * w, 0.12 + 0.10 * w, 0.25 - 0.10 * w, 1.0);
    }

    // A one-pulse emitter at a point of a scene; the object disables itself once its last
    // particle has gone, and the list keeps it until then.
    function sparkle(scene, at, emitter, layer = 6) {
        local s = ::SceneObject();
        s.set_scene(scene);
        s.set_layer(layer);
        s.set_position(at);
        s.set_emitter(emitter);
        s.set_auto_destroy(true);
        keep_for(s, 1.5);
        return s;
    }
    // The emblem clip's command: the screen playing it throws sparks.
    function glint() { if ("glint" in current) current.glint(); }
    // Ends the run, once the network game (if any) has said goodbye.
    function quit() { screens.network.say_goodbye(function() { ::System.request_quit(); }); }
    function keep_for(obj, seconds) { sparks.append({ obj = obj, until = elapsed + seconds }); }

    function start_music() {
        music = ::SoundChannel();
        music.set_sound("music");
        music.set_looping(1);
        music.play();
    }
    function toggle_music() {
        if (::System.is_music_playing()) {
            ::System.stop_music();
            music = null;
            ::System.message("Music stopped");
        } else {
            start_music();
            ::System.message("Music started");
        }
        title.show_music(::System.is_music_playing());
        screens.sound.refresh();
    }
    function play_effect(name, panning = 0.0) {
        // Let go at once: a one-shot plays to its end by itself.
        local c = ::SoundChannel();
        c.set_sound(name);
        c.set_panning(panning);
        c.play();
    }
    function change_category_volume(category, step) {
        local v = ::System.get_sound_category_volume(category) + step;
        v = v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;
        ::System.set_sound_category_volume(category, v);
        ::System.message(SOUND_CATEGORY_NAMES[category], " volume ", (v * 100 + 0.5).tointeger(), "%",
                         category == SOUND_CATEGORY_MUSIC && ::System.is_music_muted() ? " (muted)" : "");
        screens.sound.refresh();
    }

    // --- Engine slots ----------------------------------------------------------------------------

    function update(dt) {
        elapsed += dt;
        frames++;
        if (quit_after > 0 && elapsed >= quit_after) quit();
        // The network game runs on whatever screen is shown, so that both nodes keep ticking.
        screens.network.session_update(dt);
        current.update(dt);
        current.ui.update(dt);
        for (local i = sparks.len() - 1; i >= 0; i--)
            if (sparks[i].until <= elapsed) sparks.remove(i);
        if (elapsed >= next_report) {
            next_report += REPORT_INTERVAL;
            ::System.message(::System.format("t=", elapsed, "s frames=", frames, " fps=", ::System.get_fps()));
        }
    }

    function render() {
        current.render();
        current.ui.render();
    }

    function key_up(key) {
        if (!current.ui.key_up(key)) current.key_up(key);
    }

    function key_down(key) {
        // A press on a button stays there.
        if (current.ui.key_down(key)) return;
        if (current.key_down(key)) return;
        if (key == KEY_ESC) {
            if (current != title) {
                show_title();
            } else {
                ::System.message("Escape pressed, quitting.");
                quit();
            }
        } else if (key == KEY_PAGE_UP || key == KEY_PAGE_DOWN) {
            change_category_volume(SOUND_CATEGORY_MUSIC, key == KEY_PAGE_UP ? 0.25 : -0.25);
        } else if (key == KEY_ENTER) {
            toggle_music();
        }
    }

    // A gamepad: A does what Space does on the screen shown, B or Back what Escape does, Start
    // stops or starts the music. (The moth game also flies with the joystick direction.)
    function handle_xbutton(button, pressed, pad) {
        if (!pressed) return;
        if (button == XBUTTON_A) {
            current.key_down(KEY_SPACE);
        } else if (button == XBUTTON_B || button == XBUTTON_BACK) {
            key_down(KEY_ESC);
        } else if (button == XBUTTON_START) {
            toggle_music();
        }
    }

    function handle_connect(node) { return screens.network.handle_connect(node); }
    function handle_connect_failure() { screens.network.handle_connect_failure(); }
    function handle_disconnect(node) { screens.network.handle_disconnect(node); }
    function handle_message(node) { screens.network.handle_message(node); }

    function application_will_terminate() {
        // The window was closed: a goodbye without waiting for the answer.
        if (screens.network.session != null && screens.network.session.peer >= 0)
            screens.network.session.leave(function() {});
        ::System.message("Goodbye after ", frames, " frames.");
    }
}

return DemoApplication();
