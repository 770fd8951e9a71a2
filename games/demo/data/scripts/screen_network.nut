// Network: two instances play one small lockstep game (lockstep_jar.nut, run before this file
// so that its constants are known here) and show that the CRCs of their states agree. Arrow
// keys steer this node's moth; "Roll back 2 s" (or R) rolls both nodes back two seconds at
// the same tick.
//
// Host or join with the buttons (network::port, network::host), or start with network::mode 1
// (host) or 2 (join).

// --- The screen ----------------------------------------------------------------------------------

const JAR_X = 30;   // the jar's top left corner on the screen
const JAR_Y = 120;

class NetworkScreen {
    name = "network";
    app = null; ui = null;
    session = null;
    scene = null; view = null;
    host_button = null; join_button = null; rollback_button = null;
    status = null; crc_text = null; flash = null; keepers = null; flies = null;
    frame = null;  // the jar's four sides (a scene keeps no object alive by itself)
    status_text = "Host a game here, then start a second instance and join it.";

    constructor(owner, w, h) {
        app = owner;
        ui = ScreenUI("network");
        ui.back_button(app);
        local screen = this;
        host_button = ui.button("Host", 20, 548, 120, 40, function() { screen.start(1); });
        join_button = ui.button("Join", 150, 548, 120, 40, function() { screen.start(2); });
        rollback_button = ui.button("Roll back 2 s", ROLLBACK_BUTTON[0], ROLLBACK_BUTTON[1], ROLLBACK_BUTTON[2],
                                    ROLLBACK_BUTTON[3], function() { screen.request_rollback(); });
        rollback_button.set_hidden(true);
        view = ::View2d();
        view.set_viewport_size(w, h);
        view.set_canvas_size(w, h);
        scene = ::Scene();
        scene.set_view(view);
        local corners = [[JAR_X - 10, JAR_Y - 10], [JAR_X + JAR_W + 10, JAR_Y - 10],
                         [JAR_X + JAR_W + 10, JAR_Y + JAR_H + 10], [JAR_X - 10, JAR_Y + JAR_H + 10]];
        frame = [];
        for (local i = 0; i < 4; i++) {
            local e = ::SceneObject();
            e.set_scene(scene);
            e.set_position(corners[i]);
            e.set_line(corners[(i + 1) % 4]);
            e.set_color([0.7, 0.85, 1.0, 0.6]);
            frame.append(e);
        }
        flies = [];
        local hues = [[1.0, 0.9, 0.4, 1.0], [0.6, 1.0, 0.5, 1.0], [1.0, 0.6, 0.3, 1.0]];
        for (local i = 0; i < MAX_FLIES; i++) {
            local f = ::SceneObject();
            f.set_scene(scene);
            f.set_layer(1);
            f.set_sprite("lantern");
            f.set_scale(0.55, 0.55);
            f.set_enabled(false);
            flies.append(f);
        }
        keepers = [];
        foreach (i, tint in [[1.0, 0.85, 0.55, 1.0], [0.8, 0.7, 1.0, 1.0]]) {
            local k = ::SceneObject();
            k.set_scene(scene);
            k.set_layer(2);
            k.set_sprite("moth_fly");
            k.play();
            k.set_color(tint);
            k.set_enabled(false);
            keepers.append(k);
        }
        status = text_at(20, 8, "demo", 0.8);
        crc_text = text_at(20, 60, "mono", 0.9);
        flash = text_at(JAR_X + 20, JAR_Y + 20, "demo", 1.4);
        show_status(status_text);
    }

    function text_at(x, y, font, scale) {
        local t = ::SceneObject();
        t.set_scene(scene);
        t.set_layer(3);
        t.set_font(font);
        t.set_font_scale(scale);
        t.set_position(x, y);
        t.set_text_width(760.0);
        return t;
    }

    function is_current() { return app.current == this; }

