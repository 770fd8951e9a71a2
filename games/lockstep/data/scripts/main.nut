// A lockstep multiplayer sample. Every node runs the same fixed-point simulation; the only
// thing that crosses the network is each node's input per tick and the CRC of its state, so
// a desynchronisation shows at once. The host plays alone first; a node that joins receives
// the host's state, builds its map from it, rolls back to it and plays along.
//
// network::mode: 1 host, 2 join, 3 play back the host's replay.

// --- Game state --------------------------------------------------------------------------------

class World extends StateObject </ world_seed = true /> {
    </ type = "uint32" /> seed = 0;
    </ type = "uint16" /> spawner_count = 0;
    </ type = "string" /> name = "";
}

class Spawner extends StateObject </ static_class = true /> {
    </ type = "fixed" /> x = 0;
    </ type = "fixed" /> y = 0;
    </ type = "uint8" /> rate = 0;
    </ type = "string" /> label = "";
}

// Holds everything that changes: the dynamic objects live only in `movers`.
class Arena extends StateObject </ static_class = true, fn_destroy_dynamic_objects = "drop_dynamic",
                                   fn_post_rollback = "after_rollback" /> {
    </ type = "uint32" /> tick = 0;
    </ type = "uint32" /> rng = 0;
    </ type = "sint32" /> score = 0;
    </ type = "ref[]" /> movers = null;
    </ type = "ref", nullable = true /> leader = null;
    rollbacks = 0;  // not game state: counts rollbacks on this node

    constructor() { base.constructor(); movers = []; }
    function drop_dynamic() { movers = []; leader = null; }
    function after_rollback() { rollbacks++; }
}

class Mover extends StateObject {
    </ type = "fixed" /> x = 0;
    </ type = "fixed" /> y = 0;
    </ type = "fixed" /> vx = 0;
    </ type = "fixed" /> vy = 0;
    </ type = "uint16" /> ttl = 0;
    </ type = "ref" /> home = null;
    </ type = "weakref" /> chase = null;
    // Often outlives its target: a mover flees from its rival while the rival exists.
    </ type = "weakref", nullable = true /> rival = null;
    </ type = "bool" /> has_rival = false;
    </ type = "string" /> name = "";
    </ type = "sint8[]" /> trail = null;
    constructor() { base.constructor(); trail = []; }
}

Network.register_state_class("World");
Network.register_state_class("Spawner");
Network.register_state_class("Arena");
Network.register_state_class("Mover");

// --- Simulation ----------------------------------------------------------------------------------

// Deterministic generator kept in the game state (a 32-bit LCG).
function next_rand(arena) {
    arena.rng = (arena.rng * 1103515245 + 12345) & 0xFFFFFFFF;
    return (arena.rng >> 8) & 0xFFFF;
}

function wrap(v) {
    v = v % ARENA;
    return v < 0 ? v + ARENA : v;
}

// The map that a world seed describes: its spawners, then the arena.
function build_map(world) {
    local spawners = [];
    local r = world.seed;
    for (local i = 0; i < world.spawner_count; i++) {
        r = (r * 1664525 + 1013904223) & 0xFFFFFFFF;
        local s = Spawner();
        s.x = fixed_from_int((r >> 8) % 100);
        s.y = fixed_from_int((r >> 16) % 100);
        s.rate = 2 + (r >> 4) % 5;
        s.label = "spawner " + i;
        spawners.append(s);
    }
    local arena = Arena();
    arena.rng = world.seed ^ 0x5A5A5A5A;
    return { spawners = spawners, arena = arena };
}

