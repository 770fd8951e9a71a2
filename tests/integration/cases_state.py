"""Game state through the engine: serializable classes, the map lifecycle, save slots with their
debug dumps, fatal rule violations, and two engine processes producing identical buffers."""
import glob
import os
import re
import struct
import zlib

from harness import app, case, check

# A world seed, a static class and a dynamic class, registered; `::map()` builds a map of the
# world and two walls and starts the game.
CLASSES = """
class World extends StateObject </ world_seed = true /> {
    </ type = "uint16" /> width = 7;
    </ type = "string", nullable = true /> title = "hello";
}
class Wall extends StateObject </ static_class = true /> {
    </ type = "fixed" /> x = 0x18000;
}
class Unit extends StateObject {
    </ type = "sint8" /> hp = -3;
    </ type = "ref", nullable = true /> home = null;
    </ type = "weakref" /> target = null;
    </ type = "weakref[]" /> seen = null;
    constructor() { base.constructor(); seen = []; }
}
Network.register_state_class("World");
Network.register_state_class("Wall");
Network.register_state_class("Unit");
function map() {
    Network.creating_map();
    ::world <- World();
    ::walls <- [Wall(), Wall()];
    Network.map_created();
}
"""


def state_game(t, body):
    return t.game(boot="", main=CLASSES + body + app("function update(dt) { __quit_check(); }", frames=1))


def dumps(g, pattern):
    return sorted(glob.glob(os.path.join(g.dir, "save", pattern)))


@case
def state_save_slots_and_dumps(t):
    g = state_game(t, """
        ::System.message("network table: " + (typeof Network));
        map();
        ::units <- [Unit(), Unit()];
        ::units[0].home = ::world;
        ::units[1].target = ::units[0].weakref();
        ::units[1].seen = [::walls[1].weakref(), ::units[1].weakref()];
        ::System.message("static " + ::world.is_static() + " " + ::walls[0].is_static() + " " + ::units[0].is_static());
        Network.save_state(3, 0);
        ::System.message("slots " + Network.is_state(0) + " " + Network.is_state(2) + " " + Network.is_state(3)
                         + " crc " + Network.get_state_crc(1));
        local crc = Network.get_state_crc(3);
        Network.save_state(2, 1);
        ::System.message("same crc " + (Network.get_state_crc(2) == crc));
        Network.save_state(4, 2);
        ::System.message("crc4 " + Network.get_state_crc(4));
        Network.delete_state(4);
        ::System.message("deleted " + Network.is_state(4) + " " + Network.get_state_crc(4) + " " + Network.is_state(3));
        Network.delete_all_states();
        ::System.message("all deleted " + Network.is_state(2) + " " + Network.is_state(3));
        """)
    r = g.run()
    r.expect_rc(0)
    log = r.log_lines()
    check("network table: table" in log, r.log)
    check("3 static objects created during map creation, advancing to game" in log, r.log)
    check("static true true false" in log, r.log)
    check("slots false false true crc 0" in log, r.log)
    check("same crc true" in log, r.log)
    check("deleted false 0 true" in log and "all deleted false false" in log, r.log)

    # Level 1 and 2 write the buffer; only level 2 writes the text.
    bins = dumps(g, "save_*_*.bin")
    check([re.fullmatch(r"save_\d{8}_\d{6}_(\d+)\.bin", os.path.basename(b)).group(1) for b in bins] == ["2", "4"],
          bins)
    texts = dumps(g, "save_debug_*.txt")
    check(len(texts) == 1 and re.fullmatch(r"save_debug_\d{8}_\d{6}_4\.txt", os.path.basename(texts[0])), texts)
    saved = [l for l in log if l.startswith("State saved to slot index")]
    check(len(saved) == 2, saved)
    for path, line in zip(bins, saved):
        data = open(path, "rb").read()
        payload, trailer = data[:-4], data[-4:]
        crc = zlib.crc32(payload)
        check(struct.unpack(">I", trailer)[0] == crc, f"{path}: trailer is not the CRC-32 of the payload")
        slot = os.path.basename(path).split("_")[-1].split(".")[0]
        check(line == f"State saved to slot index {slot}, size {len(payload)}, CRC 0x{crc:08X}", line)
        check(payload[:4] == b"\x00\x03\x00\x05" and payload[4:10] == bytes([1, 0, 2, 1, 2, 2]), payload[:10].hex())
    crc4 = int(next(l for l in log if l.startswith("crc4 ")).split()[1])
    check(crc4 == struct.unpack(">i", open(bins[1], "rb").read()[-4:])[0], "get_state_crc is not the signed CRC")

    text = open(texts[0]).read()
    # Members appear in the VM's order; compare each object's member lines as a set.
    check(text.startswith("static_count = 3\ncount = 5\nWorld = 1\nWall = 2\nUnit = 2\n"), text)
    blocks = dict(re.findall(r"^(\w+ \d+) \{\n((?:  .*\n)*)\}$", text, re.M))
    expected = {
        "World 0": {"width = 7", "title = hello"},
        "Wall 1": {"x = 1:32768"},
        "Wall 2": {"x = 1:32768"},
        "Unit 3": {"hp = -3", "home = World(0)", "target = null", "seen = 0[ ]"},
        "Unit 4": {"hp = -3", "home = null", "target = Unit(3)", "seen = 2[ Wall(2) Unit(4) ]"},
    }
    got = {k: {l.strip() for l in v.splitlines()} for k, v in blocks.items()}
    check(got == expected, text)


