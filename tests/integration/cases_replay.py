"""Replays through the engine: files written byte for byte, read back, refused when damaged,
saved at shutdown when the scripts did not, copied into save slots and rolled back to, and a
game recorded in one process played back in another."""
import os
import struct
import zlib

from harness import app, case, check

# A game whose world object holds only plain values (its map is built from them), so that a
# joining node or a replay player can load it alone; a static roster holds the units.
GAME = """
class World extends StateObject </ world_seed = true /> {
    </ type = "uint32" /> seed = 1;
    </ type = "uint8" /> room_count = 2;
    </ type = "uint16" /> tick = 0;
}
class Roster extends StateObject </ static_class = true, fn_destroy_dynamic_objects = "drop" /> {
    </ type = "ref[]" /> units = null;
    </ type = "ref[]" /> rooms = null;
    constructor() { base.constructor(); units = []; rooms = []; }
    function drop() { units = []; }
}
class Room extends StateObject </ static_class = true /> {
    </ type = "string" /> name = null;
}
class Unit extends StateObject {
    </ type = "sint16" /> hp = 50;
    </ type = "ref" /> room = null;
    </ type = "weakref" /> target = null;
}
foreach (c in ["World", "Roster", "Room", "Unit"]) Network.register_state_class(c);

function rnd(n) {
    ::world.seed = (::world.seed * 1103515245 + 12345) & 0x7FFFFFFF;
    return (::world.seed >> 8) % n;
}
// The static objects follow from the world object alone.
function build_statics() {
    ::roster <- Roster();
    for (local i = 0; i < ::world.room_count; ++i) {
        local r = Room();
        r.name = "room" + i;
        ::roster.rooms.append(r);
    }
}
function new_map(seed, rooms) {
    Network.creating_map();
    ::world <- World();
    ::world.seed = seed;
    ::world.room_count = rooms;
    build_statics();
    Network.map_created();
}
function tick(input) {
    Network.tick_pregame();
    ::world.tick++;
    for (local k = 0; k < input; ++k) {
        local u = Unit();
        u.room = ::roster.rooms[rnd(::roster.rooms.len())];
        ::roster.units.append(u);
    }
    if (::roster.units.len() > 1 && rnd(2) == 0) ::roster.units.remove(rnd(::roster.units.len()));
    foreach (u in ::roster.units) {
        u.hp = u.hp - rnd(5);
        if (rnd(3) == 0) u.target = ::roster.units[rnd(::roster.units.len())].weakref();
    }
    Network.tick_postgame();
}
function crc_now() { Network.save_state(1, 0); return Network.get_state_crc(1); }
::INPUTS <- [3, 1, 0, 2, 0, 1, 1, 0, 0, 2, 1, 0, 3, 0, 1];
TICK <- Network.type_from_string("TICK");
INIT <- Network.type_from_string("INIT");
"""


def replay_game(t, body, frames=1, files=None):
    return t.game(boot="", main=GAME + app("function update(dt) {\n" + body + "\n__quit_check(); }", frames=frames),
                  files=files)


def element(tag, payload):
    return struct.pack("<II", tag, len(payload) + 4) + payload + struct.pack(">I", zlib.crc32(payload))


def replay_file(tag, version, elements):
    return struct.pack("<III", tag, version, len(elements)) + b"".join(element(t, p) for t, p in elements)