    // Starts hosting (1) or joining (2), once per run.
    function start(which) {
        if (session != null) return;
        session = LockstepSession(this, which);
        host_button.set_hidden(true);
        join_button.set_hidden(true);
        rollback_button.set_hidden(false);
        show_status(which == 1 ? "Hosting: waiting for a node to join (the game runs meanwhile)."
                               : "Joining the host...");
        session.start();
    }
    function start_from_config() { start(::System.get_cvar_integer("network::mode") == 1 ? 1 : 2); }

    function request_rollback() { if (session != null) session.request_rollback(); }

    function show_status(text) { status.set_text(text); }

    function rolled_back(tick) {
        flash.set_text("^1Rolled back to tick " + tick);
        flash.set_color([1.0, 1.0, 1.0, 1.0]);
        flash.fade_alpha_to(0.0, 2.5);
        app.play_effect("dice");
    }

    // The lockstep game ticks on every screen; the network slots of the application come here.
    function session_update(dt) { if (session != null) session.update(dt); }
    function handle_connect(n) { return session != null ? session.handle_connect(n) : 5; }
    function handle_connect_failure() { if (session != null) session.handle_connect_failure(); }
    function handle_disconnect(n) { if (session != null) session.handle_disconnect(n); }
    function handle_message(n) { if (session != null) session.handle_message(n); }
    // Quitting: a node in a game says goodbye first, then `done` is called.
    function say_goodbye(done) {
        if (session != null && session.peer >= 0) session.leave(done);
        else done();
    }

    function enter() {}
    function leave() {}

    function update(dt) {
        local s = session;
        if (s != null && s.map != null) {
            local jar = s.map.jar;
            foreach (i, f in flies) {
                if (i < jar.flies.len()) {
                    local ff = jar.flies[i];
                    f.set_position(JAR_X + ff.x / 65536.0, JAR_Y + ff.y / 65536.0);
                    // Fade in when born, out in the last second.
                    local a = ff.ttl < 20 ? ff.ttl / 20.0 : 1.0;
                    f.set_color(ff.hue == 0 ? [1.0, 0.9, 0.45, a] : ff.hue == 1 ? [0.65, 1.0, 0.5, a] : [1.0, 0.6, 0.35, a]);
                    f.set_enabled(true);
                } else {
                    f.set_enabled(false);
                }
            }
            foreach (i, k in keepers) {
                local kk = s.map.keepers[i];
                k.set_position(JAR_X + kk.x / 65536.0, JAR_Y + kk.y / 65536.0);
                k.set_enabled(true);
            }
            local role = s.mode == 1 ? "Host, node " + s.node : "Joined, node " + s.node;
            local rb = s.last_rollback == null ? "" : " Last rollback: to tick " + s.last_rollback[0] + ".";
            if (!s.ended) {
                show_status(role + (s.peer >= 0 ? " with node " + s.peer : " alone")
                            + (s.ping_ms >= 0 && s.peer >= 0 ? ", ping " + s.ping_ms + " ms" : "")
                            + ". Arrow keys steer your moth, R rolls both nodes back 2 s." + rb);
            }
            local own = s.crcs.rawin(s.stream) ? s.crcs[s.stream][0] : 0;
            local text = ::System.format("Jar tick ", jar.tick, "  stream tick ", s.stream, "  CRC here ", crc_hex(own));
            if (s.confirmed >= 0)
                text += ::System.format("\n^3Both nodes agree^0 up to tick ", s.confirmed, ": CRC ", crc_hex(s.confirmed_crc));
            crc_text.set_text(text);
        }
        scene.update(dt);
    }

    function crc_hex(crc) {
        local text = "";
        for (local shift = 28; shift >= 0; shift -= 4) {
            local d = (crc >> shift) & 15;
            text += "0123456789ABCDEF".slice(d, d + 1);
        }
        return text;
    }

    function render() {
        app.backdrop.render_2d();
        scene.render_2d();
    }
    function key_down(key) {
        if (key == KEY_R) {
            request_rollback();
            return true;
        }
        return false;
    }
    function key_up(key) { return false; }
}