FATAL_LIFECYCLE = [
    # (script run after the classes are registered, expected fatal message)
    ("Network.register_state_class(\"World\");", "Class World registered multiple times."),
    ("Network.register_state_class(\"Nowhere\");", "Failed to register class Nowhere as serializable state class type."),
    ("::Bad <- 5; Network.register_state_class(\"Bad\");",
     "Failed to register class Bad as serializable state class type."),
    ("class Odd extends StateObject { </ type = \"int\" /> hp = 0; } Network.register_state_class(\"Odd\");",
     "Unknown type 'int' of hp"),
    ("for (local i = 0; i < 253; ++i) { local n = \"C\" + i; ::getroottable()[n] <- class extends StateObject {};"
     " Network.register_state_class(n); }"
     " ::System.message(\"256 registered\"); ::Last <- class extends StateObject {};"
     " Network.register_state_class(\"Last\");",
     "Too many serializable classes registered."),
    ("World();", "Tried to create state object in state menu"),
    ("class Loose extends StateObject {} Network.creating_map(); World(); Loose();",
     "Tried to create state object of unregistered type Loose."),
    ("Network.creating_map(); World(); Unit();",
     "Tried to create state object of dynamic type Unit while creating the map."),
    ("map(); Wall();", "Tried to create state object of static type Wall during gameplay."),
    ("Network.creating_map(); ::w <- World(); World();",
     "Tried to create multiple world seeds (object with index 1 of type World."),
    ("Network.creating_map(); Wall();",
     "Tried to create instance of Wall as the first object, but the class is not a world seed."),
    ("map(); ::walls.pop();", "Tried to destroy state object of static type Wall in invalid state game"),
    ("Network.creating_map(); ::w <- World(); Wall(); Network.map_created();",
     "Tried to start gameplay after at least one object of static type Wall has been destroyed while creating map"),
    ("Network.creating_map(); Network.map_created();", "No static objects created during map creation"),
    ("Network.creating_map(); Network.creating_map();", "Can't start creating map in state creating_map"),
    ("Network.map_created();", "Called map_created while in state menu"),
    ("Network.destroying_map();", "Can't destroy map in state menu"),
    ("map(); Network.map_destroyed();", "Can't finish destroying map in state game"),
    ("map(); ::u <- Unit(); Network.destroying_map(); ::walls = null; Network.map_destroyed();",
     "2 state object(s) still alive in end_destroy_map(), one of them of type World"),
    ("map(); StateObject.constructor.call(5);", "the object is not a class instance"),
]

