// The network screen's game: fireflies drift and bounce in a jar, each node steers a moth
// that scares them away. Every node runs the same fixed-point simulation over the state
// registry; what crosses the network is each node's input per tick and the CRC of its state
// after the tick. The host plays alone until a node joins; the joining node receives the
// host's state, builds its map from it and rolls back to it.
//
// A rollback request is an input like the arrow keys: it goes out in the lockstep stream, and
// at that tick both nodes roll back to the state they saved two seconds before (a ring of
// slots, one per tick), so they stay in sync while the fireflies jump back.

// --- Game state --------------------------------------------------------------------------------

class JarSeed extends StateObject </ world_seed = true /> {
    </ type = "uint32" /> seed = 0;
}

// A node's moth.
class Keeper extends StateObject </ static_class = true /> {
    </ type = "fixed" /> x = 0;
    </ type = "fixed" /> y = 0;
}

// Everything else that changes; the fireflies live only in `flies`.
class Jar extends StateObject </ static_class = true, fn_destroy_dynamic_objects = "drop_flies" /> {
    </ type = "uint32" /> tick = 0;
    </ type = "uint32" /> rng = 0;
    </ type = "uint32" /> born = 0;
    </ type = "ref[]" /> flies = null;
    constructor() { base.constructor(); flies = []; }
    function drop_flies() { flies = []; }
}

class Firefly extends StateObject {
    </ type = "fixed" /> x = 0;
    </ type = "fixed" /> y = 0;
    </ type = "fixed" /> vx = 0;
    </ type = "fixed" /> vy = 0;
    </ type = "uint16" /> ttl = 0;
    </ type = "uint8" /> hue = 0;
}

Network.register_state_class("JarSeed");
Network.register_state_class("Keeper");
Network.register_state_class("Jar");
Network.register_state_class("Firefly");

// --- Simulation (integers only: both nodes compute the same bits) --------------------------------

const JAR_W = 740;            // the jar in pixels; positions are 16.16 fixed point
const JAR_H = 330;
const MAX_FLIES = 36;
const KEEPER_STEP = 6;        // pixels a tick
const SCARE_RADIUS = 70;      // pixels
const INPUT_LEFT = 1;
const INPUT_RIGHT = 2;
const INPUT_UP = 4;
const INPUT_DOWN = 8;
const INPUT_ROLLBACK = 16;

function jar_rand(jar) {
    jar.rng = (jar.rng * 1103515245 + 12345) & 0xFFFFFFFF;
    return (jar.rng >> 8) & 0xFFFF;
}

function build_jar(seed) {
    local keepers = [];
    foreach (i, x in [JAR_W / 4, JAR_W * 3 / 4]) {
        local k = Keeper();
        k.x = fixed_from_int(x);
        k.y = fixed_from_int(JAR_H / 2);
        keepers.append(k);
    }
    local jar = Jar();
    jar.rng = seed ^ 0x2F6E2B1;
    return { keepers = keepers, jar = jar };
}

function clamp_int(v, lo, hi) { return v < lo ? lo : v > hi ? hi : v; }

