/*
 * Wraps POSIX IPv4 TCP sockets for the engine. Listening, accepting and connecting all yield
 * Socket objects that are non-blocking and have TCP_NODELAY set, and read and write turn recv and
 * send results into done, would_block or failed. A connect may outlive the call: connect_socket
 * can return a socket still marked connecting, and finish_connect settles it once the socket is
 * writable. EventRegistry keeps registrations sorted by an ever-growing id. Its wait polls a
 * snapshot of them and calls each ready registration's callback after checking that it is still
 * registered. Failures are logged here and reported as null, false or 0.
 */
#include "net/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/format.h"
#include "core/log.h"
#include "net/peer_log.h"
#include "platform/platform.h"

namespace me {

namespace {

// Set only by start_socket_library; nothing in this file clears it.
bool g_library_started = false;

String address_text(const sockaddr_in& a) {
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return format("%1:%2", ip, int32_t(ntohs(a.sin_port)));
}

// The local endpoint of a descriptor, or an empty string when getsockname fails;
// create_listen_socket uses it to show the port actually bound when 0 was requested.
String local_address(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return String();
    return address_text(a);
}

// A new IPv4 stream socket with the flags every engine socket carries; -1 after logging.
int new_stream_socket() {
    // SOCK_CLOEXEC closes the descriptor in any program started through exec, so child processes
    // do not inherit connections.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) log_error(format("Unable to create socket: %1", socket_error_text(errno)));
    return fd;
}

// Host text made only of digits and dots is meant as an address, anything else as a name.
bool looks_like_address(const char* host) {
    if (!*host) return false;
    for (const char* p = host; *p; ++p)
        if (!(*p == '.' || (*p >= '0' && *p <= '9'))) return false;
    return true;
}

}  // namespace

String socket_error_text(int error) { return String(std::strerror(error)); }

// Always returns true; the flag only records that start-up was requested.
bool start_socket_library() {
    g_library_started = true;
    return g_library_started;
}

bool Socket::set_non_blocking(bool on) {
    // Reads the current status flags and changes only O_NONBLOCK, so the other flags on the
    // descriptor are kept. A failure of either fcntl call is logged once.
    int flags = fcntl(fd_, F_GETFL, 0);
    if (flags < 0 || fcntl(fd_, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) != 0) {
        log_error(format("Can't %1 non-blocking flag on socket: %2.", on ? "set" : "clear", socket_error_text(errno)));
        return false;
    }
    return true;
}

bool Socket::set_no_delay(bool on) {
    // TCP_NODELAY turns off the batching of small writes, so short messages are sent at once
    // instead of waiting for more data.
    int value = on ? 1 : 0;
    if (setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) {
        log_error(format("Can't %1 nodelay flag on socket: %2.", on ? "set" : "clear", socket_error_text(errno)));
        return false;
    }
    return true;
}

IoResult Socket::read(void* buffer, int32_t size, int32_t& count) {
    // count stays 0 for every result except done.
    count = 0;
    for (;;) {
        // A signal that interrupts recv restarts the call instead of ending the read.
        ssize_t n = ::recv(fd_, buffer, size_t(size), 0);
        if (n > 0) {
            count = int32_t(n);
            return IoResult::done;
        }
        if (n == 0) return IoResult::failed;  // closed by the peer
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return IoResult::would_block;
        // Only unexpected errors are logged. would_block and an orderly close by the peer return
        // without a message.
        peer_log().warning(log_peer_, "Read operation on socket %1 failed: %2", address(), socket_error_text(errno));
        return IoResult::failed;
    }
}

IoResult Socket::write(const void* buffer, int32_t size, int32_t& count) {
    count = 0;
    for (;;) {
        // MSG_NOSIGNAL: a peer that went away is an error result, not a SIGPIPE.
        ssize_t n = ::send(fd_, buffer, size_t(size), MSG_NOSIGNAL);
        if (n > 0) {
            count = int32_t(n);
            return IoResult::done;
        }
        // A send that reports zero bytes is logged and treated as failed, not as would_block.
        if (n == 0) {
            peer_log().warning(log_peer_, "Write operation on socket %1 succeeded, but zero bytes were written.",
                               address());
            return IoResult::failed;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return IoResult::would_block;
        peer_log().warning(log_peer_, "Write operation on socket %1 failed: %2", address(), socket_error_text(errno));
        return IoResult::failed;
    }
}

bool Socket::finish_connect() {
    // SO_ERROR holds the outcome of the non-blocking connect; if it cannot be read, the errno of
    // getsockopt counts as the failure.
    int error = 0;
    socklen_t n = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &n) != 0) error = errno;
    if (error != 0) {
        log_warning(format("Unable to connect socket %1: %2", address(), socket_error_text(error)));
        return false;
    }
    // Only a successful check clears the connecting state.
    connecting_ = false;
    return true;
}