// One tick with both nodes' inputs (0..4 each).
function simulate(map, inputs) {
    local arena = map.arena;
    Network.tick_pregame();
    arena.tick = (arena.tick + 1) & 0xFFFFFFFF;
    local steer = fixed_from_int(inputs[0] - inputs[1]) / 8;
    foreach (s in map.spawners) {
        if (next_rand(arena) % 16 < s.rate) {
            local m = Mover();
            m.x = s.x;
            m.y = s.y;
            m.vx = fixed_from_int(next_rand(arena) % 5 - 2) / 4 + steer;
            m.vy = fixed_from_int(next_rand(arena) % 5 - 2) / 4;
            m.ttl = 10 + next_rand(arena) % 60;
            m.home = s;
            m.name = s.label + "/" + arena.tick;
            if (arena.movers.len() > 0) m.chase = arena.movers[next_rand(arena) % arena.movers.len()].weakref();
            if (arena.movers.len() > 1) {
                m.rival = arena.movers[next_rand(arena) % arena.movers.len()].weakref();
                m.has_rival = true;
            }
            arena.movers.append(m);
        }
    }
    local alive = [];
    foreach (m in arena.movers) {
        m.vx = fixed_mul(m.vx, 0xF800) + steer / 4;
        m.vy = fixed_mul(m.vy, 0xF800) + fixed_from_int(inputs[1]) / 64;
        if (m.chase != null) {
            m.vx += (m.chase.x - m.x) / 256;
            m.vy += (m.chase.y - m.y) / 256;
        }
        if (m.rival != null) {
            m.vx -= (m.rival.x - m.x) / 512;
            m.vy -= (m.rival.y - m.y) / 512;
        }
        m.x = wrap(m.x + m.vx);
        m.y = wrap(m.y + m.vy);
        if (m.trail.len() >= 4) m.trail.remove(0);
        m.trail.append(((m.vx >> 12) & 0xFF) - 128);
        m.ttl--;
        if (m.ttl > 0) alive.append(m);
        else arena.score = (arena.score + fixed_to_int(m.x) - 50) & 0x7FFFFFFF;
    }
    arena.movers = alive;  // the expired movers lose their last reference here and die
    arena.leader = alive.len() > 0 ? alive[0] : null;
    Network.tick_postgame();
}

function state_crc(slot) {
    Network.save_state(slot, 0);
    return Network.get_state_crc(slot);
}

// Movers whose rival expired: their nullable weak reference outlived its target.
function expired_rivals(map) {
    local n = 0;
    foreach (m in map.arena.movers) if (m.has_rival && m.rival == null) n++;
    return n;
}

// Rolls back to a slot and saves again at once: the state must be the slot's own, byte for byte.
function rollback_exactly(map, slot, what) {
    Network.rollback(slot);
    local crc = state_crc(SPARE_SLOT);
    if (crc != Network.get_state_crc(slot))
        ::System.fatal_error("Rolling back to ", what, " gave CRC ", crc, " instead of the slot's ", Network.get_state_crc(slot));
}

// --- The application -----------------------------------------------------------------------------

const MSG_INPUT = "INPT";  // one-shot: tick, input for that tick, CRC of an earlier tick
const MSG_JOIN = "JOIN";   // one-shot: the tick the join state was saved at, the last tick to play

class LockstepApp {
    mode = 0;
    node = 0;
    peer = -1;
    map = null;
    world = null;
    inputs = null;      // tick → [host input, joiner input]
    crcs = null;        // tick → [own CRC, peer CRC]
    join_tick = -1;     // first tick both nodes play together (host: after a join)
    host_crc = 0;       // CRC of the state the host sent
    end_tick = -1;
    replay_ticks = 0;
    input_type = 0;
    join_type = 0;
    done = false;

    function init() {
        mode = ::System.get_cvar_integer("network::mode");
        node = ::System.get_cvar_integer("network::node_id");
        input_type = Network.type_from_string(MSG_INPUT);
        join_type = Network.type_from_string(MSG_JOIN);
        inputs = {};
        crcs = {};
        if (mode == 3) return play_back_replay();
        Network.init_default_handler();
        local port = ::System.get_cvar_integer("network::port");
        if (mode == 1) {
            start_host_game();
            if (!Network.listen(node, port)) ::System.fatal_error("Could not listen on port ", port);
        } else if (mode == 2) {
            if (!Network.connect(node, ::System.get_cvar("network::host"), port, REPLAY_VERSION))
                ::System.fatal_error("Could not connect");
        } else {
            ::System.message("Set network::mode to 1 (host), 2 (join) or 3 (replay).");
            ::System.request_quit();
        }
    }