FATAL_WRITE = [
    # (members of a class S, value assignments on ::s, expected fatal message)
    ('</ type = "sint8" /> v = 0;', "::s.v = 128;", "Value 128 of integer v of class S is out of SINT8 range"),
    ('</ type = "uint8" /> v = 0;', "::s.v = -1;", "Value -1 of integer v of class S is out of UINT8 range"),
    ('</ type = "uint16" /> v = 0;', "::s.v = 65536;", "Value 65536 of integer v of class S is out of UINT16 range"),
    ('</ type = "sint16" /> v = 0;', "::s.v = -32769.5;",
     "Value -32769 of integer v of class S is out of SINT16 range"),
    ('</ type = "uint8[]" /> v = null;', "::s.v = [1, 256];",
     "Value 256 of integer v of class S is out of UINT8 range"),
    ('</ type = "fixed" /> v = 0;', "::s.v = \"1\";", "Failed to get integer v of class S"),
    ('</ type = "uint32" /> v = 0;', "::s.v = null;", "Failed to get integer v of class S"),
    ('</ type = "bool" /> v = false;', "::s.v = 1;", "Failed to get boolean v of class S"),
    ('</ type = "string" /> v = null;', "::s.v = 5;", "Value of v in class S is neither string nor null"),
    ('</ type = "string" /> v = null;', "local x = \"y\"; for (local i = 0; i < 15; ++i) x += x; ::s.v = x;",
     "Failed to write string v of class S, invalid value 32768"),
    ('</ type = "string[]" /> v = null;', "::s.v = []; for (local i = 0; i < 32768; ++i) ::s.v.append(\"s\" + i);",
     "Too many strings in a single state save!"),
    ('</ type = "ref" /> v = null;', "::s.v = {};", "Type of v of class S is table, not instance"),
    ('</ type = "ref" /> v = null;', "::s.v = ::world.weakref();", "Type of v of class S is weakref, not instance"),
    ('</ type = "weakref" /> v = null;', "::s.v = ::world;", "Type of v of class S is instance, not weakref"),
    ('</ type = "ref" /> v = null;', "class Plain {} ::s.v = Plain();", "Can't find object referenced by v of class S"),
    ('</ type = "weakref[]" /> v = null;', "::tbl <- {}; ::s.v = [::tbl.weakref()];",
     "Can't find object referenced by v of class S"),
    ('</ type = "ref[]" /> v = null;', "::s.v = 3;", "Tried to save member v of class S as an array, but its type is integer"),
    ('</ type = "bool[]" /> v = null;', "::s.v = []; ::s.v.resize(65536, true);",
     "Invalid size 65536 of array v of class S"),
]


def expect_fatal(t, main, message, label):
    g = t.game(boot="", main=main)
    r = g.run()
    check(r.rc == 1, f"{label}: exit code {r.rc}\n{r.stdout}\n{r.stderr}")
    check(f"error: {message}\n" in r.log, f"{label}: expected '{message}' in the log\n{r.log}")
    check(message in r.stderr, f"{label}: message box text missing\n{r.stderr}")
    return r


@case
def state_lifecycle_violations_are_fatal(t):
    for body, message in FATAL_LIFECYCLE:
        r = expect_fatal(t, CLASSES + body + app(frames=1), message, body)
        if "256 registered" in body:
            check("256 registered" in r.log, r.log)


@case
def state_write_violations_are_fatal(t):
    for members, assign, message in FATAL_WRITE:
        main = (CLASSES + "class S extends StateObject { " + members + " } Network.register_state_class(\"S\");"
                + "map(); ::s <- S(); " + assign + " Network.save_state(0, 0);" + app(frames=1))
        r = expect_fatal(t, main, message, assign)
        if "Can't find object" in message:
            check("warning: Squirrel object is not an instance while parsing object reference" in r.log
                  or "warning: Failed to get instance user pointer while parsing object reference" in r.log, r.log)


