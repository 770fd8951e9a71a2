// Writing and restoring a game state of 10,000 objects with 8 serialized members each (mixed
// types: integers, fixed point, bool, strings, a reference, a weak reference and a small
// array), compared in the same run with the floor of any save: a native loop that only reads
// every member through the raw read the serializer uses (raw_fields_get, a gather by slot
// index). Restoring is timed twice: from another state of the same objects (every value
// changes, which is the work of a rollback apart from creating objects), and into the state
// just restored (most values stay as they are). Also a plain memcpy of the buffer, for scale.
//
// For profiling: BENCH_ROUNDS=<n> sets the number of rounds, BENCH_ONLY=save, restore or change
// times only that one (and prints nothing).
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
#include "script/raw_member.h"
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
// Every member of every object from one seed; another seed changes them all.
function fill(seed) {
    local rng = seed;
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
}
fill(54321);
)";

// The slot indices of each class's members, worked out once as the writer does.
struct ClassFields {
    std::vector<int32_t> fields;
    int32_t min_fields = 0;
};
std::vector<ClassFields> class_fields(const StateRegistry& reg) {
    std::vector<ClassFields> out(size_t(reg.class_count()));
    for (int32_t t = 0; t < reg.class_count(); ++t) {
        for (const StateMemberInfo& m : reg.class_at(t)->members) {
            if (m.handle._static) std::abort();  // the scenario has none
            out[size_t(t)].fields.push_back(int32_t(m.handle._index));
            out[size_t(t)].min_fields = std::max(out[size_t(t)].min_fields, int32_t(m.handle._index) + 1);
        }
    }
    return out;
}

// Reads every serialized member of every object through the raw read the writer uses (one
// gather of an object's fields by slot index), and nothing else.
uint64_t read_every_member(const StateRegistry& reg, const std::vector<ClassFields>& classes) {
    uint64_t sum = 0;
    HSQOBJECT values[64];
    for (int32_t i = 0; i < reg.object_count(); ++i) {
        const StateObject* object = reg.object_at(i);
        const ClassFields& c = classes[object->type_index];
        const int32_t n = int32_t(c.fields.size());
        if (!raw_fields_get(object->instance(), c.fields.data(), n, c.min_fields, values)) std::abort();
        for (int32_t k = 0; k < n; ++k) sum += uint64_t(values[k]._type) ^ uint64_t(values[k]._unVal.raw);
    }
    return sum;
}

// The same through the one-member read (raw_member_get), as the writer read until it gathered:
// the earlier floor, printed for comparison.
uint64_t read_each_member(const StateRegistry& reg) {
    uint64_t sum = 0;
    for (int32_t i = 0; i < reg.object_count(); ++i) {
        const StateObject* object = reg.object_at(i);
        for (const StateMemberInfo& m : reg.class_of(object)->members) {
            HSQOBJECT value;
            if (!raw_member_get(object->instance(), m.handle, value)) std::abort();
            sum += uint64_t(value._type) ^ uint64_t(value._unVal.raw);
        }
    }
    return sum;
}

}  // namespace