// One tick with both nodes' inputs (bit sets of INPUT_*).
function simulate_jar(map, inputs) {
    local jar = map.jar;
    Network.tick_pregame();
    jar.tick = (jar.tick + 1) & 0xFFFFFFFF;
    foreach (i, k in map.keepers) {
        local input = inputs[i];
        local step = fixed_from_int(KEEPER_STEP);
        if (input & INPUT_LEFT) k.x -= step;
        if (input & INPUT_RIGHT) k.x += step;
        if (input & INPUT_UP) k.y -= step;
        if (input & INPUT_DOWN) k.y += step;
        k.x = clamp_int(k.x, 0, fixed_from_int(JAR_W));
        k.y = clamp_int(k.y, 0, fixed_from_int(JAR_H));
    }
    if (jar.flies.len() < MAX_FLIES && jar_rand(jar) % 4 == 0) {
        local f = Firefly();
        f.x = fixed_from_int(20 + jar_rand(jar) % (JAR_W - 40));
        f.y = fixed_from_int(20 + jar_rand(jar) % (JAR_H - 40));
        f.vx = (jar_rand(jar) % 0x600) * 0x100 - 0x30000;  // up to 3 pixels a tick either way
        f.vy = (jar_rand(jar) % 0x600) * 0x100 - 0x30000;
        f.ttl = 60 + jar_rand(jar) % 120;
        f.hue = jar.born % 3;
        jar.born = (jar.born + 1) & 0xFFFFFFFF;
        jar.flies.append(f);
    }
    local alive = [];
    local max_x = fixed_from_int(JAR_W), max_y = fixed_from_int(JAR_H);
    foreach (f in jar.flies) {
        // A moth close by scares the firefly away.
        foreach (k in map.keepers) {
            local dx = (f.x - k.x) >> 16, dy = (f.y - k.y) >> 16;
            if (dx * dx + dy * dy < SCARE_RADIUS * SCARE_RADIUS) {
                f.vx += dx > 0 ? 0x8000 : -0x8000;
                f.vy += dy > 0 ? 0x8000 : -0x8000;
            }
        }
        f.vx = clamp_int(fixed_mul(f.vx, 0xFC00), -0x50000, 0x50000);
        f.vy = clamp_int(fixed_mul(f.vy, 0xFC00), -0x50000, 0x50000);
        f.x += f.vx;
        f.y += f.vy;
        if (f.x < 0 || f.x > max_x) { f.vx = -f.vx; f.x = clamp_int(f.x, 0, max_x); }
        if (f.y < 0 || f.y > max_y) { f.vy = -f.vy; f.y = clamp_int(f.y, 0, max_y); }
        f.ttl--;
        if (f.ttl > 0) alive.append(f);
    }
    jar.flies = alive;  // the spent fireflies lose their last reference here and die
    Network.tick_postgame();
}

// --- The session: connection, lockstep stream, ring of saved states ------------------------------

const TICK_SECONDS = 0.05;         // 20 ticks a second
const ROLLBACK_TICKS = 40;         // two seconds
const RING_FIRST_SLOT = 1;         // slot 0 receives the host's state
const RING_SLOTS = 41;             // the states after the last ROLLBACK_TICKS + 1 ticks
const JOIN_SLOT = 50;
const SPARE_SLOT = 51;
const NET_INPUT_DELAY = 3;         // a node's input for tick t goes out while it plays tick t - 3
const JAR_SEED = 2027;
const MSG_INPUT = "INPT";          // one-shot: CRC tick, CRC, input tick, input
const MSG_JOIN = "JOIN";           // one-shot: the tick the join state was saved at, its CRC
const MSG_BYE = "BYE ";            // request and empty response: a node leaves
const LEAVE_TIMEOUT = 2.0;         // seconds a leaving node waits for the answer to its goodbye

class LockstepSession {
    screen = null;
    mode = 0;           // 1 host, 2 join
    node = 0;
    peer = -1;
    map = null;
    stream = 0;         // ticks played by this node, counted on both nodes alike (rollbacks do not rewind it)
    oldest = 0;         // the oldest tick a rollback may go back to (the join state for both nodes)
    join_tick = -1;     // first tick both nodes play together
    host_crc = 0;
    inputs = null;      // tick → [host input, joiner input]
    crcs = null;        // tick → [own CRC, peer CRC]
    confirmed = -1;     // last tick whose CRCs from both nodes agree
    confirmed_crc = 0;
    watch_tick = -1;    // a rollback tick whose confirmation is logged
    pending_rollback = false;
    clock = 0.0;
    ended = false;
    last_rollback = null;  // [state tick, stream tick] of the last rollback
    ping_ms = -1;
    pings = 0;
    next_ping = 1.0;
    elapsed = 0.0;
    input_type = 0; join_type = 0; chat_type = 0; ping_type = 0; bye_type = 0;
    leaving = null;     // while saying goodbye: [deadline, function to call once gone]

    constructor(owner, which) {
        screen = owner;
        mode = which;
        node = ::System.get_cvar_integer("network::node_id");
        inputs = {};
        crcs = {};
        input_type = ::Network.type_from_string(MSG_INPUT);
        join_type = ::Network.type_from_string(MSG_JOIN);
        chat_type = ::Network.type_from_string("CHAT");
        ping_type = ::Network.type_from_string("PING");
        bye_type = ::Network.type_from_string(MSG_BYE);
    }

    function start() {
        local port = ::System.get_cvar_integer("network::port");
        ::Network.init_default_handler();
        if (mode == 1) {
            ::System.message("Hosting as node ", node, " on port ", port);
            ::Network.creating_map();
            local seed = JarSeed();
            seed.seed = JAR_SEED;
            map = build_jar(seed.seed);
            map.seed <- seed;
            ::Network.map_created();
            save_tick();
            if (!::Network.listen(node, port)) return stop("Could not listen on port " + port);
        } else {
            local host = ::System.get_cvar("network::host");
            ::System.message("Connecting as node ", node, " to ", host, ":", port);
            if (!::Network.connect(node, host, port, DEMO_NET_VERSION)) return stop("Could not connect");
        }
        return true;
    }