# A simulation over many ticks: units and items come and go, pick targets and owners, carry
# strings, fixed-point paths and modifier arrays. Everything it decides comes from its own
# LCG, so two runs of it must produce the same state.
SIMULATION = """
class World extends StateObject </ world_seed = true /> {
    </ type = "uint32" /> seed = 12345;
    </ type = "string" /> title = "arena";
    </ type = "ref[]" /> rooms = null;
    </ type = "uint16" /> tick = 0;
}
class Room extends StateObject </ static_class = true /> {
    </ type = "fixed" /> x = 0;
    </ type = "string", nullable = true /> name = null;
    </ type = "weakref[]" /> doors = null;
}
class Unit extends StateObject {
    </ type = "sint16" /> hp = 0;
    </ type = "ref", nullable = true /> room = null;
    </ type = "weakref" /> target = null;
    </ type = "string[]" /> tags = null;
    </ type = "bool" /> alive = true;
    </ type = "fixed[]" /> path = null;
}
class Item extends StateObject {
    </ type = "uint8" /> kind = 0;
    </ type = "ref" /> owner = null;
    </ type = "string", nullable = true /> label = null;
    </ type = "sint8[]" /> mods = null;
    </ type = "uint32[]" /> stamps = null;
}
foreach (c in ["World", "Room", "Unit", "Item"]) Network.register_state_class(c);

::rng <- 99991;
function rnd(n) { ::rng = (::rng * 1103515245 + 12345) & 0x7FFFFFFF; return (::rng >> 8) % n; }
::names <- ["north", "south", "east", "west", "keep", "hall", "moat"];

Network.creating_map();
::world <- World();
::world.rooms = [];
for (local i = 0; i < 40; ++i) {
    local r = Room();
    r.x = i * 0x8000 - 0x50000;
    r.name = i % 5 == 0 ? null : ::names[i % ::names.len()] + i;
    ::world.rooms.append(r);
}
foreach (i, r in ::world.rooms) r.doors = [::world.rooms[(i + 1) % 40].weakref(), ::world.rooms[(i * 7) % 40].weakref()];
Network.map_created();

::units <- [];
::items <- [];
function make_unit() {
    local u = Unit();
    u.hp = rnd(2000) - 1000;
    u.room = rnd(4) == 0 ? null : ::world.rooms[rnd(40)];
    u.tags = [::names[rnd(7)], ::names[rnd(7)] + rnd(3)];
    u.path = [rnd(0x7FFFFFFF), -rnd(0x10000)];
    ::units.append(u);
}
function make_item() {
    if (::units.len() == 0) return;
    local it = Item();
    it.kind = rnd(256);
    it.owner = ::units[rnd(::units.len())];
    it.label = rnd(3) == 0 ? null : "item" + rnd(50);
    it.mods = [rnd(256) - 128, rnd(256) - 128, rnd(256) - 128];
    it.stamps = [::world.tick, rnd(0x7FFFFFFF) * 3];
    ::items.append(it);
}
for (local i = 0; i < 150; ++i) make_unit();
for (local i = 0; i < 150; ++i) make_item();

function tick() {
    Network.tick_pregame();
    ::world.tick++;
    ::world.seed = ::rng;
    for (local k = rnd(6); k > 0 && ::units.len() > 0; --k) ::units.remove(rnd(::units.len()));
    for (local k = rnd(6); k > 0 && ::items.len() > 0; --k) ::items.remove(rnd(::items.len()));
    for (local k = rnd(7); k > 0; --k) make_unit();
    for (local k = rnd(7); k > 0; --k) make_item();
    foreach (u in ::units) {
        if (rnd(4) == 0) u.target = ::units[rnd(::units.len())].weakref();
        u.hp = (u.hp + rnd(21) - 10);
        if (u.hp < -30000 || u.hp > 30000) u.hp = 0;
        u.alive = u.hp > 0;
    }
    Network.tick_postgame();
}

class App {
    ticks = 0;
    function update(dt) {
        for (local i = 0; i < 25; ++i) {
            tick();
            if (::world.tick % 50 == 0) {
                Network.save_state(0, 0);
                ::System.message("tick " + ::world.tick + " crc " + Network.get_state_crc(0));
            }
        }
        if (::world.tick >= 300) {
            Network.save_state(7, 1);
            ::System.request_quit();
        }
    }
}
return App();
"""


@case
def state_two_processes_write_identical_buffers(t):
    games = [t.game(boot="", main=SIMULATION) for _ in range(2)]
    procs = [g.start(env={"QM_PADDING": "x" * (1 + 4000 * i)}) for i, g in enumerate(games)]
    for p in procs:
        p.stdout_text, p.stderr_text = p.communicate(timeout=120)
        check(p.returncode == 0, f"rc {p.returncode}\n{p.stdout_text}\n{p.stderr_text}")
    logs = [g.read_save("game_log.txt") for g in games]
    crcs = [[l for l in log.splitlines() if l.startswith("tick ")] for log in logs]
    check(len(crcs[0]) == 6, logs[0])
    check(crcs[0] == crcs[1], f"CRCs differ:\n{crcs[0]}\n{crcs[1]}")
    check(len({l.split()[-1] for l in crcs[0]}) == 6, f"the state never changed: {crcs[0]}")
    bins = [dumps(g, "save_*_7.bin") for g in games]
    check(all(len(b) == 1 for b in bins), bins)
    data = [open(b[0], "rb").read() for b in bins]
    check(data[0] == data[1], "the two buffers differ")
    statics, total = struct.unpack(">HH", data[0][:4])
    check(statics == 41 and 300 <= total <= 2000, f"{statics} static objects, {total} in all")
    check(struct.unpack(">I", data[0][-4:])[0] == zlib.crc32(data[0][:-4]), "bad trailer")
    saved = next(l for l in logs[0].splitlines() if l.startswith("State saved to slot index 7"))
    check(saved in logs[1], f"{saved} not in the second log")