    function start_host_game() {
        Network.creating_map();
        world = World();
        world.seed = ::System.get_cvar_integer("lockstep::seed") & 0xFFFFFFFF;
        world.spawner_count = SPAWNERS;
        world.name = "arena of seed " + world.seed;
        map = build_map(world);
        Network.map_created();
        Network.replay_create("lockstep.replay", REPLAY_TAG, REPLAY_VERSION);
        Network.replay_add_save(ELEMENT_SAVE);
        ::System.message("Host started, seed ", world.seed);
    }

    // Input of a node for a tick: what a player would press, here a fixed pattern per node.
    function own_input(tick) { return (tick * 7 + node * 3) % 5; }

    function inputs_for(tick) {
        if (join_tick < 0 || tick < join_tick) return mode == 1 ? [own_input(tick), 0] : null;
        if (!inputs.rawin(tick)) return null;
        local i = inputs[tick];
        return (i[0] == null || i[1] == null) ? null : i;
    }

    function store_input(tick, who, value) {
        if (!inputs.rawin(tick)) inputs[tick] <- [null, null];
        inputs[tick][who] = value;
    }

    function update(dt) {
        if (mode == 2 && map == null && join_tick >= 0 && Network.is_state(0)) enter_game();
        if (done || map == null) return;
        // Catch up a few ticks per frame when the inputs allow.
        for (local n = 0; n < 4 && !done; n++) {
            local tick = map.arena.tick + 1;
            if (end_tick >= 0 && tick > end_tick) { finish(); break; }
            if (mode == 1 && join_tick < 0 && peer >= 0 && map.arena.tick >= SOLO_TICKS) start_join();
            local i = inputs_for(tick);
            if (i == null) break;
            step(tick, i);
            if (join_tick >= 0 && tick >= join_tick) send_input(tick);
        }
    }

    function step(tick, i) {
        simulate(map, i);
        local crc = state_crc(tick % CRC_SLOTS);
        if (!crcs.rawin(tick)) crcs[tick] <- [null, null];
        crcs[tick][0] = crc;
        Network.log(tick, "crc ", crc, " movers ", map.arena.movers.len(), " score ", map.arena.score);
        if (mode == 1) {
            Network.replay_create_element(ELEMENT_TICK);
            Network.replay_write_uint32(tick);
            Network.replay_write_uint8(i[0]);
            Network.replay_write_uint8(i[1]);
            Network.replay_write_uint32(crc);
            Network.replay_finish_element();
            if (tick % REPLAY_SAVE_EVERY == 0) Network.replay_add_save(ELEMENT_SAVE);
            if (tick % RESIM_EVERY == 0 && tick > RESIM_SPAN) check_resimulation(tick);
        }
        acknowledge(tick);
    }

    // Rolls back RESIM_SPAN ticks and simulates them again from the recorded inputs: the
    // state must come out the same, bit for bit.
    function check_resimulation(tick) {
        local from = tick - RESIM_SPAN;
        local expected = crcs[tick][0];
        rollback_exactly(map, from % CRC_SLOTS, "tick " + from);
        if (map.arena.tick != from) ::System.fatal_error("Rollback reached tick ", map.arena.tick, " not ", from);
        ::System.message("Rolled back to tick ", from, ": ", expired_rivals(map), " movers have an expired rival");
        for (local t = from + 1; t <= tick; t++) simulate(map, inputs_for(t));
        local crc = state_crc(tick % CRC_SLOTS);
        if (crc != expected) ::System.fatal_error("Re-simulation of ticks ", from + 1, "-", tick, " gave CRC ", crc,
                                                  " instead of ", expected);
        ::System.message("Re-simulated ticks ", from + 1, "-", tick, ": CRC ", crc, " matches");
    }

