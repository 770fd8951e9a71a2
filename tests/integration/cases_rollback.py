"""Rollback and world loading through the engine: rolled-back games save the same bytes and
re-simulate to the same CRCs, refused slots leave the game running, and every way a rollback
can go wrong after it started ends the run with its message."""
import glob
import os

from harness import app, case, check, without_video_lines

# A small deterministic game. Everything a tick decides comes from the world's own generator
# state, so a game rolled back to a slot and fed the same inputs must repeat itself exactly.
# Units sometimes own a pet that points back at them: a reference cycle.
GAME = """
class World extends StateObject </ world_seed = true, fn_destroy_dynamic_objects = "drop_dynamic",
                                   fn_post_rollback = "after_rollback" /> {
    </ type = "uint32" /> seed = 777;
    </ type = "uint16" /> tick = 0;
    </ type = "uint8" /> room_count = 3;
    </ type = "ref[]" /> rooms = null;
    </ type = "ref[]" /> units = null;
    constructor() { base.constructor(); rooms = []; units = []; }
    function drop_dynamic() {
        if (::fail_destroy) throw "cannot let go";
        ::forget_units(this);
    }
    function after_rollback() {
        ::post_rollbacks++;
        if (::fail_post == "World") throw "world refuses";
    }
}
class Room extends StateObject </ static_class = true /> {
    </ type = "weakref" /> last_visitor = null;
    </ type = "string" /> name = "room";
}
class Hall extends Room </ static_class = true /> { }
class Unit extends StateObject </ fn_post_rollback = "after_rollback" /> {
    </ type = "sint16" /> hp = 100;
    </ type = "ref", nullable = true /> room = null;
    </ type = "weakref" /> target = null;
    </ type = "ref", nullable = true /> pet = null;
    </ type = "string", nullable = true /> name = null;
    constructor() {
        if (::fail_create) throw "no units today";
        if (!::skip_base) base.constructor();
        if (::pet_in_constructor) pet = Pet();
    }
    function after_rollback() {
        ::units_seen++;
        if (::fail_post == "Unit" && ::units_seen == 2) throw "unit refuses";
    }
}
class Pet extends StateObject {
    </ type = "ref", nullable = true /> owner = null;
    </ type = "fixed" /> speed = 0;
}
foreach (c in ["World", "Room", "Hall", "Unit", "Pet"]) Network.register_state_class(c);

::post_rollbacks <- 0;
::units_seen <- 0;
// Switches for the failure cases.
::fail_destroy <- false;
::fail_post <- null;
::fail_create <- false;
::skip_base <- false;
::pet_in_constructor <- false;
::room_class <- Room;

// Called from the destroy callback: the last reference goes through a local of a nested call.
function forget_units(w) {
    local gone = w.units;
    w.units = [];
    gone = w.seed;
}

function rnd(n) {
    ::world.seed = (::world.seed * 1103515245 + 12345) & 0x7FFFFFFF;
    return (::world.seed >> 8) % n;
}

function build_statics() {
    for (local i = 0; i < ::world.room_count; ++i) {
        local r = ::room_class();
        r.name = "room" + i;
        ::world.rooms.append(r);
    }
}

function map() {
    Network.creating_map();
    ::world <- World();
    build_statics();
    Network.map_created();
}

function spawn() {
    local u = Unit();
    u.room = ::world.rooms[rnd(::world.rooms.len())];
    u.room.last_visitor = u.weakref();
    u.name = rnd(3) == 0 ? null : "u" + rnd(20);
    if (rnd(3) == 0) {
        local p = Pet();
        p.owner = u;
        p.speed = rnd(0x30000) - 0x10000;
        u.pet = p;
    }
    ::world.units.append(u);
}

// One simulation step; `input` is the number of units the player adds.
function tick(input) {
    Network.tick_pregame();
    ::world.tick++;
    for (local k = 0; k < input; ++k) spawn();
    if (::world.units.len() > 0 && rnd(3) == 0) ::world.units.remove(rnd(::world.units.len()));
    foreach (u in ::world.units) {
        u.hp = u.hp - rnd(7);
        if (rnd(4) == 0) u.target = ::world.units[rnd(::world.units.len())].weakref();
    }
    Network.tick_postgame();
}
::INPUTS <- [2, 0, 1, 3, 0, 0, 1, 2, 0, 1, 1, 0, 4, 0, 0, 2, 1, 0, 0, 3, 1, 1, 0, 2];
"""


def rollback_game(t, body, frames=1, extra=""):
    return t.game(boot="", main=GAME + extra + app("function update(dt) {\n" + body + "\n__quit_check(); }",
                                                   frames=frames))


def dump(g, slot):
    found = glob.glob(os.path.join(g.dir, "save", f"save_*_{slot}.bin"))
    check(len(found) == 1, f"dump of slot {slot}: {found}")
    return open(found[0], "rb").read()


def messages(r, prefix):
    return [l for l in r.log_lines() if l.startswith(prefix)]