int main() {
    start_headless_engine();
    run(kGame);
    StateRegistry& reg = *g_state_registry;
    const std::vector<ClassFields> classes = class_fields(reg);

    const int rounds = std::getenv("BENCH_ROUNDS") ? std::max(1, std::atoi(std::getenv("BENCH_ROUNDS"))) : 41;
    const char* only = std::getenv("BENCH_ONLY");
    const bool save_only = only && std::strcmp(only, "save") == 0;
    const bool restore_only = only && std::strcmp(only, "restore") == 0;
    const bool change_only = only && std::strcmp(only, "change") == 0;
    // Two states of the same objects: `other` first, then `saved`, which stays current.
    StateBuffer other, saved;
    write_state(reg, other);
    run("fill(12345);");
    write_state(reg, saved);
    // Each round times the three in turn, so that each ratio compares runs made under the same
    // load of a shared machine; the medians of the times and of the ratios are reported.
    std::vector<double> saves, restores, changes, reads, save_ratios, restore_ratios, change_ratios, copies;
    std::vector<double> single_reads, save_single_ratios, restore_single_ratios;
    uint64_t sink = 0;
    auto fail = [](const char* what) {
        std::fprintf(stderr, "%s\n", what);
        std::exit(1);
    };
    StateBuffer b;
    for (int r = 0; r < rounds; ++r) {
        // Each kind of run goes once untimed first, so that each is timed with the memory that
        // a run of its own kind leaves in the caches.
        sink += read_every_member(reg, classes);
        auto start = Clock::now();
        sink += read_every_member(reg, classes);
        reads.push_back(microseconds_since(start));
        sink += read_each_member(reg);
        start = Clock::now();
        sink += read_each_member(reg);
        single_reads.push_back(microseconds_since(start));

        if (!restore_only && !change_only) {
            // One buffer, emptied before each save, as a save slot is.
            b.reset(0);
            write_state(reg, b);
            b.reset(0);
            start = Clock::now();
            write_state(reg, b);
            saves.push_back(microseconds_since(start));
            if (b.crc() != saved.crc()) fail("a save differs from the first");
            save_ratios.push_back(saves.back() / reads.back());
            save_single_ratios.push_back(saves.back() / single_reads.back());
        }
        if (!save_only && !change_only) {
            // Into the state just restored: most values stay as they are.
            if (!restore_state(reg, saved)) fail("restore failed");
            start = Clock::now();
            if (!restore_state(reg, saved)) fail("restore failed");
            restores.push_back(microseconds_since(start));
            restore_ratios.push_back(restores.back() / reads.back());
            restore_single_ratios.push_back(restores.back() / single_reads.back());
        }
    }
    // Then from the other state, after the runs above (it leaves the objects' values spread
    // over new memory): every member changes.
    for (int r = 0; r < rounds && !save_only && !restore_only; ++r) {
        auto start = Clock::now();
        sink += read_every_member(reg, classes);
        double read_us = microseconds_since(start);
        if (!restore_state(reg, other)) fail("restore failed");
        start = Clock::now();
        if (!restore_state(reg, saved)) fail("restore failed");
        changes.push_back(microseconds_since(start));
        change_ratios.push_back(changes.back() / read_us);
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
    sink += to[to.size() / 2];
    if (only) return 0;
    double save_us = median(saves), restore_us = median(restores), read_us = median(reads), memcpy_us = median(copies);

    std::printf("objects: %d, members per object: 8\n", reg.object_count());
    std::printf("buffer: %d bytes (payload %d)\n", saved.size(), saved.payload_size());
    std::printf("save: %.1f us (median of %d rounds)\n", save_us, rounds);
    std::printf("restore: %.1f us (median)\n", restore_us);
    std::printf("restore changing every value: %.1f us (median)\n", median(changes));
    std::printf("native read of every member: %.1f us (median; checksum %llu)\n", read_us,
                static_cast<unsigned long long>(sink & 0xFFFF));
    std::printf("native read one member at a time: %.1f us (median)\n", median(single_reads));
    auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    std::printf("best round: save %.1f us, restore %.1f us, restore changing every value %.1f us, native read %.1f us\n",
                best(saves), best(restores), best(changes), best(reads));
    std::printf("memcpy of %d bytes: %.3f us\n", saved.size(), memcpy_us);
    std::printf("ratio to the native read (median of the rounds): save %.2fx (goal <= 3), restore %.2fx (goal <= 5), "
                "restore changing every value %.2fx\n",
                median(save_ratios), median(restore_ratios), median(change_ratios));
    std::printf("ratio to the one-member-at-a-time read: save %.2fx, restore %.2fx\n", median(save_single_ratios),
                median(restore_single_ratios));
    std::printf("ratio to memcpy: save %.0fx, restore %.0fx\n", save_us / memcpy_us, restore_us / memcpy_us);
    return 0;
}
