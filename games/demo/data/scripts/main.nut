// The demo's application object: the engine calls its slots every frame and on every event.

class DemoApplication {
    // Two-instance mode (CVar network::mode): 0 runs alone, 1 hosts, 2 connects to the host.
    net_mode = 0;
    net_peer = -1;       // node id of the other instance once connected
    next_ping = 1.0;
    pings = 0;
    MSG_CHAT = ::Network.type_from_string("CHAT");  // one-shot: a line of text
    MSG_PING = ::Network.type_from_string("PING");  // request and response: counter, time stamp

    dice = null;  // seeded generator: the same seed rolls the same numbers on every run
    elapsed = 0.0;
    next_report = REPORT_INTERVAL;
    frames = 0;

    function preinit() {
        ::System.register_cvar("demo::launch_count", 0);
        local launches = ::System.get_cvar_integer("demo::launch_count") + 1;
        ::System.set_cvar("demo::launch_count", launches);
        ::System.message(DEMO_TITLE, ": launch number ", launches);
        dice = RandomGenerator(DEMO_DICE_SEED);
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
        show_background();
        // The moth's texture: loaded once through the resource cache and kept for the run
        // (a failure would be logged with its reason).
        ::System.cache_resource("texture", "moth");
        ::System.message("Texture 'moth' cached.");
        ::System.message("Press Space to roll the dice, Escape or close the window to quit.");
        ::System.message("Up and Down change the music volume, Enter stops or starts the music.");
        ::System.set_music_sound_category(SOUND_CATEGORY_MUSIC);
        start_music();
        net_mode = ::System.get_cvar_integer("network::mode");
        if (net_mode != 0) start_network();
    }

    music = null;  // the music channel, held so that the tune loops until it is stopped

    function start_music() {
        music = ::SoundChannel();
        music.set_sound("music");
        music.set_looping(1);
        music.play();
    }

    function play_effect(name, panning = 0.0) {
        // Let go at once: a one-shot plays to its end by itself.
        local c = ::SoundChannel();
        c.set_sound(name);
        c.set_panning(panning);
        c.play();
    }

    function change_music_volume(step) {
        local v = ::System.get_sound_category_volume(SOUND_CATEGORY_MUSIC) + step;
        v = v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;
        ::System.set_sound_category_volume(SOUND_CATEGORY_MUSIC, v);
        ::System.message("Music volume ", (v * 100 + 0.5).tointeger(), "%", ::System.is_music_muted() ? " (muted)" : "");
    }

    function start_network() {
        local node = ::System.get_cvar_integer("network::node_id");
        local port = ::System.get_cvar_integer("network::port");
        ::Network.init_default_handler();
        if (net_mode == 1) {
            ::System.message("Hosting as node ", node, " on port ", port);
            if (!::Network.listen(node, port)) ::System.warning("Could not listen on port ", port);
        } else {
            local host = ::System.get_cvar("network::host");
            ::System.message("Connecting as node ", node, " to ", host, ":", port);
            if (!::Network.connect(node, host, port, DEMO_NET_VERSION)) ::System.warning("Could not connect");
        }
    }

    function handle_connect(node) {
        ::System.message("Node ", node, " connected, game protocol ", ::Network.get_connection_version(node));
        net_peer = node;
        if (::Network.create_oneshot_message(node, MSG_CHAT)) {
            ::Network.write_string(node, "hello from node " + ::System.get_cvar_integer("network::node_id"));
            ::Network.send_message(node);
        }
        return 0;
    }

    function handle_connect_failure() {
        ::System.message("Could not join the host");
    }

    function handle_disconnect(node) {
        ::System.message("Node ", node, " disconnected");
        net_peer = -1;
    }

    function handle_message(node) {
        local type = ::Network.get_read_type(node);
        local kind = ::Network.get_read_kind(node);
        if (type == MSG_CHAT) {
            ::System.message("Node ", node, " says: ", ::Network.read_string(node));
        } else if (type == MSG_PING && kind == 1) {
            // Answer with the same counter and time stamp.
            local count = ::Network.read_varint(node);
            local sent_at = ::Network.read_int32(node);
            ::System.message("Ping ", count, " from node ", node);
            if (::Network.create_response_message(node, 0)) {
                ::Network.write_varint(node, count);
                ::Network.write_int32(node, sent_at);
                ::Network.send_message(node);
            }
        } else if (type == MSG_PING && kind == 2) {
            local count = ::Network.read_varint(node);
            local ms = (::System.get_system_milliseconds() - ::Network.read_int32(node)) & 0xFFFFFFFF;
            ::System.message("Pong ", count, " from node ", node, " after ", ms, " ms");
        }
    }

    function send_ping() {
        if (!::Network.create_request_message(net_peer, MSG_PING)) return;
        pings++;
        ::Network.write_varint(net_peer, pings);
        ::Network.write_int32(net_peer, ::System.get_system_milliseconds());
        ::Network.send_message(net_peer);
    }

    function update(dt) {
        elapsed += dt;
        frames++;
        if (quit_after > 0 && elapsed >= quit_after) ::System.request_quit();
        if (net_mode == 2 && net_peer != -1 && elapsed >= next_ping) {
            next_ping = elapsed + 1.0;
            send_ping();
        }
        if (elapsed >= next_report) {
            next_report += REPORT_INTERVAL;
            ::System.message(::System.format("t=", elapsed, "s frames=", frames, " fps=", ::System.get_fps()));
        }
    }

    // The screen is cleared to a dusk colour that the last dice roll tints warmer.
    warmth = 0;
    function show_background() {
        ::System.set_clear_screen(true);
        local w = warmth / 12.0;
        ::System.set_clear_color(0.10 + 0.30 * w, 0.12 + 0.10 * w, 0.25 - 0.10 * w, 1.0);
    }

    function key_down(key) {
        if (key == KEY_ESC) {
            ::System.message("Escape pressed, quitting.");
            ::System.request_quit();
        } else if (key == KEY_SPACE) {
            local a = dice.get_random_int(1, 6), b = dice.get_random_int(1, 6);
            ::System.message("Dice: ", a, " and ", b);
            warmth = a + b;
            show_background();
            play_effect("dice");
        } else if (key == KEY_UP || key == KEY_DOWN) {
            change_music_volume(key == KEY_UP ? 0.25 : -0.25);
        } else if (key == KEY_ENTER) {
            if (::System.is_music_playing()) {
                ::System.stop_music();
                music = null;
                ::System.message("Music stopped");
            } else {
                start_music();
                ::System.message("Music started");
            }
        } else if (key == MOUSE_LEFT) {
            local p = ::System.get_mouse_position();
            ::System.message("Click at ", p[0].tointeger(), ",", p[1].tointeger());
            // The click sounds from the side of the window it happened on.
            local size = [0, 0];
            ::System.get_screen_size(size);
            play_effect("click", size[0] > 0 ? p[0] * 2.0 / size[0] - 1.0 : 0.0);
        } else if (key == MOUSE_WHEEL_UP || key == MOUSE_WHEEL_DOWN) {
            ::System.message(key == MOUSE_WHEEL_UP ? "Wheel up" : "Wheel down");
        }
    }

    function application_will_terminate() {
        ::System.message("Goodbye after ", frames, " frames.");
    }
}

return DemoApplication();
