// The moth game: a moth flies over a night meadow collecting lanterns while bats chase their
// own errands. Sprites and animated sprites, tweens (moves, turns, fades), collisions, a view
// that follows the moth, a HUD scene with scaled text in palette colours, particles.
// Arrow keys or WASD fly, a click sends the moth gliding there (or stuns a bat under the
// pointer), Space rolls the dice that tint the sky.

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


class GameScreen {
    name = "game";
    app = null; ui = null;
    world = null; world_view = null;
    hud = null; hud_view = null; hud_icons = null; score_text = null; help_text = null;
    moth = null; dust = null; lanterns = null; bats = null; edges = null;
    field_random = null;
    score = 0; bumps = 0;
    cam_x = 0.0; cam_y = 0.0;
    hud_width = 800;

    constructor(owner, w, h) {
        app = owner;
        field_random = app.field_random;
        ui = ScreenUI("game");
        ui.back_button(app);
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

        // The lantern count on top in screen pixels.
        hud_width = w;
        hud_view = ::View2d();
        hud_view.set_viewport_size(w, h);
        hud_view.set_canvas_size(w, h);
        hud = ::Scene();
        hud.set_view(hud_view);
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
        score_text = ::SceneObject();
        score_text.set_scene(hud);
        score_text.set_font("demo");
        help_text = ::SceneObject();
        help_text.set_scene(hud);
        help_text.set_font("demo");
        help_text.set_font_scale(0.8);
        help_text.set_text_width(420.0);
        help_text.set_position(20, h - 90);
        help_text.set_text("^1Arrow keys^0 or ^1WASD^0 fly the moth, a ^1click^0 glides it there or stuns a ^2bat^0, "
                           + "^1Space^0 rolls the dice. Collect the lanterns; mind the bats.");
        show_score();
        follow_camera(1.0);
    }

    function enter() {
        // The help fades out over a while each time the screen opens.
        help_text.set_color([1.0, 1.0, 1.0, 0.9]);
        help_text.fade_alpha_to(0.0, 12.0);
    }
    function leave() {}

    function random_spot() {
        return [field_random.get_random_float(60.0, FIELD_W - 60.0), field_random.get_random_float(60.0, FIELD_H - 60.0)];
    }

    function collected(lantern) {
        lantern.collect();
        score++;
        show_score();
        app.play_effect("click");
        app.sparkle(world, lantern.get_position(), "lantern_burst", 3);
        float_text(lantern.get_position(), "^1+1");
        ::System.message("Lantern collected, score ", score);
    }

    function bitten(bat) {
        bat.stun();
        bumps++;
        if (score > 0) score--;
        show_score();
        moth.fade_alpha_to(0.2, 0.15);
        app.play_effect("dice", -0.5);
        float_text(moth.get_position(), "^2Ouch!");
        ::System.message("A bat bumped the moth, score ", score);
    }

    function show_score() {
        foreach (i, icon in hud_icons) icon.set_enabled(i < score);
        // Kept against the right edge by its measured width.
        score_text.set_text("^1Lanterns^0 " + score + "   ^2Bumps^0 " + bumps);
        local size = score_text.get_text_size();
        score_text.set_position(hud_width - 20 - size[0], 10);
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
        app.keep_for(s, 0.8);
    }

    // The camera eases toward the moth and stays inside the meadow; the moss scrolls at half speed.
    function follow_camera(k) {
        local p = moth.get_position();
        local x = p[0] < 400 ? 400 : p[0] > FIELD_W - 400 ? FIELD_W - 400 : p[0];
        local y = p[1] < 300 ? 300 : p[1] > FIELD_H - 300 ? FIELD_H - 300 : p[1];
        cam_x += (x - cam_x) * k;
        cam_y += (y - cam_y) * k;
        world_view.set_camera_position(cam_x, cam_y);
        app.moss.set_position(-cam_x * 0.5, -cam_y * 0.5);
    }

    function steer(dt) {
        local dx = 0.0, dy = 0.0;
        if (::System.is_key_down(KEY_LEFT) || ::System.is_key_down(KEY_A)) dx -= 1;
        if (::System.is_key_down(KEY_RIGHT) || ::System.is_key_down(KEY_D)) dx += 1;
        if (::System.is_key_down(KEY_UP) || ::System.is_key_down(KEY_W)) dy -= 1;
        if (::System.is_key_down(KEY_DOWN) || ::System.is_key_down(KEY_S)) dy += 1;
        local stick = ::System.get_joystick_direction();
        dx += stick[0];
        dy += stick[1];
        if (dx == 0 && dy == 0 && app.autopilot) {
            // Headless runs: head for the nearest lit lantern.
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

    function update(dt) {
        steer(dt);
        world.update(dt);
        hud.update(dt);
        follow_camera(dt * 4.0 > 1.0 ? 1.0 : dt * 4.0);
        dust.set_position(moth.get_position());
    }

    function render() {
        app.backdrop.render_2d();
        world.render_2d();
        hud.render_2d();
    }

    function key_down(key) {
        if (key == KEY_SPACE) {
            local a = app.dice.get_random_int(1, 6), b = app.dice.get_random_int(1, 6);
            ::System.message("Dice: ", a, " and ", b);
            app.set_dusk(a + b);
            app.play_effect("dice");
            return true;
        }
        if (key == MOUSE_LEFT) {
            local p = ::System.get_mouse_position();
            ::System.message("Click at ", p[0].tointeger(), ",", p[1].tointeger());
            click(p);
            // The click sounds from the side of the window it happened on.
            app.play_effect("click", p[0] * 2.0 / hud_width - 1.0);
            return true;
        }
        return false;
    }
    function key_up(key) { return false; }
}