@case
def rollback_to_the_slot_just_saved_changes_nothing(t):
    g = rollback_game(t, """
        if (frames > 0) return;
        map();
        foreach (input in ::INPUTS) tick(input);
        Network.save_state(1, 1);
        local old = ::world.units[0].weakref();
        local units = ::world.units.len();
        Network.rollback(1);
        ::System.message("old unit gone " + (old.ref() == null) + ", units " + (::world.units.len() == units)
                         + ", post " + ::post_rollbacks + " " + ::units_seen + " of " + units);
        Network.save_state(2, 1);
        ::System.message("same crc " + (Network.get_state_crc(1) == Network.get_state_crc(2)));
    """)
    r = g.run()
    r.expect_rc(0)
    lines = messages(r, "old unit gone")
    check(len(lines) == 1 and lines[0].startswith("old unit gone true, units true, post 1 "), r.log)
    # Units dropped from the world but kept alive by their pet are in the table too.
    seen, _, listed = lines[0].split("post 1 ")[1].split()
    check(int(seen) >= int(listed) > 5, lines[0])
    check("same crc true" in r.log_lines(), r.log)
    first, second = dump(g, 1), dump(g, 2)
    check(first == second, "a save after the rollback differs from the slot it rolled back to")
    check(int.from_bytes(first[2:4], "big") > 20, "the game has too few objects to mean anything")


@case
def rollback_then_resimulating_repeats_the_game(t):
    # The rollback runs from inside a nested call, and the script reuses a frame whose
    # temporaries held units just before.
    g = rollback_game(t, """
        if (frames > 0) return;
        map();
        for (local i = 0; i < 8; ++i) tick(::INPUTS[i]);
        Network.save_state(1, 1);
        for (local i = 8; i < ::INPUTS.len(); ++i) tick(::INPUTS[i]);
        Network.save_state(2, 1);
        ::later <- Network.get_state_crc(2);
        ::go_back(1);
        for (local i = 8; i < ::INPUTS.len(); ++i) tick(::INPUTS[i]);
        Network.save_state(3, 1);
        ::System.message("replayed crc " + (Network.get_state_crc(3) == ::later) + " tick " + ::world.tick);
        // Once more, from a slot saved after a rollback.
        ::go_back(1);
        for (local i = 8; i < ::INPUTS.len(); ++i) tick(::INPUTS[i]);
        Network.save_state(4, 0);
        ::System.message("again " + (Network.get_state_crc(4) == ::later));
    """, extra="""
        function go_back(slot) {
            ::world.units[0].hp = ::world.units[1].hp + ::world.units[2].hp;
            Network.rollback(slot);
        }
    """)
    r = g.run()
    r.expect_rc(0)
    check(f"replayed crc true tick {24}" in r.log_lines(), r.log)
    check("again true" in r.log_lines(), r.log)
    check(dump(g, 2) == dump(g, 3), "re-simulated game saved other bytes")
    check(dump(g, 1) != dump(g, 2), "the game did not change between the slots")


@case
def rollback_frees_what_only_the_vm_still_holds(t):
    # Dynamic objects the scripts no longer reach, but the VM does: arguments of an earlier call
    # left in stack slots above the current top, and a unit thrown and caught (the VM's last
    # error). Besides, units with a pet form reference cycles that only the cycle collector
    # frees. None of them may make the rollback fail.
    g = rollback_game(t, """
        if (frames > 0) return;
        map();
        foreach (input in ::INPUTS) tick(input);
        Network.save_state(1, 0);
        ::stale_arguments();
        ::System.message("after stale arguments " + (Network.get_state_crc(1) == ::crc_now()));
        ::caught_unit();
        ::System.message("after caught unit " + (Network.get_state_crc(1) == ::crc_now()));
    """, extra="""
        function crc_now() { Network.save_state(2, 0); return Network.get_state_crc(2); }
        function heal(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p) { a.hp++; }
        function stale_arguments() {
            local u = ::world.units;
            heal(u[0], u[1], u[2], u[0], u[1], u[2], u[0], u[1], u[2], u[0], u[1], u[2], u[0], u[1], u[2], u[0]);
            u = null;
            Network.rollback(1);
        }
        function caught_unit() {
            try { throw ::world.units[1]; } catch (e) { }
            Network.rollback(1);
        }
    """)
    r = g.run()
    r.expect_rc(0)
    check("after stale arguments true" in r.log_lines() and "after caught unit true" in r.log_lines(), r.log)


