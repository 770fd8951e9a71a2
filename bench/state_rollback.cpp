// Rolling back a world of 2,000 objects (1,000 static, 1,000 dynamic with 6 serialized
// members each): the destroy callback drops every dynamic object, the rollback re-creates them
// and restores all members. Timed next to a plain save and a restore of the same world in the
// same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/support.h"
#include "app/application.h"
#include "app/engine.h"
#include "script/cvars.h"
#include "script/script_host.h"
#include "state/state_registry.h"
#include "state/state_rollback.h"
#include "state/state_serializer.h"
#include "state/state_slots.h"

using namespace me;
using namespace bench;

namespace {

// World plus 999 Rooms are made between creating_map and map_created, giving the 1,000 static
// objects; the 1,000 Units made afterwards are the dynamic ones that drop removes by emptying
// units. Each Unit holds a ref to a Room and a weakref to unit (i × 7 + 3) mod 1000, for example
// unit 1 targets unit 10.
const char kGame[] = R"(
class World extends StateObject </ world_seed = true, fn_destroy_dynamic_objects = "drop" /> {
    </ type = "uint32" /> seed = 1;
    </ type = "ref[]" /> units = null;
    function drop() { units = []; }
}
class Room extends StateObject </ static_class = true /> {
    </ type = "fixed" /> x = 0;
    </ type = "weakref" /> visitor = null;
}
class Unit extends StateObject {
    </ type = "uint8" /> kind = 0;
    </ type = "sint16" /> hp = 0;
    </ type = "fixed" /> x = 0;
    </ type = "string", nullable = true /> name = null;
    </ type = "ref" /> room = null;
    </ type = "weakref" /> target = null;
}
foreach (c in ["World", "Room", "Unit"]) Network.register_state_class(c);
Network.creating_map();
::world <- World();
::rooms <- [];
for (local i = 1; i < 1000; ++i) { local r = Room(); r.x = i * 0x10000; ::rooms.append(r); }
Network.map_created();
::world.units = [];
local rng = 4321;
for (local i = 0; i < 1000; ++i) {
    rng = (rng * 1103515245 + 12345) & 0x7FFFFFFF;
    local u = Unit();
    u.kind = rng % 256;
    u.hp = (rng >> 8) % 20000 - 10000;
    u.x = rng * 5;
    u.name = i % 5 == 0 ? null : "unit" + (rng % 40);
    u.room = ::rooms[(rng >> 4) % ::rooms.len()];
    u.room.visitor = u.weakref();
    ::world.units.append(u);
}
foreach (i, u in ::world.units) u.target = ::world.units[(i * 7 + 3) % ::world.units.len()].weakref();
)";

}  // namespace

int main() {
    start_headless_engine();
    run(kGame);
    StateRegistry& reg = *g_state_registry;
    // The world written into slot 0 is the state every rollback below returns to; its crc is kept
    // for the check at the end.
    save_state(reg, 0, 0);
    const StateBuffer& slot = *reg.slots().get(0);
    const uint32_t crc = slot.crc();

    // An odd count makes the median's index 31 / 2 = 15 the exact middle sample.
    const int rounds = 31;
    std::vector<double> saves, restores, rollbacks;
    for (int r = 0; r < rounds; ++r) {
        // Each save writes into a fresh, empty buffer.
        StateBuffer b;
        auto start = Clock::now();
        write_state(reg, b);
        saves.push_back(microseconds_since(start));
    }
    for (int r = 0; r < rounds; ++r) {
        // The slot is copied before the clock starts, so the copy is not counted in the restore
        // time.
        StateBuffer b = slot;
        auto start = Clock::now();
        if (!restore_state(reg, b)) return 1;
        restores.push_back(microseconds_since(start));
    }
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        // Every round starts from the world the previous round left and ends in the saved state
        // again, so all 31 do the same work.
        rollback(reg, 0);
        rollbacks.push_back(microseconds_since(start));
    }
    StateBuffer after;
    write_state(reg, after);
    // Writing the world once more and matching the saved crc and the 2,000 objects catches a
    // rollback that lost, duplicated or misrestored objects or members.
    if (after.crc() != crc || reg.object_count() != 2000) {
        std::fprintf(stderr, "the rollback did not restore the saved world\n");
        return 1;
    }

    std::printf("objects: %d (static %d), buffer %d bytes\n", reg.object_count(), reg.static_count(), slot.size());
    std::printf("save:     %8.1f us (median of %d)\n", median(saves), rounds);
    std::printf("restore:  %8.1f us (same objects, members only)\n", median(restores));
    std::printf("rollback: %8.1f us (destroy and re-create 1000 dynamic objects, restore all)\n", median(rollbacks));
    // The ratio compares the two medians rather than taking the median of per-round ratios.
    std::printf("rollback / save: %.1fx\n", median(rollbacks) / median(saves));
    return 0;
}
