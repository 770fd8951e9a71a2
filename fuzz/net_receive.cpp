// Feeds arbitrary byte streams into the receive path of a connection: framing, the HELO
// handshake on both sides, dispatch to the event handler and the reads a script would make.
//
// Input: byte 0 holds options (bit 0: the connection is outgoing, so the stream plays a host;
// bits 1-3: chunk size; bit 4: the peer closes after the stream; bit 5: simulated latency);
// the rest is what the peer sends.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "net/connection_manager.h"
#include "app/engine.h"

using namespace me;

namespace {

struct Handler : NetworkEventHandler {
    ConnectionManager* manager = nullptr;

    int32_t handle_connect(int32_t node) override { return node % 5 == 0 ? 9 : 0; }
    void handle_connect_failure() override {}
    void handle_disconnect(int32_t) override {}
    void handle_message(int32_t node) override {
        Message* m = manager->incoming_message(node);
        if (!m) return;
        // Read the way a script might: a mix of every value kind until the payload runs out.
        uint32_t checksum = 0;
        for (int i = 0; m->state() == MessageState::received && m->read_remaining() > 0 && i < 64; ++i) {
            switch ((m->type() + uint32_t(i)) % 5) {
                case 0: checksum += m->read_uint8(); break;
                case 1: checksum += m->read_uint16(); break;
                case 2: checksum += m->read_uint32(); break;
                case 3: checksum += m->read_varint(); break;
                default: {
                    String s;
                    if (m->read_string(s)) checksum += uint32_t(s.length());
                }
            }
        }
        if (m->kind() == MessageKind::request) {
            if (Message* r = manager->create_response(node, checksum & 0xFFF)) {
                r->write_varint(checksum);
                manager->send(node);
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The engine logs every dropped connection; keep the fuzzer's output readable.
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
        handler.manager = manager;
        manager->set_event_handler(&handler);
        if (!manager->start_host(1, 0)) return 0;
    }
    uint8_t options = data[0];
    ++data;
    --size;
    manager->set_latency_simulation(options & 0x20 ? 1 : 0, options & 0x20 ? 1 : 0);

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    Socket* socket = new Socket(fds[0]);
    socket->set_non_blocking(true);
    ConnectionDirection direction = options & 1 ? ConnectionDirection::outgoing : ConnectionDirection::incoming;
    if (!manager->add_connection(socket, direction)) {  // the socket went with the connection
        close(fds[1]);
        return 0;
    }

    static const size_t kChunks[8] = {1, 2, 3, 6, 7, 64, 1024, 1 << 20};
    size_t chunk = kChunks[(options >> 1) & 7];
    for (size_t at = 0; at < size;) {
        size_t n = size - at < chunk ? size - at : chunk;
        ssize_t written = send(fds[1], data + at, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written <= 0) break;
        at += size_t(written);
        manager->update();
    }
    if (options & 0x10) close(fds[1]);
    manager->update();
    manager->update();

    // Drop whatever is left so that the next input starts from an empty table.
    for (Connection* c : manager->connections()) manager->schedule_disconnect(c, false);
    manager->update();
    if (!(options & 0x10)) close(fds[1]);
    return 0;
}