    function stop(why) {
        ::System.message(why);
        ended = true;
        screen.show_status(why);
        return false;
    }

    function ring_slot(tick) { return RING_FIRST_SLOT + tick % RING_SLOTS; }

    // Saves the state after the current tick into its ring slot; returns its CRC.
    function save_tick() {
        local slot = ring_slot(stream);
        ::Network.save_state(slot, 0);
        return ::Network.get_state_crc(slot);
    }

    // What this node presses now; a rollback request goes out once.
    function own_input() {
        local i = 0;
        if (screen.is_current()) {
            if (::System.is_key_down(KEY_LEFT)) i = i | INPUT_LEFT;
            if (::System.is_key_down(KEY_RIGHT)) i = i | INPUT_RIGHT;
            if (::System.is_key_down(KEY_UP)) i = i | INPUT_UP;
            if (::System.is_key_down(KEY_DOWN)) i = i | INPUT_DOWN;
        }
        if (pending_rollback) {
            i = i | INPUT_ROLLBACK;
            pending_rollback = false;
        }
        return i;
    }

    function me() { return mode == 1 ? 0 : 1; }

    function inputs_for(tick) {
        // The host alone (before a node joins, or after it left) plays with its own input now.
        if (mode == 1 && (join_tick < 0 || peer < 0)) return [own_input(), 0];
        if (!inputs.rawin(tick)) return null;
        local i = inputs[tick];
        return (i[0] == null || i[1] == null) ? null : i;
    }

    function store_input(tick, who, value) {
        if (!inputs.rawin(tick)) inputs[tick] <- [null, null];
        inputs[tick][who] = value;
    }

    function update(dt) {
        elapsed += dt;
        if (leaving != null) {
            if (elapsed >= leaving[0]) gone();
            return;
        }
        if (mode == 2 && peer >= 0 && !ended && elapsed >= next_ping) {
            next_ping = elapsed + 1.0;
            send_ping();
        }
        if (ended || map == null) return;
        clock += dt;
        if (clock > 0.25) clock = 0.25;  // after a stall, catch up a few ticks, not all of them
        for (local n = 0; n < 4 && clock >= TICK_SECONDS; n++) {
            local tick = stream + 1;
            local i = inputs_for(tick);
            if (i == null) break;
            clock -= TICK_SECONDS;
            step(tick, i);
            if (peer >= 0 && join_tick >= 0) send_input(tick);
        }
    }

    function step(tick, i) {
        local rollback = ((i[0] | i[1]) & INPUT_ROLLBACK) != 0;
        stream = tick;
        if (rollback) {
            roll_back(tick);
        } else {
            simulate_jar(map, i);
        }
        local crc = save_tick();
        if (!crcs.rawin(tick)) crcs[tick] <- [null, null];
        crcs[tick][0] = crc;
        ::Network.log(tick, "jar tick ", map.jar.tick, " crc ", crc, " flies ", map.jar.flies.len());
        // A tick played alone is never confirmed: its line stays only in the all-frames log.
        if (join_tick < 0 || tick < join_tick) ::Network.log_discard_frames(tick, tick);
        if (rollback) {
            last_rollback = [map.jar.tick, tick];
            ::System.message("Rolled back to tick ", map.jar.tick, " at tick ", tick, ", CRC ", crc);
            screen.rolled_back(map.jar.tick);
            watch_tick = tick;
        }
        acknowledge(tick);
        // Old inputs and CRCs are not needed any more.
        local old = tick - ROLLBACK_TICKS - 8;
        if (inputs.rawin(old)) delete inputs[old];
        if (crcs.rawin(old)) delete crcs[old];
    }

    // Back to the state saved ROLLBACK_TICKS ticks ago (not before the join), exactly.
    function roll_back(tick) {
        local target = tick - 1 - ROLLBACK_TICKS;
        if (target < oldest) target = oldest;
        local slot = ring_slot(target);
        ::Network.rollback(slot);
        ::Network.save_state(SPARE_SLOT, 0);
        if (::Network.get_state_crc(SPARE_SLOT) != ::Network.get_state_crc(slot))
            ::System.error("Rolling back to tick ", target, " did not restore its state");
    }

