/*
 * Moves a finished save slot between nodes. send_state copies the slot's bytes and gives the
 * connection a feed that cuts them into chunks (offset, length, total) as message room appears.
 * receive_state_chunk checks each chunk, copies it into slot 0, and finishes that buffer when its
 * last byte arrives. The chunk at offset 0 must come first, because it creates slot 0 and later
 * chunks require that slot.
 */
#include "state/state_transfer.h"

#include <cstring>
#include <memory>
#include <vector>

#include "core/files.h"
#include "core/format.h"
#include "core/log.h"
#include "net/connection_manager.h"
#include "net/message.h"
#include "net/peer_log.h"
#include "state/state_registry.h"
#include "state/state_slots.h"

namespace me {

namespace {

// Returns the previous copy when it is still alive and holds the same bytes, so a state sent to
// several nodes in a row is stored once. Otherwise a new copy becomes the remembered one. The
// static weak_ptr keeps no copy alive by itself.
std::shared_ptr<const std::vector<uint8_t>> shared_copy(const StateBuffer& buffer) {
    static std::weak_ptr<const std::vector<uint8_t>> last;
    std::shared_ptr<const std::vector<uint8_t>> copy = last.lock();
    if (copy && int64_t(copy->size()) == buffer.size() &&
        std::memcmp(copy->data(), buffer.data(), copy->size()) == 0)
        return copy;
    copy = std::make_shared<const std::vector<uint8_t>>(buffer.data(), buffer.data() + buffer.size());
    last = copy;
    return copy;
}

}  // namespace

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
    if (!manager.find(node)) {
        log_warning(format("Failed to create SAVE message for node %1", node));
        return false;
    }
    // The chunks are made as the connection drains, from a copy: the scripts may overwrite or
    // delete the slot while the transfer runs. Sending one state to several nodes shares it.
    std::shared_ptr<const std::vector<uint8_t>> bytes = shared_copy(*buffer);
    const uint32_t total = uint32_t(bytes->size());
    uint32_t offset = 0;
    // Each call fills one message with as many bytes as fit after the 12-byte chunk header, and
    // returning false once offset reaches total ends the feed. Example: total 3000 with 1212
    // writable bytes per message gives chunks at 0 and 1200 (1200 bytes each) and at 2400 (600
    // bytes).
    MessageFeed feed = [bytes, total, offset](Message& m) mutable {
        if (offset >= total) return false;
        uint32_t length = uint32_t(m.write_remaining() - kStateChunkHeader);
        if (length > total - offset) length = total - offset;
        m.write_uint32(offset);
        m.write_uint32(length);
        m.write_uint32(total);
        m.write_bytes(bytes->data() + offset, int32_t(length));
        offset += length;
        return true;
    };
    if (!manager.send_feed(node, kTypeSTAT, std::move(feed))) {
        log_warning(format("Failed to send %1 bytes of saved state to node %2", total, node));
        return false;
    }
    return true;
}

bool receive_state_chunk(StateRegistry& registry, Message& message, uint64_t peer) {
    // Every refusal is caused by the sender, so its line is rationed per peer (net/peer_log.h)
    // and only formatted when written.
    auto refuse = [&](const char* text, const auto&... args) {
        peer_log().warning(peer, text, args...);
        return false;
    };
    if (registry.state() != RegistryState::menu)
        return refuse("Can receive initial state only in menu state, not in %1", state_name(registry.state()));
    uint32_t offset = message.read_uint32();
    uint32_t length = message.read_uint32();
    uint32_t total = message.read_uint32();
    if (message.state() != MessageState::received) return refuse("Error while reading state message header");
    // Chunk texts number bytes from 1: offset + 1 to offset + length of total.
    const uint64_t first = uint64_t(offset) + 1, last = uint64_t(offset) + length;
    // Summed in 64 bits, so an offset near 2^32 plus a length cannot wrap around and pass the
    // check.
    if (uint64_t(offset) + length > total)
        return refuse("Received initial state chunk %1-%2/%3 ; the range is invalid", first, last, total);
    // A peer must not make this node allocate more than any state file could hold.
    if (total > uint64_t(kMaxWholeFileSize)) {
        return refuse("Received initial state chunk %1-%2/%3 but the state is larger than %4 bytes", first, last, total,
                      kMaxWholeFileSize);
    }
    if (message.read_remaining() != int32_t(length)) {
        return refuse("Received initial state chunk %1-%2/%3 but the message has %4 bytes payload", first, last, total,
                      message.read_remaining());
    }
    StateSlots& slots = registry.slots();
    StateBuffer* buffer = slots.get(0);
    // The first chunk creates slot 0 and sizes it to the total, which every later chunk must
    // match. A chunk at offset 0 while slot 0 exists is refused, so a second transfer needs the
    // slot removed first.
    if (offset == 0) {
        if (buffer) {
            return refuse(
                "Save state at index 0 already exists when the first part of the initial state has been received");
        }
        buffer = &slots.create(0);
        buffer->reset(int32_t(total));
    } else {
        if (!buffer) {
            return refuse("Received initial state chunk %1-%2/%3 but the state buffer does not exist. No initial chunk "
                          "received?",
                          first, last, total);
        }
        if (uint32_t(buffer->size()) != total) {
            return refuse("Received initial state chunk %1-%2/%3 but the state buffer has size %4", first, last, total,
                          buffer->size());
        }
        if (buffer->finished())
            return refuse("Received initial state chunk %1-%2/%3 but the state buffer has been already finished", first,
                          last, total);
    }
    if (length > 0 && !message.read_bytes(buffer->mutable_data() + offset, int32_t(length)))
        return refuse("Error while reading state message data");
    // The chunk that reaches total finishes the buffer. A failed finish still returns true,
    // because the chunk itself was accepted.
    if (uint64_t(offset) + length == total && !buffer->finish_received())
        log_warning("Failed to finish initial state message, probably crc mismatch");
    return true;
}

}  // namespace me
