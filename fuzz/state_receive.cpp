// Drives the receiver of "STAT" chunks through a whole connection: a peer connects, completes
// the HELO handshake as a node, and streams chunks, which the connection manager frames,
// rations (read budget, refused-message limit) and hands to the receiver assembling slot 0.
//
// Input: byte 0 holds options (bits 0-2: the peer's node id; bit 3: the rest goes out as raw
// bytes instead of records; bits 4-6: how many bytes the peer writes at once; bit 7: the node
// is in game state, so that every chunk is refused). Otherwise the rest is a sequence of
// records, each a 2-byte big-endian message length (header included, 6 to 1024) followed by
// the message's payload (length - 6 bytes), sent as a one-shot "STAT" message.
//
// After each input: slot 0 is absent, or unfinished, or finished with a 4-byte trailer whose
// CRC check agrees with the bytes; no other slot exists; a refusing node has dropped the peer
// once it sent too many chunks.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "net/connection_manager.h"
#include "app/engine.h"
#include "net/peer_log.h"
#include "state/state_buffer.h"
#include "state/state_registry.h"
#include "state/state_slots.h"
#include "state/state_transfer.h"

using namespace me;

namespace {

StateRegistry* g_registry = nullptr;
int32_t g_refused = 0;

struct Handler : NetworkEventHandler {
    int32_t handle_connect(int32_t) override { return 0; }
    void handle_connect_failure() override {}
    void handle_disconnect(int32_t) override {}
    void handle_message(int32_t) override {}
};

void append_header(std::vector<uint8_t>& out, MessageKind kind, uint32_t type, int32_t length) {
    out.push_back(uint8_t(type >> 24));
    out.push_back(uint8_t(type >> 16));
    out.push_back(uint8_t(type >> 8));
    out.push_back(uint8_t(type));
    uint32_t word = uint32_t(kind) << 14 | uint32_t(length);
    out.push_back(uint8_t(word >> 8));
    out.push_back(uint8_t(word));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Refusals and drops are logged; keep the fuzzer's output readable.
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    // The engine's singletons (peer log, global random generator) are what a connection
    // manager reports through and draws from.
    start_headless_engine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ConnectionManager* manager = new ConnectionManager();
    static Handler handler;
    if (size < 1) return 0;
    if (manager->mode() == ConnectionManager::mode_none) {
        manager->set_event_handler(&handler);
        manager->set_message_receiver(kTypeSTAT, [](int32_t node, Message& m) {
            bool used = receive_state_chunk(*g_registry, m, node_peer(node));
            if (!used) ++g_refused;
            return used;
        });
        if (!manager->start_host(1, 0)) return 0;
    }
    StateRegistry registry;
    g_registry = &registry;
    g_refused = 0;
    uint8_t options = data[0];
    ++data;
    --size;
    if (options & 0x80) registry.set_state(RegistryState::game);

    // The peer's side of the stream: the HELO request, then the chunks.
    std::vector<uint8_t> stream;
    int32_t node = 2 + (options & 7);
    append_header(stream, MessageKind::request, kTypeHELO, 16);
    const uint8_t helo[10] = {0, 1, 0, 0, 0, uint8_t(node), 0, 1, 0, 1};  // id 1, node, internal 1, game 1
    stream.insert(stream.end(), helo, helo + 10);
    if (options & 0x08) {
        stream.insert(stream.end(), data, data + size);
    } else {
        for (size_t at = 0; at + 2 <= size;) {
            size_t length = size_t(data[at]) << 8 | data[at + 1];
            at += 2;
            if (length < 6) length = 6;
            if (length > size_t(Message::kMaxLength)) length = Message::kMaxLength;
            size_t take = size - at < length - 6 ? size - at : length - 6;
            append_header(stream, MessageKind::oneshot, kTypeSTAT, int32_t(take + 6));
            stream.insert(stream.end(), data + at, data + at + take);
            at += take;
        }
    }

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    Socket* socket = new Socket(fds[0]);
    socket->set_non_blocking(true);
    if (!manager->add_connection(socket, ConnectionDirection::incoming)) {
        close(fds[1]);
        return 0;
    }
    static const size_t kChunks[8] = {1, 5, 19, 64, 1000, 4096, 65536, 1 << 22};
    size_t chunk = kChunks[(options >> 4) & 7];
    for (size_t at = 0; at < stream.size() && !manager->connections().empty();) {
        size_t n = stream.size() - at < chunk ? stream.size() - at : chunk;
        ssize_t written = send(fds[1], stream.data() + at, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written > 0) at += size_t(written);
        manager->update();
    }
    // What is still in the socket arrives within a few frames of the read budget.
    for (int i = 0; i < 64 && !manager->connections().empty(); ++i) manager->update();

    const StateBuffer* slot = registry.slots().get(0);
    if (slot && slot->finished()) {
        if (slot->size() < 4) std::abort();
        const uint8_t* b = slot->data();
        int32_t n = slot->size() - 4;
        uint32_t stored = uint32_t(b[n]) << 24 | uint32_t(b[n + 1]) << 16 | uint32_t(b[n + 2]) << 8 | b[n + 3];
        if ((state_crc32(b, n) == stored) == slot->crc_failed()) std::abort();
    }
    if (registry.slots().count() > 1) std::abort();
    if (g_refused > ConnectionManager::kMaxRefusedMessages) std::abort();

    for (Connection* c : manager->connections()) manager->schedule_disconnect(c, false);
    manager->update();
    close(fds[1]);
    g_registry = nullptr;
    return 0;
}
