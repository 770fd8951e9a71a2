// Fuzzes loading a replay file from arbitrary bytes, then reading every element it holds.
//
// Checks beyond "no crash": a refused file leaves the replay idle; an accepted one is written
// back byte for byte; every read either consumes bytes or fails, so walking an element ends;
// an element copied into a save slot keeps its CRC.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/application.h"
#include "app/engine.h"
#include "script/cvars.h"
#include "state/replay.h"
#include "state/state_registry.h"
#include "state/state_slots.h"

using namespace me;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    start_headless_engine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Replay replay;
    if (!replay.load_bytes(data, size, "fuzz.rep")) {
        if (replay.reading() || replay.writing()) std::abort();
        return 0;
    }
    Array<uint8_t> back;
    replay.serialize(back);
    if (size_t(back.count()) != size || (size && std::memcmp(back.begin(), data, size) != 0)) std::abort();

    StateRegistry registry;
    int64_t count = 0;
    if (!replay.element_count(count)) std::abort();
    for (int64_t i = 0; i < count; ++i) {
        if (!replay.open_element(i)) std::abort();
        int64_t value = 0;
        if (!replay.element_tag(value)) std::abort();
        // The element's own bytes choose the order of the reads.
        for (int step = 0;; ++step) {
            bool ok = false;
            const uint8_t* text = nullptr;
            int32_t length = 0;
            switch ((step + int(i)) % 5) {
                case 0: ok = replay.read_uint8(value); break;
                case 1: ok = replay.read_uint16(value); break;
                case 2: ok = replay.read_uint32(value); break;
                case 3: ok = replay.read_fixed(value); break;
                default: ok = replay.read_string(text, length); break;
            }
            if (!ok) break;
            if (step > int(size)) std::abort();  // a read that consumed nothing
        }
        if (!replay.copy_to_save_slot(registry, i % 3)) std::abort();
        const StateBuffer* slot = registry.slots().get(int32_t(i % 3));
        if (!slot || !slot->finished() || slot->crc() != state_crc32(slot->data(), slot->payload_size())) std::abort();
        if (!replay.close_element()) std::abort();
    }
    return 0;
}
