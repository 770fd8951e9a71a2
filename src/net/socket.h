// IPv4 TCP sockets (non-blocking, TCP_NODELAY) and a registry that waits for socket events
// with poll() and calls a callback for every socket that is ready.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/string.h"

namespace me {

enum class IoResult { done, would_block, failed };

class Socket {
public:
    // Takes ownership of an open descriptor.
    explicit Socket(int fd, String address = String()) : fd_(fd), address_(address) {}
    ~Socket() { close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }
    // "ip:port", or "<unknown address>" when none is known.
    void set_address(const String& a) { address_ = a; }
    const char* address() const { return address_.empty() ? "<unknown address>" : address_.c_str(); }
    // Who is held responsible for failures logged by read and write (see net/peer_log.h).
    void set_log_peer(uint64_t peer) { log_peer_ = peer; }

    bool set_non_blocking(bool on);
    bool set_no_delay(bool on);

    // Reads into `buffer`: done with `count` > 0, would_block, or failed (error or closed by
    // the peer).
    IoResult read(void* buffer, int32_t size, int32_t& count);
    // Writes from `buffer`: done with `count` > 0, would_block, or failed.
    IoResult write(const void* buffer, int32_t size, int32_t& count);

    // True while a non-blocking connect has not finished yet.
    bool connecting() const { return connecting_; }
    void set_connecting(bool on) { connecting_ = on; }
    // After the socket became writable while connecting: false (logged) when the connect
    // failed.
    bool finish_connect();

    void close();

private:
    int fd_;
    String address_;
    bool connecting_ = false;
    uint64_t log_peer_ = 0;
};

// Text of an errno value for messages.
String socket_error_text(int error);

// The socket layer needs no start-up on this platform beyond what this records; later calls
// only report that it is started.
bool start_socket_library();

// A listening socket on every local address at `port` (0 picks a free port); null after
// logging the failure.
Socket* create_listen_socket(int32_t port);
// The port a socket is bound to (0 when unknown).
int32_t socket_local_port(const Socket& s);
// "ip:port" of the local end of a socket ("" when unknown).
String socket_local_address(const Socket& s);
// One pending connection, made non-blocking; null when there is none (`error` tells whether
// accepting failed, `out_of_descriptors` whether the process has no file descriptor left).
Socket* accept_connection(Socket& listen_socket, bool& error, bool& out_of_descriptors);
// Starts connecting to `host` (dotted IPv4 or a name) at `port`. Waits at most
// `wait_ms` for the connect to finish; a socket still connecting after that is returned with
// connecting() set. Null after logging the failure.
Socket* connect_socket(const char* host, int32_t port, int32_t wait_ms);

enum : uint32_t { kEventRead = 1, kEventWrite = 2, kEventAccept = 4 };

using EventCallback = void (*)(void* context, Socket* socket, uint32_t events);

class EventRegistry {
public:
    ~EventRegistry();
    // Returns the registration id (> 0), or 0 after logging a failure.
    int64_t add(Socket* socket, uint32_t events, EventCallback callback, void* context);
    bool change(int64_t id, uint32_t events);
    bool remove(int64_t id);
    int32_t count() const { return entries_.count(); }

    // Waits up to `timeout_ms` for events (0: just looks) and calls the callback of every
    // registration whose socket is ready. Callbacks may add, change and remove
    // registrations; a registration removed during the dispatch is not called.
    void wait(int32_t timeout_ms);

private:
    struct Entry {
        int64_t id;
        Socket* socket;
        uint32_t events;
        EventCallback callback;
        void* context;
    };
    Entry* find(int64_t id);
    int32_t index_of(int64_t id) const;

    Array<Entry> entries_;
    int64_t next_id_ = 1;
};

}  // namespace me