    // After simulating a tick: its CRC, and our input for the tick INPUT_DELAY ahead.
    function send_input(tick) {
        local ahead = tick + INPUT_DELAY;
        local value = -1;
        if (ahead <= end_tick) {
            value = own_input(ahead);
            store_input(ahead, mode == 1 ? 0 : 1, value);
        }
        send_tick_message(tick, crcs[tick][0], ahead, value);
    }

    function send_tick_message(crc_tick, crc, input_tick, input) {
        if (peer < 0 || !Network.create_oneshot_message(peer, input_type)) return;
        Network.write_int32(peer, crc_tick);
        Network.write_int32(peer, crc);
        Network.write_int32(peer, input_tick);
        Network.write_int32(peer, input);
        Network.send_message(peer);
    }

    // A tick whose CRCs from both nodes agree is confirmed; its log lines become final.
    function acknowledge(tick) {
        if (join_tick < 0 || tick < join_tick || !crcs.rawin(tick)) return;
        local c = crcs[tick];
        if (c[0] == null || c[1] == null) return;
        if (c[0] != c[1]) ::System.fatal_error("Desynchronised at tick ", tick, ": CRC ", c[0], " here, ", c[1], " on node ", peer);
        Network.log_ack_frames(tick, tick);
        if (tick == end_tick) ::System.message("Tick ", tick, " confirmed by both nodes");
    }

    // The host saves the state at the current tick and sends it to the joining node.
    function start_join() {
        local tick = map.arena.tick;
        join_tick = tick + 1;
        end_tick = tick + TICKS_AFTER_JOIN;
        Network.save_state(JOIN_SLOT, 0);
        ::System.message("Join state: ", expired_rivals(map), " movers have an expired rival");
        if (!Network.create_oneshot_message(peer, join_type)) ::System.fatal_error("Could not send JOIN");
        Network.write_int32(peer, tick);
        Network.write_int32(peer, end_tick);
        Network.write_int32(peer, Network.get_state_crc(JOIN_SLOT));
        Network.send_message(peer);
        if (!Network.send_state(peer, JOIN_SLOT)) ::System.fatal_error("Could not send the state");
        // The first INPUT_DELAY ticks: the host's inputs go out now, the joining node's are
        // zero on both sides.
        for (local t = join_tick; t < join_tick + INPUT_DELAY; t++) {
            store_input(t, 0, own_input(t));
            store_input(t, 1, 0);
            send_tick_message(-1, 0, t, own_input(t));
        }
        ::System.message("Node ", peer, " joins at tick ", join_tick, ", state CRC ", Network.get_state_crc(JOIN_SLOT));
    }

    // The joining node: state in slot 0 and the JOIN message arrived; build the map and roll back.
    function enter_game() {
        local received = Network.get_state_crc(0);
        if (received != host_crc) return refuse_corrupt_state(received);
        Network.creating_map();
        world = World();
        if (!Network.load_world_object(0)) ::System.fatal_error("Could not load the world object");
        map = build_map(world);
        Network.map_created();
        rollback_exactly(map, 0, "the received state");
        if (map.arena.tick != join_tick - 1) ::System.fatal_error("Joined at tick ", map.arena.tick);
        ::System.message("Join state: ", expired_rivals(map), " movers have an expired rival");
        for (local t = join_tick; t < join_tick + INPUT_DELAY; t++) store_input(t, 1, 0);
        // Ticks simulated from here on use both nodes' inputs.
        ::System.message("Joined at tick ", join_tick, ", state CRC ", Network.get_state_crc(0), ", ",
                         map.arena.movers.len(), " movers");
    }

    // A state damaged on the way: build the world to show what arrived, make sure it cannot
    // be passed on, and leave.
    function refuse_corrupt_state(received) {
        ::System.error("The received state is corrupt: CRC ", received, ", the host saved ", host_crc);
        Network.creating_map();
        world = World();
        local loaded = Network.load_world_object(0);
        map = build_map(world);
        Network.map_created();
        ::System.message("World object loaded: ", loaded, "; passing the state on: ", Network.send_state(peer, 0));
        done = true;
        ::System.request_quit();
    }