@case
def replay_files_byte_for_byte(t):
    g = replay_game(t, """
        if (frames > 0) return;
        ::System.message("tags " + TICK + " " + INIT);
        Network.replay_create("replays/empty.rep", 7, 2);
        ::System.message("should save " + Network.replay_should_save());
        ::System.message("saved " + Network.replay_save());
        Network.replay_create("one.rep", 7, 2);
        Network.replay_create_element(0x41424344);
        Network.replay_write_uint16(258);
        Network.replay_finish_element();
        Network.replay_save();
        // A saved state, then a custom element with every kind of value.
        new_map(99, 3);
        tick(2);
        Network.replay_create("all.rep", -1, 0x1234);
        Network.replay_add_save(INIT);
        Network.save_state(3, 1);
        Network.replay_create_element(TICK);
        foreach (ok in [Network.replay_write_uint8(255), Network.replay_write_uint16(65535),
                        Network.replay_write_uint32(-2), Network.replay_write_fixed(-0x18000),
                        Network.replay_write_string("hello"), Network.replay_write_string("")])
            if (!ok) ::System.message("a write failed");
        Network.replay_finish_element();
        Network.replay_save();
        ::System.message("load " + Network.replay_load("all.rep") + " should save " + Network.replay_should_save());
        ::System.message("tag " + Network.replay_tag() + " version " + Network.replay_version()
                         + " count " + Network.replay_element_count());
        Network.replay_open_element(1);
        local values = [Network.replay_read_element_tag() == TICK, Network.replay_read_uint8(),
                        Network.replay_read_uint16(), Network.replay_read_uint32(), Network.replay_read_fixed(),
                        Network.replay_read_string(), Network.replay_read_string(), Network.replay_read_uint8()];
        local text = "values";
        foreach (v in values) text += " " + v;
        ::System.message(text);
        Network.replay_close_element();
        Network.replay_open_element(0);
        ::System.message("first tag " + (Network.replay_read_element_tag() == INIT));
    """)
    r = g.run()
    r.expect_rc(0)
    lines = r.log_lines()
    check("should save true" in lines and "saved true" in lines, r.log)
    check(g.read_save("replays/empty.rep", True) == bytes.fromhex("07000000 02000000 00000000"),
          g.read_save("replays/empty.rep", True).hex())
    one = g.read_save("one.rep", True)
    check(one == bytes.fromhex("07000000 02000000 01000000 44434241 06000000 0102")
          + struct.pack(">I", zlib.crc32(b"\x01\x02")), one.hex())

    data = g.read_save("all.rep", True)
    state = next(open(os.path.join(g.dir, "save", f), "rb").read() for f in os.listdir(os.path.join(g.dir, "save"))
                 if f.startswith("save_") and f.endswith("_3.bin"))
    tick_tag, init_tag = (int(v) for v in next(l for l in lines if l.startswith("tags ")).split()[1:])
    text = b"hello"
    custom = b"\xff" + b"\xff\xff" + b"\xff\xff\xff\xfe" + b"\xff\xfe\x80\x00" + bytes([len(text)]) + text + b"\x00"
    check(data == struct.pack("<III", 0xFFFFFFFF, 0x1234, 2) + struct.pack("<II", init_tag, len(state)) + state
          + element(tick_tag, custom), "all.rep:\n" + data.hex())
    check("load true should save false" in lines, r.log)
    check(f"tag {0xFFFFFFFF} version {0x1234} count 2" in lines, r.log)
    check(f"values true 255 65535 {0xFFFFFFFE} {-0x18000} hello  0" in lines, r.log)
    check("warning: Failed to read a uint8 from replay element - tried to read past the element's size?" in lines,
          r.log)
    check("first tag true" in lines, r.log)


