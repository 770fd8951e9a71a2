// Feeds arbitrary "STAT" chunk messages to the receiver that assembles a joining node's
// initial state in save slot 0.
//
// Input: a sequence of records, each a 2-byte big-endian message length (header included,
// at most 1024) followed by that many bytes of message; the 6-byte one-shot "STAT" header is
// written over the first bytes so every record reaches the receiver. After each message the
// slot must be absent, or be unfinished, or be finished with a trailer of 4 bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/engine.h"
#include "net/message.h"
#include "state/state_registry.h"
#include "state/state_slots.h"
#include "state/state_transfer.h"

using namespace me;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Refused chunks are reported through the engine's peer log.
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    start_headless_engine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StateRegistry registry;
    size_t at = 0;
    while (at + 2 <= size) {
        size_t length = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        if (length < 6) length = 6;
        if (length > size_t(Message::kMaxLength)) length = Message::kMaxLength;
        uint8_t bytes[Message::kMaxLength] = {};
        size_t take = size - at < length - 6 ? size - at : length - 6;
        std::memcpy(bytes + 6, data + at, take);
        at += take;
        length = take + 6;
        bytes[0] = uint8_t(kTypeSTAT >> 24);
        bytes[1] = uint8_t(kTypeSTAT >> 16);
        bytes[2] = uint8_t(kTypeSTAT >> 8);
        bytes[3] = uint8_t(kTypeSTAT);
        bytes[4] = uint8_t(length >> 8) & 0x3F;  // kind 0: one-shot
        bytes[5] = uint8_t(length);

        Message m;
        m.begin_receive();
        size_t used = 0;
        while (used < length && !m.complete() && m.state() != MessageState::error)
            used += size_t(m.receive(bytes + used, int32_t(length - used)));
        if (!m.complete()) continue;
        receive_state_chunk(registry, m, 1);

        const StateBuffer* slot = registry.slots().get(0);
        if (slot && slot->finished() && slot->size() < 4) std::abort();
        if (slot && slot->size() > 64 * 1024 * 1024) std::abort();
    }
    return 0;
}