    function finish() {
        if (done) return;
        local t = end_tick;
        if (crcs.rawin(t) && crcs[t][1] == null) return;  // wait for the peer's last CRC
        done = true;
        if (mode == 1 && !Network.replay_save()) ::System.fatal_error("Could not save the replay");
        ::System.message("Finished at tick ", map.arena.tick);
        ::System.request_quit();
    }

    function handle_connect(n) {
        if (peer >= 0) return 5;  // one opponent only
        peer = n;
        ::System.message("Node ", n, " connected");
        return 0;
    }

    function handle_connect_failure() { ::System.fatal_error("Could not connect to the host"); }

    function handle_disconnect(n) {
        ::System.message("Node ", n, " disconnected");
        if (!done && (end_tick < 0 || map == null || map.arena.tick < end_tick)) ::System.fatal_error("Peer left early");
    }

    function handle_message(n) {
        local type = Network.get_read_type(n);
        if (type == join_type) {
            join_tick = Network.read_int32(n) + 1;
            end_tick = Network.read_int32(n);
            host_crc = Network.read_int32(n);
        } else if (type == input_type) {
            local crc_tick = Network.read_int32(n);
            local crc = Network.read_int32(n);
            local tick = Network.read_int32(n);
            local value = Network.read_int32(n);
            if (value >= 0) store_input(tick, mode == 1 ? 1 : 0, value);
            if (crc_tick >= join_tick && join_tick >= 0) {
                if (!crcs.rawin(crc_tick)) crcs[crc_tick] <- [null, null];
                crcs[crc_tick][1] = crc;
                if (map != null && crc_tick <= map.arena.tick) acknowledge(crc_tick);
            }
        }
        if (mode == 2 && map == null && join_tick >= 0 && Network.is_state(0)) enter_game();
        if (!done && end_tick >= 0 && map != null && map.arena.tick >= end_tick) finish();
    }

    // --- replay playback -------------------------------------------------------------------------

    function play_back_replay() {
        if (!Network.replay_load("lockstep.replay")) ::System.fatal_error("Could not load the replay");
        local count = Network.replay_element_count();
        Network.replay_open_element(0);
        Network.replay_copy_to_save_slot(0);
        Network.replay_close_element();
        Network.creating_map();
        world = World();
        if (!Network.load_world_object(0)) ::System.fatal_error("Could not load the world object");
        map = build_map(world);
        Network.map_created();
        Network.rollback(0);
        local checked = 0, saves = 0;
        for (local e = 1; e < count; e++) {
            Network.replay_open_element(e);
            if (Network.replay_read_element_tag() == ELEMENT_SAVE) {
                // A recorded state must equal the replayed one.
                Network.replay_copy_to_save_slot(CRC_SLOTS + 1);
                local recorded = Network.get_state_crc(CRC_SLOTS + 1);
                if (recorded != state_crc(CRC_SLOTS + 2)) ::System.fatal_error("Replay state differs at element ", e);
                rollback_exactly(map, CRC_SLOTS + 1, "the replay's state at element " + e);
                saves++;
            } else {
                local tick = Network.replay_read_uint32();
                local i = [Network.replay_read_uint8(), Network.replay_read_uint8()];
                local recorded = Network.replay_read_uint32();
                if (tick != map.arena.tick + 1) ::System.fatal_error("Replay skips to tick ", tick);
                simulate(map, i);
                local crc = state_crc(tick % CRC_SLOTS) & 0xFFFFFFFF;
                if (crc != recorded) ::System.fatal_error("Replay diverged at tick ", tick, ": ", crc, " != ", recorded);
                checked++;
            }
            Network.replay_close_element();
        }
        ::System.message("Replay reproduced ", checked, " ticks and ", saves, " saved states");
        ::System.request_quit();
    }
}

return LockstepApp();