@case
def replay_damaged_files_are_refused(t):
    good = replay_file(1, 1, [(5, b"\x01\x02\x03")])
    files = {
        "save/tampered.rep": good[:-6] + bytes([good[-6] ^ 0x10]) + good[-5:],
        "save/truncated.rep": good[:-1],
        "save/oversized.rep": replay_file(1, 1, [(5, b"x" * 40)])[:12] + struct.pack("<II", 5, 1 << 31) + b"x" * 20,
        "save/many.rep": struct.pack("<III", 1, 1, 0xFFFFFFFF) + b"\x00" * 30,
        "save/good.rep": good,
    }
    g = replay_game(t, """
        if (frames > 0) return;
        foreach (name in ["tampered.rep", "truncated.rep", "oversized.rep", "many.rep", "huge.rep", "missing.rep",
                          "good.rep"])
            ::System.message(name + " " + Network.replay_load(name) + " " + Network.replay_element_count());
    """, files=files)
    # One byte beyond the 64 MiB that a file may have; sparse, so it costs no disk space.
    with open(g.path("save/huge.rep"), "wb") as f:
        f.truncate(64 * 1024 * 1024 + 1)
    r = g.run()
    r.expect_rc(0)
    lines = r.log_lines()
    for name, refusal in [
        ("tampered.rep", "warning: Element 0 of replay file tampered.rep does not match its CRC"),
        ("truncated.rep", "warning: Replay file truncated.rep is truncated: element 0 claims 7 bytes, 6 bytes are left"),
        ("oversized.rep", "warning: Replay file oversized.rep is truncated: element 0 claims 2147483648 bytes, "
                          "20 bytes are left"),
        ("many.rep", "warning: Replay file many.rep claims 4294967295 elements, more than its 42 bytes can hold"),
        ("huge.rep", "warning: Failed to open replay file huge.rep"),
        ("missing.rep", "warning: Failed to open replay file missing.rep"),
    ]:
        check(f"{name} false 0" in lines, f"{name}: {r.log}")
        at = lines.index(refusal) if refusal in lines else -1
        check(at >= 0 and lines[at + 1] == "warning: Tried to get element count while not reading a replay",
              f"{name}: {r.log}")
    check("error: File too big." in lines, r.log)
    check("good.rep true 1" in lines, r.log)


# (script line, the result it must log, the warning it must log)
REPLAY_WARNINGS = [
    ("Network.replay_add_save(1)", "false", "Tried to save state to replay while not writing a replay"),
    ("Network.replay_create_element(1)", "false", "Tried to add custom replay element while not writing a replay"),
    ("Network.replay_write_uint8(1)", "false", "Tried to write to a replay element while not writing a replay"),
    ("Network.replay_finish_element()", "false", "Tried to finish a replay element while not writing a replay"),
    ("Network.replay_save()", "false", "Tried to save replay while not writing a replay"),
    ("Network.replay_tag()", "0", "Tried to get replay tag while not reading a replay"),
    ("Network.replay_version()", "0", "Tried to get replay version while not reading a replay"),
    ("Network.replay_element_count()", "0", "Tried to get element count while not reading a replay"),
    ("Network.replay_open_element(0)", "false", "Tried to open replay element while not reading a replay"),
    ("Network.replay_read_element_tag()", "0", "Tried to get replay element tag while not reading a replay"),
    ("Network.replay_copy_to_save_slot(0)", "false",
     "Tried to copy replay element into a save slot while not reading a replay"),
    ("Network.replay_read_uint8()", "0", "Tried to read a uint8 from replay element while not reading a replay"),
    ("Network.replay_read_string()", "null", "Tried to read a string from replay element while not reading a replay"),
    ("Network.replay_close_element()", "false", "Tried to close replay element while not reading a replay"),
    ("Network.replay_create(\"w.rep\", 1, 1)", "null", None),
    ("Network.replay_write_uint16(1)", "false", "Tried to write to a replay element while no element is active"),
    ("Network.replay_finish_element()", "false", "Tried to finish a replay element while no element is active"),
    ("Network.replay_create_element(1)", "true", None),
    ("Network.replay_create_element(2)", "false",
     "Tried to create new replay element while another element is already active"),
    ("Network.replay_write_uint8(256)", "false", "Tried to write out of range value 256 as uint8 to replay element"),
    ("Network.replay_write_uint16(-1)", "false", "Tried to write out of range value -1 as uint16 to replay element"),
    ("Network.replay_finish_element()", "true", None),
    ("Network.replay_save()", "true", None),
    ("Network.replay_load(\"w.rep\")", "true", None),
    ("Network.replay_read_uint16()", "0", "Tried to read a uint16 from replay element while there is no element active"),
    ("Network.replay_read_fixed()", "0",
     "Tried to read a fixed point from replay element while there is no element active"),
    ("Network.replay_read_element_tag()", "0", "Tried to get replay element tag while there is no element active"),
    ("Network.replay_copy_to_save_slot(0)", "false",
     "Tried to copy replay element into a save slot while there is no element active"),
    ("Network.replay_close_element()", "false", "Tried to close replay element while there is no element active"),
    ("Network.replay_open_element(1)", "false",
     "Tried to get replay element at index 1 while there are 1 elements in the replay"),
    ("Network.replay_open_element(0)", "true", None),
    ("Network.replay_open_element(0)", "false", "Tried to open replay element while another element is already active"),
    ("Network.replay_read_uint32()", "0",
     "Failed to read a uint32 from replay element - tried to read past the element's size?"),
    ("Network.replay_read_string()", "null",
     "Failed to read a string from replay element - tried to read past the element's size?"),
    ("Network.replay_write_fixed(1)", "false", "Tried to write to a replay element while not writing a replay"),
    ("Network.replay_copy_to_save_slot(-2)", "false", "Invalid save slot index -2"),
    ("Network.replay_read_element_tag()", "1", None),
]


