#include "state/state_transfer.h"

#include <cstring>

#include "core/files.h"
#include "core/format.h"
#include "core/log.h"
#include "net/connection_manager.h"
#include "net/message.h"
#include "state/state_registry.h"
#include "state/state_slots.h"

namespace me {

bool send_state(StateRegistry& registry, int32_t node, int64_t slot) {
    if (registry.state() != RegistryState::game) {
        log_warning(format("Can send saved state only in game state, not in %1", state_name(registry.state())));
        return false;
    }
    StateBuffer* buffer = slot >= 0 && slot < registry.slots().count() ? registry.slots().get(int32_t(slot)) : nullptr;
    if (!buffer) {
        log_warning(format("Invalid save slot index %1", slot));
        return false;
    }
    if (!buffer->finished() || buffer->error() || buffer->crc_failed()) {
        log_warning(format("Unfinished or failed save slot index %1", slot));
        return false;
    }
    ConnectionManager& manager = connection_manager();
    const uint32_t total = uint32_t(buffer->size());
    for (uint32_t offset = 0; offset < total;) {
        Message* m = manager.create_oneshot(node, kTypeSTAT);
        if (!m) {
            log_warning(format("Failed to create SAVE message for node %1", node));
            return false;
        }
        uint32_t length = uint32_t(m->write_remaining() - kStateChunkHeader);
        if (length > total - offset) length = total - offset;
        m->write_uint32(offset);
        m->write_uint32(length);
        m->write_uint32(total);
        m->write_bytes(buffer->data() + offset, int32_t(length));
        if (!manager.send(node)) {
            log_warning(format("Failed to send %1 bytes of saved state to node %2", length, node));
            return false;
        }
        offset += length;
    }
    return true;
}

void receive_state_chunk(StateRegistry& registry, Message& message) {
    if (registry.state() != RegistryState::menu) {
        log_warning(format("Can receive initial state only in menu state, not in %1", state_name(registry.state())));
        return;
    }
    uint32_t offset = message.read_uint32();
    uint32_t length = message.read_uint32();
    uint32_t total = message.read_uint32();
    if (message.state() != MessageState::received) {
        log_warning("Error while reading state message header");
        return;
    }
    // Chunk texts number bytes from 1: offset + 1 to offset + length of total.
    auto chunk = [&](const char* text) {
        return format(text, uint64_t(offset) + 1, uint64_t(offset) + length, total);
    };
    if (uint64_t(offset) + length > total) {
        log_warning(chunk("Received initial state chunk %1-%2/%3 ; the range is invalid"));
        return;
    }
    // A peer must not make this node allocate more than any state file could hold.
    if (total > uint64_t(kMaxWholeFileSize)) {
        log_warning(format(chunk("Received initial state chunk %1-%2/%3 but the state is larger than %4 bytes"),
                           kMaxWholeFileSize));
        return;
    }
    if (message.read_remaining() != int32_t(length)) {
        log_warning(format(chunk("Received initial state chunk %1-%2/%3 but the message has %4 bytes payload"),
                           message.read_remaining()));
        return;
    }
    StateSlots& slots = registry.slots();
    StateBuffer* buffer = slots.get(0);
    if (offset == 0) {
        if (buffer) {
            log_warning("Save state at index 0 already exists when the first part of the initial state has been received");
            return;
        }
        buffer = &slots.create(0);
        buffer->reset(int32_t(total));
    } else {
        if (!buffer) {
            log_warning(chunk(
                "Received initial state chunk %1-%2/%3 but the state buffer does not exist. No initial chunk received?"));
            return;
        }
        if (uint32_t(buffer->size()) != total) {
            log_warning(format(chunk("Received initial state chunk %1-%2/%3 but the state buffer has size %4"),
                               buffer->size()));
            return;
        }
        if (buffer->finished()) {
            log_warning(chunk("Received initial state chunk %1-%2/%3 but the state buffer has been already finished"));
            return;
        }
    }
    if (length > 0 && !message.read_bytes(buffer->mutable_data() + offset, int32_t(length))) {
        log_warning("Error while reading state message data");
        return;
    }
    if (uint64_t(offset) + length == total && !buffer->finish_received())
        log_warning("Failed to finish initial state message, probably crc mismatch");
}

}  // namespace me
