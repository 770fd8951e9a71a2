// The demo's application object: the engine calls its slots every frame and on every event.
//
// The game: a moth flies over a night meadow collecting lanterns while bats chase their own
// errands. Arrow keys or WASD fly, a click sends the moth gliding there (or stuns a bat under
// the pointer), Space rolls the dice that tint the sky.

::System.run_script("scripts/menu.nut");
::System.run_script("scripts/logo.nut");

// A lantern glows (its alpha pulses with fade tweens) until the moth reaches it, then rises
// and fades, and lights up again elsewhere.
class Lantern extends ::SceneObject {
    game = null;
    lit = true;
    constructor(owner, x, y) {
        base.constructor();
        game = owner;
        set_scene(game.world);
        set_layer(0);
        set_sprite("lantern");
        set_position(x, y);
        add_collision_circle([0, 0], 18.0);
        set_collision_bits(HIT_LANTERN, 0);
        glow();
    }
    function glow() {
        fade_alpha_to(get_color()[3] > 0.8 ? 0.55 : 1.0, 0.6 + game.field_random.get_random_float(0.0, 0.6));
    }
    function on_fade_alpha_end() {
        if (lit) {
            glow();
        } else {
            // Gone: light up again somewhere else after the rise.
            lit = true;
            set_scale(1.0, 1.0);
            set_position(game.random_spot());
            set_collision_bits(HIT_LANTERN, 0);
            fade_alpha_to(1.0, 0.5);
        }
    }
    function collect() {
        lit = false;
        set_collision_bits(0, 0);
        local p = get_position();
        move_to2([p[0], p[1] - 60], 0.6, 0.1, 0.3);
        set_scale(1.8, 1.8);
        fade_alpha_to(0.0, 0.6);
    }
}

// A bat flies from one random spot to the next with an accelerate-cruise-decelerate tween; a
// click on it sends it spinning.
class Bat extends ::SceneObject {
    game = null;
    constructor(owner) {
        base.constructor();
        game = owner;
        set_scene(game.world);
        set_layer(2);
        set_sprite("bat");
        play_random();
        set_position(game.random_spot());
        add_collision_circle([0, 0], 16.0);
        set_collision_bits(HIT_BAT, 0);
        fly();
    }
    function fly() {
        local to = game.random_spot();
        local from = get_position();
        local dx = to[0] - from[0], dy = to[1] - from[1];
        local time = sqrt(dx * dx + dy * dy) / 180.0 + 0.2;
        move_to2(to, time, time * 0.3, time * 0.3);
        // Lean into the flight.
        rotate_to(dx < 0 ? -12.0 : 12.0, 60.0);
    }
    function on_move_end() { fly(); }
    function stun() {
        stop_move();
        rotate(720.0);
        fade_alpha_to(0.3, 0.8);
        set_collision_bits(0, 0);
    }
    function on_fade_alpha_end() {
        if (get_color()[3] < 0.5) {
            stop_rotate();
            set_rotation(0.0);
            fade_alpha_to(1.0, 0.8);
        } else {
            set_collision_bits(HIT_BAT, 0);
            fly();
        }
    }
}

// The moth: flaps all the time, hits lanterns and bats.
class Moth extends ::SceneObject {
    game = null;
    constructor(owner) {
        base.constructor();
        game = owner;
        set_scene(game.world);
        set_layer(1);
        set_sprite("moth_fly");
        play();
        set_position(FIELD_W / 2, FIELD_H / 2);
        add_collision_circle([0, 0], 16.0);
        set_collision_bits(HIT_MOTH, HIT_LANTERN | HIT_BAT);
    }
    function on_collision(other) {
        if (other instanceof Lantern) game.collected(other);
        else if (other instanceof Bat) game.bitten(other);
    }
    function on_fade_alpha_end() {
        if (get_color()[3] < 1.0) fade_alpha_to(1.0, 0.15);
    }
}

class DemoApplication {
    // Two-instance mode (CVar network::mode): 0 runs alone, 1 hosts, 2 connects to the host.
    net_mode = 0;
    net_peer = -1;       // node id of the other instance once connected
    next_ping = 1.0;
    pings = 0;
    MSG_CHAT = ::Network.type_from_string("CHAT");  // one-shot: a line of text
    MSG_PING = ::Network.type_from_string("PING");  // request and response: counter, time stamp