@case
def replay_calls_out_of_order_warn(t):
    body = "if (frames > 0) return;\nlocal show = @(v) v == null ? \"null\" : \"\" + v;\n" + "\n".join(
        f'::System.message("{i}: " + show({call}));' for i, (call, _, _) in enumerate(REPLAY_WARNINGS))
    r = replay_game(t, body).run()
    r.expect_rc(0)
    lines = r.log_lines()
    for i, (call, result, warning) in enumerate(REPLAY_WARNINGS):
        at = lines.index(f"{i}: {result}") if f"{i}: {result}" in lines else -1
        check(at >= 0, f"{call}: expected {result}\n{r.log}")
        before = lines[at - 1]
        if warning:
            check(before == "warning: " + warning, f"{call}: expected the warning '{warning}', got '{before}'")
        else:
            check(not before.startswith("warning: "), f"{call}: unexpected '{before}'")
    check(r.stdout.count("AN ERROR") == 0, r.stdout)


@case
def replay_left_unsaved_is_saved_at_shutdown(t):
    # The first game never saves its replay and quits with an element half written; the second
    # saves its replay and changes nothing after, so shutdown leaves the file alone.
    g = replay_game(t, """
        if (frames > 0) return;
        Network.replay_create("left.rep", 3, 4);
        Network.replay_create_element(1);
        Network.replay_write_uint8(9);
        Network.replay_finish_element();
        Network.replay_create_element(2);
        Network.replay_write_uint8(8);
    """)
    r = g.run()
    r.expect_rc(0)
    check("Saving unfinished replay left.rep" in r.log_lines(), r.log)
    check(g.read_save("left.rep", True) == replay_file(3, 4, [(1, b"\x09")]), g.read_save("left.rep", True).hex())

    g = replay_game(t, """
        if (frames > 0) return;
        Network.replay_create("kept.rep", 3, 4);
        Network.replay_save();
        ::System.message("saved");
    """)
    r = g.run()
    r.expect_rc(0)
    check("saved" in r.log_lines() and "Saving unfinished replay kept.rep" not in r.log, r.log)


@case
def replay_save_that_fails_keeps_the_old_file(t):
    # The new file is written beside the old one first; here that cannot be done.
    old = replay_file(1, 1, [(1, b"old")])
    g = replay_game(t, """
        if (frames > 0) return;
        Network.replay_create("game.rep", 2, 2);
        ::System.message("saved " + Network.replay_save());
    """, files={"save/game.rep": old, "save/game.rep.tmp/blocker": "x"})
    r = g.run()
    r.expect_rc(0)
    check("saved false" in r.log_lines() and "warning: Failed to create replay file game.rep" in r.log_lines(), r.log)
    check(g.read_save("game.rep", True) == old, "the old replay was damaged")


