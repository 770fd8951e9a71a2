// Writing and restoring a game state of 10,000 objects with 8 serialized members each (mixed
// types: integers, fixed point, bool, strings, a reference, a weak reference and a small
// array), compared with a plain memcpy of as many bytes in the same run.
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
#include "state/state_serializer.h"

using namespace me;
using namespace bench;

namespace {

const char kGame[] = R"(
class Body extends StateObject {
    </ type = "uint8" /> kind = 0;
    </ type = "sint16" /> hp = 0;
    </ type = "fixed" /> x = 0;
    </ type = "bool" /> alive = true;
    </ type = "string", nullable = true /> name = null;
    </ type = "ref", nullable = true /> parent = null;
    </ type = "weakref" /> target = null;
    </ type = "uint16[]" /> stats = null;
}
class World extends Body </ world_seed = true /> { }
class Unit extends Body { }
Network.register_state_class("World");
Network.register_state_class("Unit");
Network.creating_map();
::keep <- [World()];
Network.map_created();
for (local i = 1; i < 10000; ++i) ::keep.append(Unit());
local rng = 12345;
foreach (i, o in ::keep) {
    rng = (rng * 1103515245 + 12345) & 0x7FFFFFFF;
    o.kind = rng % 256;
    o.hp = (rng >> 8) % 20000 - 10000;
    o.x = rng * 3;
    o.alive = (rng & 1) == 1;
    o.name = i % 7 == 0 ? null : "unit" + (rng % 50);
    o.parent = i == 0 ? null : ::keep[(rng >> 4) % i];
    o.target = ::keep[(rng >> 3) % ::keep.len()].weakref();
    o.stats = [rng % 65536, i % 65536, 7];
}
)";

}  // namespace

int main() {
    start_headless_engine();
    run(kGame);
    StateRegistry& reg = *g_state_registry;

    const int rounds = 31;
    StateBuffer saved;
    std::vector<double> saves, restores, copies;
    for (int r = 0; r < rounds; ++r) {
        StateBuffer b;
        auto start = Clock::now();
        write_state(reg, b);
        saves.push_back(microseconds_since(start));
        if (r == 0) saved = std::move(b);
    }
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        if (!restore_state(reg, saved)) {
            std::fprintf(stderr, "restore failed\n");
            return 1;
        }
        restores.push_back(microseconds_since(start));
    }

    // A plain copy of the same number of bytes, timed in batches long enough to measure.
    std::vector<uint8_t> from(saved.data(), saved.data() + saved.size()), to(from.size());
    const int batch = 200;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        for (int i = 0; i < batch; ++i) {
            from[size_t(i) % from.size()] ^= 1;  // keeps the copies from being folded together
            std::memcpy(to.data(), from.data(), from.size());
        }
        copies.push_back(microseconds_since(start) / batch);
    }
    volatile uint8_t sink = to[to.size() / 2];
    (void)sink;
    double save_us = median(saves), restore_us = median(restores), memcpy_us = median(copies);

    std::printf("objects: %d, members per object: 8\n", reg.object_count());
    std::printf("buffer: %d bytes (payload %d)\n", saved.size(), saved.payload_size());
    std::printf("save: %.1f us per save (median of %d)\n", save_us, rounds);
    std::printf("restore: %.1f us per restore (median of %d)\n", restore_us, rounds);
    std::printf("memcpy of %d bytes: %.3f us\n", saved.size(), memcpy_us);
    std::printf("ratio to memcpy: save %.0fx, restore %.0fx\n", save_us / memcpy_us, restore_us / memcpy_us);
    return 0;
}