    // After playing a tick: its CRC, and our input for the tick NET_INPUT_DELAY ahead.
    function send_input(tick) {
        local ahead = tick + NET_INPUT_DELAY;
        local value = own_input();
        store_input(ahead, me(), value);
        send_tick_message(tick, crcs[tick][0], ahead, value);
    }

    function send_tick_message(crc_tick, crc, input_tick, input) {
        if (peer < 0 || !::Network.create_oneshot_message(peer, input_type)) return;
        ::Network.write_int32(peer, crc_tick);
        ::Network.write_int32(peer, crc);
        ::Network.write_int32(peer, input_tick);
        ::Network.write_int32(peer, input);
        ::Network.send_message(peer);
    }

    // A tick whose CRCs from both nodes agree is confirmed.
    function acknowledge(tick) {
        if (join_tick < 0 || tick < join_tick || !crcs.rawin(tick)) return;
        local c = crcs[tick];
        if (c[0] == null || c[1] == null) return;
        if (c[0] != c[1]) {
            ::System.error("Desynchronised at tick ", tick, ": CRC ", c[0], " here, ", c[1], " on node ", peer);
            stop("Desynchronised");
            return;
        }
        ::Network.log_ack_frames(tick, tick);
        if (tick > confirmed) {
            confirmed = tick;
            confirmed_crc = c[0];
        }
        if (tick == watch_tick) {
            ::System.message("Tick ", tick, " confirmed by both nodes, CRC ", c[0]);
            watch_tick = -1;
        }
    }

    // The host saves the state of the current tick and sends it to the joining node.
    function start_join() {
        join_tick = stream + 1;
        oldest = stream;
        ::Network.save_state(JOIN_SLOT, 0);
        local crc = ::Network.get_state_crc(JOIN_SLOT);
        if (!::Network.create_oneshot_message(peer, join_type)) return stop("Could not send the join message");
        ::Network.write_int32(peer, stream);
        ::Network.write_int32(peer, crc);
        ::Network.send_message(peer);
        if (!::Network.send_state(peer, JOIN_SLOT)) return stop("Could not send the state");
        // The first NET_INPUT_DELAY ticks: the host's inputs go out now, the joining node's
        // are zero on both sides.
        for (local t = join_tick; t < join_tick + NET_INPUT_DELAY; t++) {
            local value = own_input();
            store_input(t, 0, value);
            store_input(t, 1, 0);
            send_tick_message(-1, 0, t, value);
        }
        ::System.message("Node ", peer, " joins at tick ", join_tick, ", state CRC ", crc);
    }

    // The joining node: the state in slot 0 and the join message arrived.
    function enter_game() {
        local received = ::Network.get_state_crc(0);
        if (received != host_crc) {
            ::System.error("The received state is corrupt: CRC ", received, ", the host saved ", host_crc);
            return stop("The received state is corrupt");
        }
        ::Network.creating_map();
        local seed = JarSeed();
        if (!::Network.load_world_object(0)) return stop("Could not load the world object");
        map = build_jar(seed.seed);
        map.seed <- seed;
        ::Network.map_created();
        ::Network.rollback(0);
        stream = join_tick - 1;
        oldest = stream;
        save_tick();
        for (local t = join_tick; t < join_tick + NET_INPUT_DELAY; t++) store_input(t, 1, 0);
        ::System.message("Joined at tick ", join_tick, ", state CRC ", received, ", ", map.jar.flies.len(), " fireflies");
    }

    function request_rollback() {
        if (ended || map == null) return;
        pending_rollback = true;
        ::System.message("Rollback requested at tick ", stream);
    }

    function send_ping() {
        if (!::Network.create_request_message(peer, ping_type)) return;
        pings++;
        ::Network.write_varint(peer, pings);
        ::Network.write_int32(peer, ::System.get_system_milliseconds());
        ::Network.send_message(peer);
    }

    function handle_connect(n) {
        if (peer >= 0) return 5;  // one other node only
        peer = n;
        ::System.message("Node ", n, " connected, game protocol ", ::Network.get_connection_version(n));
        if (::Network.create_oneshot_message(n, chat_type)) {
            ::Network.write_string(n, "hello from node " + node);
            ::Network.send_message(n);
        }
        if (mode == 1 && !ended) start_join();
        return 0;
    }

    function handle_connect_failure() { stop("Could not join the host"); }