@case
def rollback_refuses_another_world_and_the_game_goes_on(t):
    # Slot 5 is saved from a world of three rooms, slot 6 from one of three halls. The world
    # rolled back has four rooms, later three rooms; each refusal must leave it untouched.
    g = rollback_game(t, """
        if (frames > 0) return;
        map();
        tick(3);
        Network.save_state(5, 0);
        Network.destroying_map();
        ::world = null;
        Network.map_destroyed();
        ::room_class = Hall;
        map();
        tick(3);
        Network.save_state(6, 0);
        Network.destroying_map();
        ::world = null;
        Network.map_destroyed();
        ::room_class = Room;
        Network.creating_map();
        ::world <- World();
        ::world.room_count = 4;
        build_statics();
        Network.map_created();
        tick(2);
        local before = ::crc_now();
        local unit = ::world.units[0].weakref();
        foreach (slot in [5, 9, -1, 1000000]) {
            Network.rollback(slot);
            ::System.message("slot " + slot + ": unchanged " + (::crc_now() == before) + " " + (unit.ref() != null));
        }
        // Same number of static objects, other types.
        Network.destroying_map();
        ::world = null;
        unit = null;
        Network.map_destroyed();
        map();
        tick(2);
        before = ::crc_now();
        Network.rollback(6);
        ::System.message("slot 6: unchanged " + (::crc_now() == before) + " post " + ::post_rollbacks);
    """, extra="""
        function crc_now() { Network.save_state(2, 0); return Network.get_state_crc(2); }
    """)
    r = g.run()
    r.expect_rc(0)
    lines = r.log_lines()
    for slot in (5, 9, -1, 1000000):
        check(f"slot {slot}: unchanged true true" in lines, r.log)
    check("slot 6: unchanged true post 0" in lines, r.log)
    warnings = [l[len("warning: "):] for l in without_video_lines(lines) if l.startswith("warning: ")]
    check(warnings == [
        "Mismatching world saved in state buffer, saved world has 4 static objects, current world has 5 static objects",
        "Saved buffer at slot index 5 does not match current world seed",
        "Invalid rollback slot index 9",
        "Invalid rollback slot index -1",
        "Invalid rollback slot index 1000000",
        "Mismatching world saved in state buffer, saved object at index 1 has type 2, while current world's object "
        "at that index has type 1",
        "Saved buffer at slot index 6 does not match current world seed",
    ], "\n".join(warnings))


# (script run in the first frame, expected exit code, log lines that must appear)
FATAL_ROLLBACKS = [
    ("Network.creating_map(); ::world <- World(); Network.rollback(0);", 1,
     ["error: Can rollback only in game state, not in creating_map"]),
    ("map(); Network.save_state(0, 0); Network.load_world_object(0);", 1,
     ["error: Can load world object only in creating map state, not in game"]),
    # A unit and its pet kept by the script survive the destroy callback.
    ("map(); ::pet_in_constructor = true; ::world.units.append(Unit()); ::pet_in_constructor = false;"
     " ::keep <- ::world.units[0]; Network.save_state(1, 0); Network.rollback(1);", 1,
     ["warning: dynamic state object still alive after destroy_dynamic_objects() of type Unit",
      "warning: dynamic state object still alive after destroy_dynamic_objects() of type Pet",
      "error: 2 dynamic state object(s) still alive after destroy_dynamic_objects(), one of them of type Unit "
      "(more object types in log)."]),
    # The loose unit is in the saved table, but nothing saved refers to it.
    ("map(); ::loose <- Unit(); Network.save_state(1, 0); ::loose = null; Network.rollback(1);", 1,
     ["error: Some dynamic objects created during rollback got never referenced from the game and died ; "
      "5 total live after create, 4 after discarding temporary references"]),
    ("map(); tick(3); Network.save_state(1, 0); ::fail_post = \"World\"; Network.rollback(1);", 1,
     ["warning: Post-rollback callback on object 0 of type World failed: world refuses",
      "error: Post-rollback callback failed"]),
    ("map(); tick(3); Network.save_state(1, 0); ::fail_post = \"Unit\"; Network.rollback(1);", 1,
     ["warning: Post-rollback callback on object 5 of type Unit failed: unit refuses",
      "error: Post-rollback callback failed"]),
    ("map(); tick(3); Network.save_state(1, 0); ::fail_create = true; Network.rollback(1);", 1,
     ["warning: Failed to create instance of type Unit: no units today",
      "error: Failed to create dynamic objects"]),
    ("map(); tick(3); Network.save_state(1, 0); ::skip_base = true; Network.rollback(1);", 1,
     ["warning: Failed to get C++ pointer to instance of type Unit",
      "error: Failed to create dynamic objects"]),
    ("map(); tick(3); Network.save_state(1, 0); ::pet_in_constructor = true; Network.rollback(1);", 1,
     ["warning: Creating an instance of type Unit during rollback created 2 state objects instead of one",
      "error: Failed to create dynamic objects"]),
    # A script error in the destroy callback is a script error in an engine callback.
    ("map(); tick(3); Network.save_state(1, 0); ::fail_destroy = true; Network.rollback(1);", 3,
     ["error: cannot let go"]),
]


@case
def rollback_failures_after_it_started_are_fatal(t):
    for body, rc, expected in FATAL_ROLLBACKS:
        r = rollback_game(t, body).run()
        check(r.rc == rc, f"{body}: exit code {r.rc}, expected {rc}\n{r.log}\n{r.stderr}")
        for line in expected:
            check(any(l.startswith(line) for l in r.log_lines()), f"{body}: missing '{line}'\n{r.log}")
        if rc == 1:
            check(expected[-1][len("error: "):] in r.stderr, f"{body}: message box text missing\n{r.stderr}")