@case
def replay_copy_to_save_slot_then_rollback_restores_the_game(t):
    g = replay_game(t, """
        if (frames > 0) return;
        new_map(5, 3);
        for (local i = 0; i < 6; ++i) tick(::INPUTS[i]);
        Network.replay_create("r.rep", 1, 1);
        Network.replay_add_save(INIT);
        local recorded = crc_now();
        for (local i = 6; i < 12; ++i) tick(::INPUTS[i]);
        Network.replay_save();
        Network.replay_load("r.rep");
        Network.replay_open_element(0);
        Network.replay_copy_to_save_slot(9);
        Network.replay_close_element();
        ::System.message("slot crc " + (Network.get_state_crc(9) == recorded) + " differs " + (crc_now() != recorded));
        Network.rollback(9);
        ::System.message("restored " + (crc_now() == recorded) + " tick " + ::world.tick);
    """)
    r = g.run()
    r.expect_rc(0)
    check("slot crc true differs true" in r.log_lines(), r.log)
    check("restored true tick 6" in r.log_lines(), r.log)


# The recorder: the initial state, then per tick the player's input and the CRC after the tick.
RECORD = """
    if (frames > 0) return;
    new_map(4242, 4);
    Network.replay_create("match.rep", 0x51, 3);
    Network.replay_add_save(INIT);
    foreach (input in ::INPUTS) {
        tick(input);
        local crc = crc_now();
        Network.replay_create_element(TICK);
        Network.replay_write_uint8(input);
        Network.replay_write_uint32(crc);
        Network.replay_finish_element();
        ::System.message("tick " + ::world.tick + " crc " + (crc & 0xFFFFFFFF));
    }
    Network.replay_save();
"""

# The player knows nothing of the recorded map: it loads the world object from the replay, builds
# the statics from it, rolls back to the initial state and feeds the recorded inputs.
PLAY = """
    if (frames > 0) return;
    if (!Network.replay_load("match.rep")) throw "no replay";
    Network.replay_open_element(0);
    Network.replay_copy_to_save_slot(0);
    Network.replay_close_element();
    Network.creating_map();
    ::world <- World();
    if (!Network.load_world_object(0)) throw "world did not load";
    build_statics();
    Network.map_created();
    Network.rollback(0);
    local matches = 0;
    for (local i = 1; i < Network.replay_element_count(); ++i) {
        Network.replay_open_element(i);
        local input = Network.replay_read_uint8();
        local recorded = Network.replay_read_uint32();
        Network.replay_close_element();
        tick(input);
        local crc = crc_now() & 0xFFFFFFFF;
        if (crc == recorded) matches++;
        ::System.message("tick " + ::world.tick + " crc " + crc);
    }
    ::System.message("matched " + matches + " of " + (Network.replay_element_count() - 1));
"""


@case
def replay_plays_back_in_a_fresh_process(t):
    recorder = replay_game(t, RECORD)
    r = recorder.run()
    r.expect_rc(0)
    recorded = [l for l in r.log_lines() if l.startswith("tick ")]
    check(len(recorded) == 15 and len({l.split()[-1] for l in recorded}) == 15, r.log)

    player = replay_game(t, PLAY, files={"save/match.rep": recorder.read_save("match.rep", True)})
    p = player.run()
    p.expect_rc(0)
    played = [l for l in p.log_lines() if l.startswith("tick ")]
    check(played == recorded, "played:\n" + "\n".join(played) + "\nrecorded:\n" + "\n".join(recorded))
    check("matched 15 of 15" in p.log_lines(), p.log)
    check("6 static objects created during map creation, advancing to game" in p.log,
          "the player did not build the recorded map: " + p.log)