    // Leaving with a goodbye: the other node answers it and closes its side at once; this node
    // closes on the answer. Neither then reads a connection the other has closed, which the
    // connection manager would report as a socket failure. `done` is called once gone.
    function leave(done) {
        if (leaving != null) return;
        if (peer < 0 || !::Network.create_request_message(peer, bye_type)) {
            ::Network.disconnect();
            done();
            return;
        }
        ::Network.send_message(peer);
        ::System.message("Leaving node ", peer);
        ended = true;
        leaving = [elapsed + LEAVE_TIMEOUT, done];
    }
    function gone() {
        local done = leaving[1];
        leaving = null;
        peer = -1;
        ::Network.disconnect();
        done();
    }

    // The other node says goodbye: answer, close, and (the host) wait for the next one.
    function farewell(n) {
        if (::Network.create_response_message(n, 0)) ::Network.send_message(n);
        ::Network.disconnect();
        ::System.message("Node ", n, " left");
        ::Network.log_discard_all_frames();
        peer = -1;
        join_tick = -1;
        inputs = {};
        if (mode == 2) {
            stop("The host left");
        } else if (!ended) {
            local port = ::System.get_cvar_integer("network::port");
            if (!::Network.listen(node, port)) stop("Could not listen on port " + port);
        }
    }

    function handle_disconnect(n) {
        ::System.message("Node ", n, " disconnected");
        if (n != peer) return;
        ::Network.log_discard_all_frames();
        peer = -1;
        if (mode == 2) {
            stop("The host left");
        } else {
            // The host plays on alone and may take another node.
            join_tick = -1;
            inputs = {};
        }
    }

    function handle_message(n) {
        local type = ::Network.get_read_type(n);
        local kind = ::Network.get_read_kind(n);
        if (type == bye_type && kind == 1) return farewell(n);
        if (type == bye_type && kind == 2) return leaving != null ? gone() : null;
        if (leaving != null) return;
        if (type == input_type) {
            local crc_tick = ::Network.read_int32(n);
            local crc = ::Network.read_int32(n);
            local tick = ::Network.read_int32(n);
            local value = ::Network.read_int32(n);
            // A node can be at most NET_INPUT_DELAY ticks ahead of the other, so its inputs are
            // for the next 2 x NET_INPUT_DELAY ticks and its CRCs for ticks up to
            // NET_INPUT_DELAY ahead; anything else does not come from this game.
            local first = map == null ? join_tick : stream + 1;
            if (join_tick < 0 || tick < first || tick >= first + 2 * NET_INPUT_DELAY || value < 0 || value >= 32
                || crc_tick > first + NET_INPUT_DELAY) {
                ::System.error("Node ", n, " sent input ", value, " for tick ", tick, " and a CRC for tick ", crc_tick,
                               " outside the lockstep window at tick ", stream, "; ignored");
                return;
            }
            store_input(tick, 1 - me(), value);
            if (join_tick >= 0 && crc_tick >= join_tick) {
                if (!crcs.rawin(crc_tick)) crcs[crc_tick] <- [null, null];
                crcs[crc_tick][1] = crc;
                if (map != null && crc_tick <= stream) acknowledge(crc_tick);
            }
        } else if (type == join_type) {
            local tick = ::Network.read_int32(n);
            host_crc = ::Network.read_int32(n);
            if (mode != 2 || map != null || tick < 0 || tick > 0x3FFFFFFF) {
                ::System.error("Node ", n, " sent a join at tick ", tick, ", which this node cannot take; ignored");
                return;
            }
            join_tick = tick + 1;
        } else if (type == chat_type) {
            ::System.message("Node ", n, " says: ", ::Network.read_string(n));
        } else if (type == ping_type && kind == 1) {
            // Answer with the same counter and time stamp.
            local count = ::Network.read_varint(n);
            local sent_at = ::Network.read_int32(n);
            if (count == 1) ::System.message("Ping ", count, " from node ", n);
            if (::Network.create_response_message(n, 0)) {
                ::Network.write_varint(n, count);
                ::Network.write_int32(n, sent_at);
                ::Network.send_message(n);
            }
        } else if (type == ping_type && kind == 2) {
            local count = ::Network.read_varint(n);
            ping_ms = (::System.get_system_milliseconds() - ::Network.read_int32(n)) & 0xFFFFFFFF;
            if (count == 1) ::System.message("Pong ", count, " from node ", n, " after ", ping_ms, " ms");
        }
        if (mode == 2 && map == null && !ended && join_tick >= 0 && ::Network.is_state(0)) enter_game();
    }
}