void Socket::close() {
    // After the first call fd_ is -1, so a second close, including the one in the destructor, does
    // nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Socket* create_listen_socket(int32_t port) {
    int fd = new_stream_socket();
    if (fd < 0) return nullptr;
    // The address starts as the wildcard text and is replaced further down by the endpoint
    // actually bound.
    Socket* s = new Socket(fd, format("0.0.0.0:%1", port));
    int one = 1;
    // A host that restarts can listen again while old connections linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Failing either setting deletes the socket, whose destructor closes the descriptor.
    if (!s->set_non_blocking(true) || !s->set_no_delay(true)) {
        delete s;
        return nullptr;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(uint16_t(port));
    // sin_port already holds the port truncated to 16 bits, so the range check keeps an
    // out-of-range port away from bind; 70000 would otherwise become 4464. The error text is then
    // that of EINVAL.
    if (port < 0 || port > 65535 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        log_error(format("Unable to bind listen socket %1: %2", s->address(),
                         socket_error_text(port < 0 || port > 65535 ? EINVAL : errno)));
        delete s;
        return nullptr;
    }
    // The longest backlog the system allows: connects arriving in bursts wait in the kernel
    // until the next frame takes them instead of being turned away.
    if (::listen(fd, SOMAXCONN) != 0) {
        log_error(format("Unable to listen on listen socket %1: %2", s->address(), socket_error_text(errno)));
        delete s;
        return nullptr;
    }
    // With port 0 the system picks a free port, and reading the bound address back makes address()
    // and the log show it.
    s->set_address(local_address(fd));
    log_message(format("listening at %1", s->address()));
    return s;
}

int32_t socket_local_port(const Socket& s) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    // 0 when getsockname fails.
    if (getsockname(s.fd(), reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
    return ntohs(a.sin_port);
}

String socket_local_address(const Socket& s) { return local_address(s.fd()); }

Socket* accept_connection(Socket& listen_socket, bool& error, bool& out_of_descriptors) {
    // Both flags are reset first, so each call reports only its own outcome.
    error = false;
    out_of_descriptors = false;
    sockaddr_in remote{};
    socklen_t n = sizeof remote;
    int fd;
    do {
        // Interrupted accepts are retried. SOCK_CLOEXEC is applied to the new descriptor in the
        // same call.
        fd = ::accept4(listen_socket.fd(), reinterpret_cast<sockaddr*>(&remote), &n, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // No waiting connection, or one the client dropped before it was taken, is not an error:
        // the result is null with both flags false.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return nullptr;
        int code = errno;
        // These codes mean the process or system ran out of descriptors or memory, which the
        // caller can tell apart from other failures.
        out_of_descriptors = code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
        peer_log().warning(0, "Error while accepting on listen socket %1: %2", listen_socket.address(),
                           socket_error_text(code));
        error = true;
        return nullptr;
    }
    // The accepted socket is named by its remote endpoint and gets the same non-blocking and
    // no-delay setup as connected sockets.
    Socket* s = new Socket(fd, address_text(remote));
    if (!s->set_non_blocking(true) || !s->set_no_delay(true)) {
        delete s;
        error = true;
        return nullptr;
    }
    return s;
}

Socket* connect_socket(const char* host, int32_t port, int32_t wait_ms) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    // Dotted text is parsed directly. Anything else goes to the resolver, which is asked only for
    // IPv4 stream addresses.
    if (looks_like_address(host)) {
        if (inet_pton(AF_INET, host, &a.sin_addr) != 1) {
            log_warning(format("%1 is not a valid IPv4 address", host));
            return nullptr;
        }
    } else {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
            log_warning(format("Unable to resolve host name %1", host));
            return nullptr;
        }
        // Only the first resolved address is used; its IPv4 address is copied out before the list
        // is freed.
        a.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
    // The port is checked after resolving, so a bad host name is reported before a bad port.
    if (port < 0 || port > 65535) {
        log_warning(format("Unable to connect socket %1:%2: %3", host, port, socket_error_text(EINVAL)));
        return nullptr;
    }
    int fd = new_stream_socket();
    if (fd < 0) return nullptr;
    Socket* s = new Socket(fd, address_text(a));
    if (!s->set_non_blocking(true) || !s->set_no_delay(true)) {
        delete s;
        return nullptr;
    }
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } while (rc != 0 && errno == EINTR);
    // A non-blocking connect normally returns EINPROGRESS. Only other errors end the attempt here.
    if (rc != 0 && errno != EINPROGRESS) {
        log_warning(format("Unable to connect socket %1: %2", s->address(), socket_error_text(errno)));
        delete s;
        return nullptr;
    }
    if (rc != 0) {
        // In progress: a local peer answers at once; a far one is left to finish in the
        // background so that the frame is not held up.
        s->set_connecting(true);
        // poll waits at most wait_ms for the socket to become writable. On a timeout or a poll
        // error the socket is returned still marked connecting. If it became writable,
        // finish_connect decides whether it succeeded.
        pollfd p{fd, POLLOUT, 0};
        int ready = ::poll(&p, 1, wait_ms);
        if (ready > 0 && !s->finish_connect()) {
            delete s;
            return nullptr;
        }
    }
    return s;
}

EventRegistry::~EventRegistry() = default;

// This is a lower-bound binary search. With ids 2, 5 and 9, searching for 5 ends at lo 1, which
// matches and is returned. Searching for 6 ends at lo 2, where id 9 differs, so the result is -1.
int32_t EventRegistry::index_of(int64_t id) const {
    // Ids grow with every registration and entries are only appended or removed, so the
    // table is sorted by id.
    int32_t lo = 0, hi = entries_.count();
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (entries_[mid].id < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < entries_.count() && entries_[lo].id == id ? lo : -1;
}

EventRegistry::Entry* EventRegistry::find(int64_t id) {
    int32_t i = index_of(id);
    return i < 0 ? nullptr : &entries_[i];
}

int64_t EventRegistry::add(Socket* socket, uint32_t events, EventCallback callback, void* context) {
    // A null socket or one already closed (fd -1) is refused with 0. Since next_id_ starts at 1, 0
    // never names a registration.
    if (!socket || socket->fd() < 0) {
        log_error(format("Failed to create socket event: %1", socket_error_text(EBADF)));
        return 0;
    }
    // Ids are never reused, which keeps the table sorted by id.
    int64_t id = next_id_++;
    // The registration stores the Socket pointer, and wait dereferences it, so the socket has to
    // outlive its registration.
    entries_.append(Entry{id, socket, events, callback, context});
    return id;
}

bool EventRegistry::change(int64_t id, uint32_t events) {
    Entry* e = find(id);
    // An unknown or already removed id returns false without logging, unlike remove.
    if (!e) return false;
    e->events = events;
    return true;
}

bool EventRegistry::remove(int64_t id) {
    int32_t i = index_of(id);
    if (i < 0) {
        log_warning("Tried to unregister unknown network event");
        return false;
    }
    entries_.remove_at(i);
    return true;
}

void EventRegistry::wait(int32_t timeout_ms) {
    // With nothing registered, poll is skipped and the wait becomes a plain sleep; a timeout of 0
    // or less returns at once.
    if (entries_.empty()) {
        if (timeout_ms > 0) sleep_milliseconds(uint32_t(timeout_ms));
        return;
    }
    // Snapshot: callbacks may change the registry while the ready list is walked.
    Array<pollfd> fds;
    Array<int64_t> ids;
    fds.reserve(entries_.count());
    ids.reserve(entries_.count());
    for (const Entry& e : entries_) {
        short want = 0;
        // Read and accept both map to POLLIN because a pending connection makes a listen socket
        // readable.
        if (e.events & (kEventRead | kEventAccept)) want |= POLLIN;
        if (e.events & kEventWrite) want |= POLLOUT;
        // A socket closed since registration has fd -1, which poll ignores, so it produces no
        // event.
        fds.append(pollfd{e.socket->fd(), want, 0});
        ids.append(e.id);
    }
    int ready;
    do {
        // An interrupted poll is retried with the full timeout again.
        ready = ::poll(fds.begin(), nfds_t(fds.count()), timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        log_warning(format("Waiting for socket events failed: %1", socket_error_text(errno)));
        return;
    }
    // ready counts the descriptors that have events, so the walk stops after the last of them.
    for (int32_t i = 0; i < fds.count() && ready > 0; ++i) {
        short got = fds[i].revents;
        if (!got) continue;
        --ready;
        // The registration is looked up again by id. A callback earlier in this walk may have
        // removed it, or its socket may now have a different descriptor from the one polled, and
        // in either case it is skipped.
        Entry* e = find(ids[i]);
        if (!e || e->socket->fd() != fds[i].fd) continue;
        uint32_t flags = 0;
        // An error or hang-up wakes every selected event so that the handler finds it.
        bool trouble = got & (POLLERR | POLLHUP | POLLNVAL);
        // For example, a read registration whose peer hangs up gets POLLHUP and is called with
        // kEventRead. A wake that matches none of the requested kinds is dropped.
        if (got & POLLIN || trouble) flags |= e->events & (kEventRead | kEventAccept);
        if (got & POLLOUT || trouble) flags |= e->events & kEventWrite;
        if (!flags) continue;
        if (!e->callback) {
            log_warning(format("No callback defined for socket '%1' event", e->socket->address()));
            continue;
        }
        // Copies are taken before the call because e points into entries_, which the callback may
        // change.
        EventCallback callback = e->callback;
        void* context = e->context;
        Socket* socket = e->socket;
        callback(context, socket, flags);
    }
}

}  // namespace me