    dice = null;  // seeded generator: the same seed rolls the same numbers on every run
    field_random = null;  // places lanterns and bats, apart from the dice
    elapsed = 0.0;
    next_report = REPORT_INTERVAL;
    frames = 0;

    function preinit() {
        ::System.register_cvar("demo::launch_count", 0);
        local launches = ::System.get_cvar_integer("demo::launch_count") + 1;
        ::System.set_cvar("demo::launch_count", launches);
        ::System.message(DEMO_TITLE, ": launch number ", launches);
        dice = RandomGenerator(DEMO_DICE_SEED);
        field_random = RandomGenerator(DEMO_DICE_SEED + 1);
    }

    quit_after = 0.0;  // seconds; 0 runs until Escape or the window is closed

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
        show_background();
        // The moth's texture: loaded once through the resource cache and kept for the run
        // (a failure would be logged with its reason).
        ::System.cache_resource("texture", "moth");
        ::System.message("Texture 'moth' cached.");
        build_scenes(size[0], size[1]);
        menu = TitleMenu(this);
        build_corner_lantern(size[0], size[1]);
        ::System.message("Press Space to roll the dice, Escape or close the window to quit.");
        ::System.message("Arrow keys or WASD fly the moth; click to glide there or to stun a bat.");
        ::System.message("Page Up and Page Down change the music volume, Enter stops or starts the music.");
        ::System.message("Tab opens and closes the title menu.");
        ::System.set_music_sound_category(SOUND_CATEGORY_MUSIC);
        start_music();
        menu.show_music(::System.is_music_playing());
        net_mode = ::System.get_cvar_integer("network::mode");
        if (net_mode != 0) start_network();
    }

    music = null;  // the music channel, held so that the tune loops until it is stopped
    menu = null;   // the title menu (SimpleUI); while it is open the moth flies by itself

    function close_menu() { show_menu(false); }
    function show_menu(on) {
        menu.show(on);
        logo.set_enabled(on);
    }

    // --- The 3D lantern ------------------------------------------------------------------------
    // A lit, textured model turning in the bottom right corner, seen through a camera whose
    // viewport is that corner; the 2D HUD draws over it.
    camera3d = null; world3d = null; lantern3d = null; lantern_turn = 0.0;
    function build_corner_lantern(w, h) {
        camera3d = ::Camera();
        camera3d.set_viewport_position(w - 150, h - 170);
        camera3d.set_viewport_size(140, 160);
        camera3d.set_fov_angles(0.125, 0);
        camera3d.set_position([0.0, -5.0, 0.85]);
        world3d = ::World3d();
        world3d.set_light_direction([0.3, -1.0, 0.6]);
        world3d.set_light_color([1.0, 0.95, 0.85]);
        world3d.set_ambient_color([0.25, 0.25, 0.3]);
        lantern3d = ::ModelObject("lantern");
        world3d.add(lantern3d);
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
        menu.show_music(::System.is_music_playing());
    }

    // --- The scenes -----------------------------------------------------------------------------
    // Three scenes drawn in order: the moss far below (tiled, scrolling at half speed), the
    // meadow with the lanterns, the moth and the bats (its view follows the moth), and the
    // lantern count on top in screen pixels.
    backdrop = null; backdrop_view = null; moss = null;
    world = null; world_view = null;
    hud = null; hud_view = null; hud_icons = null; score_text = null; help_text = null;
    bumps = 0;
    moth = null; dust = null; logo = null; lanterns = null; bats = null; edges = null; sparks = null;
    score = 0;
    autopilot = false;

    function build_scenes(w, h) {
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

        world_view = ::View2d();
        world_view.set_viewport_size(w, h);
        world_view.set_canvas_size(800, 600);
        world = ::Scene();
        world.set_view(world_view);
        lanterns = [];
        for (local i = 0; i < LANTERN_COUNT; i++) lanterns.append(Lantern(this, 0, 0));
        foreach (l in lanterns) l.set_position(random_spot());
        bats = [];
        for (local i = 0; i < BAT_COUNT; i++) bats.append(Bat(this));
        moth = Moth(this);
        // The title's emblem, a clip in the HUD above the menu; its glint command throws sparks.
        local game = this;
        build_logo_clip(function(command) { game.glint(); });
        // Dust falling from the moth's wings: a steady emitter that follows it.
        dust = ::SceneObject();
        dust.set_scene(world);
        dust.set_layer(0);
        dust.set_emitter("moth_dust");
        // The meadow's edge: four lines.
        edges = [];
        local corners = [[0, 0], [FIELD_W, 0], [FIELD_W, FIELD_H], [0, FIELD_H]];
        for (local i = 0; i < 4; i++) {
            local e = ::SceneObject();
            e.set_scene(world);
            e.set_layer(-1);
            e.set_position(corners[i]);
            e.set_line(corners[(i + 1) % 4]);
            e.set_color([1.0, 0.85, 0.5, 0.6]);
            edges.append(e);
        }
        sparks = [];

        hud_view_width = w;
        hud_view = ::View2d();
        hud_view.set_viewport_size(w, h);
        hud_view.set_canvas_size(w, h);
        hud = ::Scene();
        hud.set_view(hud_view);
        logo = ::SceneObject();
        logo.set_scene(hud);
        logo.set_layer(5);
        logo.set_position(210, 125);
        logo.play_clip("logo", true);
        hud_icons = [];
        for (local i = 0; i < 20; i++) {
            local icon = ::SceneObject();
            icon.set_scene(hud);
            icon.set_sprite("lantern");
            icon.set_scale(0.6, 0.6);
            icon.set_position(24 + i * 30, 24);
            icon.set_enabled(false);
            hud_icons.append(icon);
        }
        // Palette entries the texts pick with ^1 and ^2.
        ::System.set_text_color(1, [255, 200, 90, 255]);
        ::System.set_text_color(2, [190, 150, 255, 255]);
        score_text = ::SceneObject();
        score_text.set_scene(hud);
        score_text.set_font("demo");
        help_text = ::SceneObject();
        help_text.set_scene(hud);
        help_text.set_font("demo");
        help_text.set_font_scale(0.8);
        help_text.set_text_width(420.0);
        help_text.set_position(20, h - 90);
        help_text.set_color([1.0, 1.0, 1.0, 0.9]);
        help_text.set_text("^1Arrow keys^0 or ^1WASD^0 fly the moth, a ^1click^0 glides it there or stuns a ^2bat^0. "
                           + "Collect the lanterns; mind the bats.");
        help_text.fade_alpha_to(0.0, 12.0);
        show_score();
        follow_camera(1.0);
    }

    function random_spot() {
        return [field_random.get_random_float(60.0, FIELD_W - 60.0), field_random.get_random_float(60.0, FIELD_H - 60.0)];
    }

    function collected(lantern) {
        lantern.collect();
        score++;
        show_score();
        play_effect("click");
        burst(lantern.get_position());
        float_text(lantern.get_position(), "^1+1");
        ::System.message("Lantern collected, score ", score);
    }

    function bitten(bat) {
        bat.stun();
        bumps++;
        if (score > 0) score--;
        show_score();
        moth.fade_alpha_to(0.2, 0.15);
        play_effect("dice", -0.5);
        float_text(moth.get_position(), "^2Ouch!");
        ::System.message("A bat bumped the moth, score ", score);
    }

    function show_score() {
        foreach (i, icon in hud_icons) icon.set_enabled(i < score);
        // Kept against the right edge by its measured width.
        score_text.set_text("^1Lanterns^0 " + score + "   ^2Bumps^0 " + bumps);
        local size = score_text.get_text_size();
        score_text.set_position(hud_view_width - 20 - size[0], 10);
    }
    hud_view_width = 800;

    // A burst of sparks out of a collected lantern: a one-pulse particle emitter. The object
    // disables itself once its last spark has gone; the list keeps it until then.
    function burst(at) {
        local s = ::SceneObject();
        s.set_scene(world);
        s.set_layer(3);
        s.set_position(at);
        s.set_emitter("lantern_burst");
        s.set_auto_destroy(true);
        sparks.append({ obj = s, until = elapsed + 1.5 });
    }

    function glint() {
        local s = ::SceneObject();
        s.set_scene(hud);
        s.set_layer(6);
        s.set_position(logo.get_position());
        s.set_emitter("logo_glint");
        s.set_auto_destroy(true);
        sparks.append({ obj = s, until = elapsed + 1.5 });
    }

    function float_text(at, text) {
        local s = ::SceneObject();
        s.set_scene(world);
        s.set_layer(4);
        s.set_font("demo");
        s.set_text(text);
        s.set_position(at[0] - 10, at[1] - 30);
        s.move_to([at[0] - 10, at[1] - 90], 80.0);
        s.fade_alpha_to(0.0, 0.75);
        sparks.append({ obj = s, until = elapsed + 0.8 });
    }

    // The camera eases toward the moth and stays inside the meadow.
    function follow_camera(k) {
        local p = moth.get_position();
        local x = p[0] < 400 ? 400 : p[0] > FIELD_W - 400 ? FIELD_W - 400 : p[0];
        local y = p[1] < 300 ? 300 : p[1] > FIELD_H - 300 ? FIELD_H - 300 : p[1];
        cam_x += (x - cam_x) * k;
        cam_y += (y - cam_y) * k;
        world_view.set_camera_position(cam_x, cam_y);
        moss.set_position(-cam_x * 0.5, -cam_y * 0.5);
    }
    cam_x = 0.0; cam_y = 0.0;

    function steer(dt) {
        local dx = 0.0, dy = 0.0;
        if (::System.is_key_down(KEY_LEFT) || ::System.is_key_down(KEY_A)) dx -= 1;
        if (::System.is_key_down(KEY_RIGHT) || ::System.is_key_down(KEY_D)) dx += 1;
        if (::System.is_key_down(KEY_UP) || ::System.is_key_down(KEY_W)) dy -= 1;
        if (::System.is_key_down(KEY_DOWN) || ::System.is_key_down(KEY_S)) dy += 1;
        if (dx == 0 && dy == 0 && (autopilot || menu.shown)) {
            // Headless runs and the title screen: head for the nearest lit lantern.
            local p = moth.get_position(), best = null, bd = 1e9;
            foreach (l in lanterns) {
                if (!l.lit) continue;
                local q = l.get_position();
                local d = (q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]);
                if (d < bd) { bd = d; best = q; }
            }
            if (best) { dx = best[0] - p[0]; dy = best[1] - p[1]; }
        }
        if (dx == 0 && dy == 0) return;
        moth.stop_move();
        local len = sqrt(dx * dx + dy * dy);
        local p = moth.get_position();
        local speed = 320.0 * dt / len;
        local x = p[0] + dx * speed, y = p[1] + dy * speed;
        moth.set_position(x < 20 ? 20 : x > FIELD_W - 20 ? FIELD_W - 20 : x, y < 20 ? 20 : y > FIELD_H - 20 ? FIELD_H - 20 : y);
        moth.set_angle(dx * 15.0 / len);
    }

    function click(p) {
        local c = world_view.screen_to_canvas(p);
        foreach (b in bats) {
            if (b.test_collision_with_point(c)) {
                b.stun();
                ::System.message("Bat stunned");
                return;
            }
        }
        moth.move_to2(c, 0.8, 0.2, 0.4);
    }

    function render() {
        backdrop.render_2d();
        world.render_2d();
        world3d.render(camera3d);
        hud.render_2d();
        menu.render();
    }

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
        steer(dt);
        world.update(dt);
        hud.update(dt);
        menu.update(dt);
        follow_camera(dt * 4.0 > 1.0 ? 1.0 : dt * 4.0);
        lantern_turn += dt * 0.25;
        lantern3d.set_orientation(::quaternion_from_euler_angles(lantern_turn, 0.0, 0.0));
        dust.set_position(moth.get_position());
        // Spent sparks go.
        for (local i = sparks.len() - 1; i >= 0; i--)
            if (sparks[i].until <= elapsed) sparks.remove(i);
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

    function key_up(key) { menu.key_up(key); }

    function key_down(key) {
        // A click on the open menu stays there.
        if (menu.key_down(key)) return;
        if (key == KEY_ESC) {
            ::System.message("Escape pressed, quitting.");
            ::System.request_quit();
        } else if (key == KEY_SPACE) {
            local a = dice.get_random_int(1, 6), b = dice.get_random_int(1, 6);
            ::System.message("Dice: ", a, " and ", b);
            warmth = a + b;
            show_background();
            play_effect("dice");
        } else if (key == KEY_PAGE_UP || key == KEY_PAGE_DOWN) {
            change_music_volume(key == KEY_PAGE_UP ? 0.25 : -0.25);
        } else if (key == KEY_ENTER) {
            toggle_music();
        } else if (key == KEY_TAB) {
            show_menu(!menu.shown);
        } else if (key == MOUSE_LEFT) {
            local p = ::System.get_mouse_position();
            ::System.message("Click at ", p[0].tointeger(), ",", p[1].tointeger());
            click(p);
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
