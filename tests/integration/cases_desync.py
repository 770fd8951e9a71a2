"""The desync finder (build/desync_finder, next to the engine) on what two engine runs wrote:
their state dumps, replays and network logs, which agree up to tick 3 and differ from tick 4."""
import glob
import os

from harness import case, check, finder

# Ticks 1 to 6: one new unit each, a dump of the state after each tick (slot = tick), a log
# line per tick, a replay with a saved state every second tick. VARIANT 1 moves the unit of
# tick 4 by 1/65536.
MAIN = """
class World extends StateObject </ world_seed = true /> {
    </ type = "ref[]" /> units = null;
    constructor() { base.constructor(); units = []; }
}
class Unit extends StateObject {
    </ type = "fixed" /> x = 0;
    </ type = "string" /> name = "";
}
Network.register_state_class("World");
Network.register_state_class("Unit");
if (::getroottable().rawin("DESYNC_FINDER")) ::System.message("classes registered for the desync finder");

class App {
    world = null;
    function init() {
        Network.creating_map();
        world = World();
        Network.map_created();
        Network.replay_create("game.replay", 7, 1);
        Network.replay_add_save(2);
        for (local tick = 1; tick <= 6; tick++) {
            Network.tick_pregame();
            local u = Unit();
            u.name = "unit " + tick;
            u.x = tick * 0x10000 + (tick == 4 ? VARIANT : 0);
            world.units.append(u);
            Network.tick_postgame();
            Network.replay_create_element(1);
            Network.replay_write_uint32(tick);
            Network.replay_finish_element();
            if (tick % 2 == 0) Network.replay_add_save(2);
            Network.save_state(tick, 1);
            Network.log(tick, "units ", world.units.len(), " x ", u.x);
            Network.log_ack_frames(tick, tick);
        }
        if (!Network.replay_save()) ::System.fatal_error("replay not saved");
        ::System.request_quit();
    }
}
return App();
"""


def node(t, variant):
    g = t.game(boot="network::log = 3\n", constants=f"const VARIANT = {variant};\n", main=MAIN)
    r = g.run()
    r.expect_rc(0)
    return g


def found(g, pattern):
    files = glob.glob(os.path.join(g.dir, "save", "**", pattern), recursive=True)
    check(len(files) == 1, f"{pattern} in {g.dir}: {files}")
    return files[0]


@case
def desync_finder_on_engine_output(t):
    a, b = node(t, 0), node(t, 1)

    # The states after tick 3 agree; after tick 4 the new unit (object 4) differs in x.
    rc, out, err = finder(t, "states", "--game", a.dir, found(a, "save_*_3.bin"), found(b, "save_*_3.bin"))
    check(rc == 0 and out.startswith("states are identical (CRC 0x") and out.endswith(", 4 objects)\n"), out + err)
    check("classes registered for the desync finder" in err, err)
    rc, out, err = finder(t, "states", "--game", a.dir, found(a, "save_*_4.bin"), found(b, "save_*_4.bin"))
    check(rc == 1, out + err)
    check("first difference: object 4 (Unit), member x (fixed): A = 4:0 (4), B = 4:1 (4.000015259)\n" in out, out)

    # The replays: the save after 2 ticks agrees, the one after 4 does not.
    ra, rb = found(a, "game.replay"), found(b, "game.replay")
    rc, out, err = finder(t, "replays", "--game", a.dir, ra, rb, "3")
    check(rc == 0 and "element 3, the state after 2 ticks" in out and "states are identical" in out, out + err)
    rc, out, err = finder(t, "replays", "--game", a.dir, "--save-tag", "2", ra, rb, "5")
    check(rc == 1 and "element 6, the state after 4 ticks" in out and "member x (fixed)" in out, out + err)

    rc, out, err = finder(t, "logs", found(a, "network_log_acked.txt"), found(b, "network_log_acked.txt"))
    check(rc == 1, out + err)
    check(out == "first difference: line 4 (frame 4)\n  A: 4 : units 4 x 262144\n  B: 4 : units 4 x 262145\n", out)
    rc, out, err = finder(t, "logs", found(a, "network_log_all.txt"), found(a, "network_log_acked.txt"))
    check(rc == 0 and out == "network logs agree: 6 lines, frame 1 to frame 6\n", out + err)

    # Unreadable inputs: a truncated dump, a game whose scripts register no state class, a
    # missing file, no game folder.
    dump = found(a, "save_*_4.bin")
    with open(dump, "rb") as f:
        data = f.read()
    a.write("cut.bin", data[:-2])
    rc, out, err = finder(t, "states", "--game", a.dir, dump, a.path("cut.bin"))
    check(rc == 2 and "is damaged or truncated" in err and out == "", out + err)
    empty = t.game(boot="", main="return {};")
    rc, out, err = finder(t, "states", "--game", empty.dir, dump, dump)
    check(rc == 2 and "registered no state class" in err, out + err)
    rc, out, err = finder(t, "logs", a.path("missing.txt"), found(a, "network_log_all.txt"))
    check(rc == 2 and "cannot open the network log" in err, out + err)
    rc, out, err = finder(t, "states", dump, dump)
    check(rc == 2 and "usage:" in err, out + err)
