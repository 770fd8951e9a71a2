// Sending a saved state to another node in "STAT" chunks, and assembling the chunks a joining
// node receives into save slot 0.
#pragma once

#include <cstdint>

namespace me {

class Message;
class StateRegistry;

// Payload bytes of one chunk before the buffer bytes: offset, length and total.
constexpr int32_t kStateChunkHeader = 12;

// Sends the slot's buffer, CRC trailer included, in chunks made as the connection drains
// (messages sent afterwards follow the last chunk); false after a warning.
bool send_state(StateRegistry& registry, int32_t node, int64_t slot);
// Takes one incoming "STAT" chunk from `peer` (see net/peer_log.h); a bad chunk is dropped
// with a warning, rationed per peer, and the result is false.
bool receive_state_chunk(StateRegistry& registry, Message& message, uint64_t peer);

}  // namespace me
