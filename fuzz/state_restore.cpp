// Fuzzes reading a state buffer: header, table checks and the restore of every object, against
// a small live game whose classes use every member type. The input is the payload (the CRC
// trailer is added, so that the reader itself is what gets exercised).
//
// Checks beyond "no crash": a refused buffer leaves every object exactly as it was, and after
// an accepted one the original state can always be restored again. Decoding the same buffer
// (by the classes alone) changes nothing, gives every object it announces, and accepts every
// buffer the restore accepts.
//
// STATE_FUZZ_WRITE_SEED=<file> writes the game's own buffer (a good starting input) and exits.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/application.h"
#include "app/engine.h"
#include "script/cvars.h"
#include "script/script_host.h"
#include "state/state_registry.h"
#include "state/state_serializer.h"

using namespace me;

namespace {

std::vector<uint8_t> g_baseline;

void run(const char* source) {
    if (!run_script_source(source, "fuzz")) std::abort();
}

std::vector<uint8_t> save() {
    StateBuffer b;
    write_state(*g_state_registry, b);
    return {b.data(), b.data() + b.payload_size()};
}

const char kGame[] = R"(
class World extends StateObject </ world_seed = true /> {
    </ type = "uint8" /> a = 200;
    </ type = "uint16" /> b = 60000;
    </ type = "uint32" /> c = 123456789;
    </ type = "sint8" /> d = -100;
    </ type = "sint16" /> e = -30000;
    </ type = "sint32" /> f = -5;
    </ type = "fixed" /> g = 0x18000;
    </ type = "bool" /> h = true;
    </ type = "string" /> i = "world";
    </ type = "ref", nullable = true /> j = null;
    </ type = "weakref" /> k = null;
}
class Room extends StateObject </ static_class = true /> {
    </ type = "uint8[]" /> a = null;
    </ type = "uint16[]" /> b = null;
    </ type = "uint32[]" /> c = null;
    </ type = "sint8[]", nullable = true /> d = null;
    </ type = "sint16[]" /> e = null;
    </ type = "sint32[]" /> f = null;
}
class Unit extends StateObject {
    </ type = "fixed[]" /> a = null;
    </ type = "bool[]" /> b = null;
    </ type = "string[]" /> c = null;
    </ type = "ref[]" /> d = null;
    </ type = "weakref[]" /> e = null;
    </ type = "string", nullable = true /> f = null;
}
foreach (c in ["World", "Room", "Unit"]) Network.register_state_class(c);
Network.creating_map();
::keep <- [World(), Room(), Room()];
Network.map_created();
for (local n = 0; n < 3; ++n) ::keep.append(Unit());
local w = ::keep[0];
w.j = ::keep[3];
w.k = ::keep[4].weakref();
foreach (n, o in ::keep) {
    if (n == 1 || n == 2) {
        o.a = [1, 2, 255]; o.b = [65535]; o.c = [0, 7]; o.d = n == 1 ? [-128, 127] : null; o.e = [-1]; o.f = [n];
    } else if (n >= 3) {
        o.a = [0x10000, -0x8000]; o.b = [true, false]; o.c = ["x", "world", null, "x"];
        o.d = [::keep[n - 1], null]; o.e = [::keep[1].weakref(), ::keep[n].weakref()]; o.f = n == 4 ? null : "u" + n;
    }
}
)";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    start_headless_engine();
    run(kGame);
    g_baseline = save();
    if (const char* seed = std::getenv("STATE_FUZZ_WRITE_SEED")) {
        std::FILE* f = std::fopen(seed, "wb");
        if (!f || std::fwrite(g_baseline.data(), 1, g_baseline.size(), f) != g_baseline.size()) std::abort();
        std::fclose(f);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    StateRegistry& reg = *g_state_registry;

    // The same bytes as a received buffer whose last 4 bytes claim to be its CRC.
    StateBuffer received;
    received.reset(int32_t(size));
    if (size) std::memcpy(received.mutable_data(), data, size);
    received.finish_received();

    StateBuffer buffer;
    buffer.write_bytes(data, int32_t(size));
    buffer.finish();
    StateHeader header;
    read_state_header(buffer, reg.class_count(), header, true);

    DecodedState decoded;
    const bool readable = decode_state(reg, buffer, decoded);
    if (readable && decoded.objects.count() != decoded.header.total_count) std::abort();
    if (save() != g_baseline) std::abort();  // decoding changed the game

    if (restore_state(reg, buffer)) {
        if (!readable) std::abort();  // the restore read what the decoder refused
        StateBuffer back;
        back.write_bytes(g_baseline.data(), int32_t(g_baseline.size()));
        back.finish();
        if (!restore_state(reg, back)) std::abort();
    }
    if (save() != g_baseline) std::abort();  // a refused buffer changed the game
    return 0;
}
