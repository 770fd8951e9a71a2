/*
 * Manages this node's socket connections to peers, started either as a listening host or as a
 * connecting client, and runs the HELO handshake that gives each connection a node id. It frames
 * outgoing messages, reads incoming ones and hands them to per-type receivers or the handler.
 * Outgoing data is written at once when possible; otherwise it is copied into per-connection
 * queues, bounded per connection and in total, and drained on write readiness or each frame under
 * simulated latency. update() drives a frame: poll events, share a read budget, accept, flush
 * queues, apply stall and handshake timeouts, then delete connections marked
 * scheduled_for_disconnect. Connections are only marked inside callbacks, so pointers held further
 * up the stack stay valid until the end-of-update sweep.
 */
#include "net/connection_manager.h"

#include <algorithm>
#include <cstring>

#include "core/format.h"
#include "core/log.h"
#include "math/random.h"
#include "net/peer_log.h"
#include "platform/platform.h"

namespace me {

// Maps the numeric ConnectionDirection values 1 to 3 to log text; any other value logs as Unknown.
const char* direction_name(int32_t direction) {
    switch (direction) {
        case 1: return "Outgoing";
        case 2: return "Incoming";
        case 3: return "Lobby";
        default: return "Unknown";
    }
}

// Before the handshake there is no node to name, so log lines are keyed by the connection's
// serial; afterwards by the node.
uint64_t Connection::log_peer() const { return established() ? node_peer(node_id) : connection_peer(serial); }

uint16_t Connection::next_request_id() {
    // Returns the current counter and advances it; after 65535 it goes back to 1, so counter 65535
    // yields id 65535 and the next call yields 1, skipping 0 on the wrap.
    uint16_t id = uint16_t(request_counter & 0xFFFF);
    request_counter = request_counter >= 65535 ? 1 : request_counter + 1;
    return id;
}

ConnectionManager* g_connection_manager = nullptr;

ConnectionManager::~ConnectionManager() {
    // shutdown() is only called in socket mode, since it warns otherwise; retired connections are
    // freed in either case.
    if (mode_ == mode_socket) shutdown();
    free_retired();
}

void ConnectionManager::set_message_receiver(uint32_t type, MessageReceiver receiver) {
    // One receiver per message type: registering the same type again replaces the function in
    // place.
    for (Receiver& r : receivers_) {
        if (r.type == type) {
            r.fn = std::move(receiver);
            return;
        }
    }
    receivers_.append(Receiver{type, std::move(receiver)});
}

void ConnectionManager::set_latency_simulation(int32_t minimum_ms, int32_t maximum_ms) {
    // Negative bounds clamp to 0; e.g. (50, 20) becomes a fixed 50 ms, and (0, 0) turns simulation
    // off, since every check tests latency_max_ > 0.
    latency_min_ = minimum_ms > 0 ? minimum_ms : 0;
    latency_max_ = maximum_ms > 0 ? maximum_ms : 0;
    // A reversed range means a fixed latency of the minimum rather than a wrapped draw.
    if (latency_max_ < latency_min_) latency_max_ = latency_min_;
}

int32_t ConnectionManager::listen_port() const { return listen_socket_ ? socket_local_port(*listen_socket_) : 0; }

// --- starting and stopping ------------------------------------------------------------------------

bool ConnectionManager::start_host(int32_t node_id, int32_t port) {
    if (mode_ != mode_none) {
        log_error("Tried to start connection manager in SOCKET host mode, but the manager is already initialized");
        return false;
    }
    if (listen_socket_) {
        log_error("Tried to start connection manager in SOCKET host mode, but the manager already has a listen "
                  "socket created");
        return false;
    }
    // -1 is the reserved no-node id that find() and the handshake treat as absent, so a running
    // node may not use it.
    if (node_id == -1) {
        log_error("Node id -1 means no node and cannot be used by a running node");
        return false;
    }
    Socket* s = create_listen_socket(port);
    if (!s) {
        log_error(format("Failed to bind listent socket to port %1", port));
        return false;
    }
    listen_socket_.reset(s);
    // Accept readiness is only flagged by this event; the actual accepts happen in update() after
    // the frame's reads.
    listen_event_ = registry_.add(s, kEventAccept, &ConnectionManager::on_listen_event, this);
    if (!listen_event_) {
        log_error("Failed to create event for listen socket");
        // Without its event the listen socket is of no use, so it is dropped and the manager stays
        // in mode_none.
        listen_socket_.reset();
        return false;
    }
    mode_ = mode_socket;
    own_node_id_ = node_id;
    return true;
}

bool ConnectionManager::start_client(int32_t node_id, const char* host, int32_t port, int32_t game_protocol_version) {
    if (mode_ != mode_none) {
        log_error("Tried to start connection manager in SOCKET client mode, but the manager is already initialized");
        return false;
    }
    if (node_id == -1) {
        log_error("Node id -1 means no node and cannot be used by a running node");
        return false;
    }
    // The returned socket may still be connecting; add_connection then also asks for write
    // readiness to learn when the connect completes.
    Socket* s = connect_socket(host, port, kConnectWaitMs);
    if (!s) {
        log_warning(format("Connect to host at %1:%2 failed", host, port));
        return false;
    }
    // Mode is set first because send_message refuses to send in mode_none; mode and node id are
    // rolled back if the connection cannot be added.
    mode_ = mode_socket;
    own_node_id_ = node_id;
    Connection* c = add_connection(s, ConnectionDirection::outgoing);
    if (!c) {
        mode_ = mode_none;
        own_node_id_ = -1;
        return false;
    }
    c->game_protocol_version = game_protocol_version;
    auto m = std::make_unique<Message>();
    // The HELO request carries node id, internal protocol version and game protocol version, in
    // the order handshake_host reads them back.
    m->begin_write(MessageKind::request, kTypeHELO, c->next_request_id(), 0, time_get_time());
    m->write_uint32(uint32_t(node_id));
    m->write_uint16(uint32_t(kInternalProtocolVersion));
    m->write_uint16(uint32_t(game_protocol_version));
    // While the socket is still connecting this only queues the request; it goes out when
    // on_connection_event sees the connect finish.
    if (!send_message(c, std::move(m))) {
        // Every failing path of send_message has already scheduled the connection for disconnect;
        // shutdown retires it and returns the manager to mode_none.
        shutdown();
        return false;
    }
    return true;
}

void ConnectionManager::shutdown() {
    if (mode_ != mode_socket) {
        log_warning(format("Tried to shutdown ConnectionManager by disconnection() while in mode %1. Expected MODE_SOCKET",
                           int32_t(mode_)));
        return;
    }
    if (listen_event_) registry_.remove(listen_event_);
    listen_event_ = 0;
    listen_socket_.reset();
    // Every connection is moved to retired_ instead of being deleted; free_retired runs at the end
    // of update() or in the destructor.
    for (int32_t i = connections_.count() - 1; i >= 0; --i) {
        Connection* c = connections_[i];
        peer_log().message(c->log_peer(), "Disconnecting connection to node %1", c->node_id);
        if (c->event_id) registry_.remove(c->event_id);
        c->event_id = 0;
        c->socket->close();
        clear_queue(c);
        // A callback further up the stack may still hold the connection: it sees the flag
        // and stops; the memory goes at the end of the next update.
        c->scheduled_for_disconnect = true;
        retired_.append(c);
    }
    // With the list and the socket map empty, find() and connection_by_socket no longer reach any
    // retired connection.
    connections_.clear();
    by_socket_.clear();
    own_node_id_ = -1;
    mode_ = mode_none;
}

void ConnectionManager::free_retired() {
    for (Connection* c : retired_) delete c;
    retired_.clear();
}

// --- connections ------------------------------------------------------------------------------------

Connection* ConnectionManager::add_connection(Socket* socket, ConnectionDirection direction) {
    // Owned by the unique_ptr until registration succeeds, so a failed registration deletes the
    // connection and closes its socket with it.
    auto c = std::make_unique<Connection>();
    c->socket.reset(socket);
    c->direction = direction;
    c->created = time_get_time();
    // serial grows by one per connection and names it in logs until it has a node id.
    c->serial = next_serial_++;
    socket->set_log_peer(c->log_peer());
    c->incoming.begin_receive();
    uint32_t events = kEventRead;
    // A socket still connecting also asks for write readiness, which is how on_connection_event
    // learns the connect finished.
    if (socket->connecting()) {
        events |= kEventWrite;
        c->write_registered = true;
    }
    c->event_id = registry_.add(socket, events, &ConnectionManager::on_connection_event, this);
    if (!c->event_id) {
        log_error("Failed to create READ event for data socket");
        return nullptr;  // the socket closes with the connection
    }
    connections_.append(c.get());
    by_socket_[socket] = c.get();
    // From here the raw pointer is owned through connections_ and freed by disconnect_now or
    // free_retired.
    return c.release();
}

Connection* ConnectionManager::find(int32_t node_id) const {
    // Connections already scheduled for disconnect are skipped, so scripts and the handshake's
    // duplicate check do not see a node that is going away.
    if (node_id == -1) return nullptr;
    for (Connection* c : connections_)
        if (c->node_id == node_id && !c->scheduled_for_disconnect) return c;
    return nullptr;
}

Connection* ConnectionManager::connection_by_socket(Socket* socket) const {
    auto it = by_socket_.find(socket);
    return it == by_socket_.end() ? nullptr : it->second;
}

void ConnectionManager::schedule_disconnect(Connection* c, bool notify) {
    // A second call for the same connection neither logs nor notifies again.
    if (c->scheduled_for_disconnect) return;
    peer_log().message(c->log_peer(), "Scheduling connection to node %1 for disconnect", c->node_id);
    // Marked before the scripts hear of it, so that they no longer reach the node.
    c->scheduled_for_disconnect = true;
    // Only a running socket manager notifies: an established peer is reported lost, an outgoing
    // connection that never finished its handshake is a connect failure, and an unfinished
    // incoming one is reported to nobody.
    if (notify && handler_ && mode_ == mode_socket) {
        if (c->established())
            handler_->handle_disconnect(c->node_id);
        else if (c->direction == ConnectionDirection::outgoing)
            handler_->handle_connect_failure();
    }
}

void ConnectionManager::disconnect_now(Connection* c) {
    peer_log().message(c->log_peer(), "Disconnecting connection to node %1", c->node_id);
    if (c->event_id) registry_.remove(c->event_id);
    clear_queue(c);
    // This only unregisters and deletes; removing the pointer from connections_ is left to the
    // caller, as update() does while compacting the list.
    by_socket_.erase(c->socket.get());
    delete c;
}

// --- messages ---------------------------------------------------------------------------------------

Message* ConnectionManager::create_message(int32_t node_id, MessageKind kind, uint32_t type, uint32_t code) {
    Connection* c = find(node_id);
    // One message is built per connection at a time: while c->outgoing exists, further creates
    // return null until send() moves it out.
    if (!c || c->outgoing) return nullptr;
    uint16_t id = 0;
    if (kind == MessageKind::request) id = c->next_request_id();
    // A response must answer the request just received, or one whose read failed: it takes that
    // request's type and id, and a code above kMaxCode is refused.
    if (kind == MessageKind::response) {
        const Message& in = c->incoming;
        bool have = in.state() == MessageState::received || in.state() == MessageState::read_failed;
        if (!have || in.kind() != MessageKind::request || code > uint32_t(Message::kMaxCode)) return nullptr;
        type = in.type();
        id = in.id();
    }
    // The message stays in c->outgoing for the caller to fill; send() later finishes and sends it.
    c->outgoing = std::make_unique<Message>();
    c->outgoing->begin_write(kind, type, id, uint16_t(code), time_get_time());
    return c->outgoing.get();
}

Message* ConnectionManager::create_oneshot(int32_t node_id, uint32_t type) {
    return create_message(node_id, MessageKind::oneshot, type, 0);
}

Message* ConnectionManager::create_request(int32_t node_id, uint32_t type) {
    return create_message(node_id, MessageKind::request, type, 0);
}

Message* ConnectionManager::create_response(int32_t node_id, uint32_t code) {
    return create_message(node_id, MessageKind::response, 0, code);
}

Message* ConnectionManager::outgoing_message(int32_t node_id) const {
    Connection* c = find(node_id);
    return c ? c->outgoing.get() : nullptr;
}

Message* ConnectionManager::incoming_message(int32_t node_id) const {
    Connection* c = find(node_id);
    if (!c) return nullptr;
    MessageState s = c->incoming.state();
    // Only a fully received message, or one whose payload reading failed, is exposed; one still
    // arriving yields null.
    return s == MessageState::received || s == MessageState::read_failed ? &c->incoming : nullptr;
}

bool ConnectionManager::send(int32_t node_id) {
    if (mode_ == mode_none) {
        log_error("Tried to send a message while the connection manager is not running");
        return false;
    }
    Connection* c = find(node_id);
    if (!c || !c->outgoing) return false;
    // Moving into the by-value parameter leaves c->outgoing empty, so a new message can be created
    // even when sending fails.
    return send_message(c, std::move(c->outgoing));
}

bool ConnectionManager::set_write_interest(Connection* c, bool on) {
    // Nothing to change when the interest already matches or the event was removed (event_id 0);
    // both count as success.
    if (c->write_registered == on || !c->event_id) return true;
    if (!registry_.change(c->event_id, on ? kEventRead | kEventWrite : kEventRead)) {
        if (on)
            log_error(format("Failed to register READ+WRITE event for data socket on connection to node id %1",
                             c->node_id));
        else
            log_error(format("Failed to register READ event for data socket on connection to node id %1", c->node_id));
        return false;
    }
    c->write_registered = on;
    return true;
}

namespace {

// The unsent bytes of a finished message as a queue entry that holds only them.
QueuedMessage queued_from(const Message& m) {
    QueuedMessage q;
    q.size = m.pending_size();
    // Only the unsent tail is copied, so a message blocked halfway resumes exactly where the
    // socket stopped.
    q.bytes = std::make_unique_for_overwrite<uint8_t[]>(size_t(q.size));
    std::memcpy(q.bytes.get(), m.pending_data(), size_t(q.size));
    q.created = m.created();
    q.kind = m.kind();
    q.type = m.type();
    return q;
}

}  // namespace

bool ConnectionManager::enqueue(Connection* c, QueuedMessage q, bool front) {
    int64_t cost = q.cost();
    // Feed entries skip the per-connection limit; every entry still faces the shared total limit
    // below.
    if (!q.feed && c->queued_bytes + cost > kMaxQueuedBytes) {
        peer_log().warning(c->log_peer(),
                           "%1 bytes in %2 messages wait on connection to node id %3 and the peer does not take them, "
                           "disconnecting", c->queued_bytes, int32_t(c->queue.size()), c->node_id);
        schedule_disconnect(c, true);
        return false;
    }
    if (queued_total_ + cost > kMaxQueuedBytesTotal) {
        // The budget of all queues is spent: the connection furthest behind goes, which may be
        // this one.
        Connection* longest = c;
        // The search starts from c, so among equal queues c is the one dropped; only connections
        // with strictly more bytes replace it.
        for (Connection* other : connections_)
            if (!other->scheduled_for_disconnect && other->queued_bytes > longest->queued_bytes) longest = other;
        peer_log().warning(longest->log_peer(),
                           "Messages waiting on all connections exceed %1 bytes; dropping the connection to node id "
                           "%2, where %3 bytes wait", kMaxQueuedBytesTotal, longest->node_id, longest->queued_bytes);
        schedule_disconnect(longest, true);
        // Clearing the dropped queue returns its bytes to the shared budget at once rather than at
        // the end of the update.
        clear_queue(longest);
        // When another connection was dropped instead, c carries on and queues its entry.
        if (longest == c || c->scheduled_for_disconnect) return false;
    }
    c->queued_bytes += cost;
    queued_total_ += cost;
    // front puts a HELO response or a feed's next message ahead of what already waits.
    if (front)
        c->queue.push_front(std::move(q));
    else
        c->queue.push_back(std::move(q));
    return true;
}

void ConnectionManager::pop_queue(Connection* c) {
    int64_t cost = c->queue.front().cost();
    c->queued_bytes -= cost;
    queued_total_ -= cost;
    c->queue.pop_front();
    // With nothing left to wait on, the stall timeout in update() no longer applies.
    if (c->queue.empty()) c->blocked = false;
}

void ConnectionManager::clear_queue(Connection* c) {
    // The connection's bytes leave the shared total too, keeping queued_total_ the sum of every
    // queued_bytes.
    queued_total_ -= c->queued_bytes;
    c->queued_bytes = 0;
    c->queue.clear();
    c->blocked = false;
}

bool ConnectionManager::send_feed(int32_t node_id, uint32_t type, MessageFeed feed) {
    if (mode_ == mode_none) {
        log_error("Tried to send a message while the connection manager is not running");
        return false;
    }
    Connection* c = find(node_id);
    if (!c) return false;
    QueuedMessage q;
    q.created = time_get_time();
    q.kind = MessageKind::oneshot;
    q.type = type;
    // handle_write calls the feed each time its entry reaches the front, one oneshot per call,
    // until the feed returns false.
    q.feed = std::make_unique<MessageFeed>(std::move(feed));
    if (!enqueue(c, std::move(q))) return false;
    // Started by the next update's write handling, like anything else that waits.
    if (latency_max_ == 0 && !c->holding) set_write_interest(c, true);
    return true;
}

bool ConnectionManager::send_message(Connection* c, std::unique_ptr<Message> m) {
    if (mode_ == mode_none) {
        log_error("Tried to send a message while the connection manager is not running");
        return false;
    }
    // A message that cannot be finished drops the connection as well as failing the send.
    if (!m->finish()) {
        log_error(format("Failed to finish a message of kind %1 and type %2 on connection to node id %3",
                         int32_t(m->kind()), message_type_text(m->type()), c->node_id));
        schedule_disconnect(c, true);
        return false;
    }
    if (c->scheduled_for_disconnect) return false;
    bool latency = latency_max_ > 0;
    // Writing directly would overtake queued bytes, bypass simulated latency, go ahead of the HELO
    // response while holding, or hit a socket still connecting, so any of these queues the message
    // instead.
    if (!c->queue.empty() || latency || c->holding || c->socket->connecting()) {
        if (!enqueue(c, queued_from(*m))) return false;
        // Without latency the socket tells when it can take more; with latency the update
        // looks at every queue each frame.
        if (!latency && !c->holding) set_write_interest(c, true);
        return !c->scheduled_for_disconnect;
    }
    // Nothing waits and the socket is ready, so the message is written from its own buffer without
    // a copy.
    return write_now(c, std::move(m));
}

void ConnectionManager::send_failed(Connection* c, MessageKind kind, uint32_t type) {
    peer_log().write(LineKind::error, c->log_peer(), "Failed to send a message of kind %1 and type %2", [&] {
        return format("Failed to send a message of kind %1 and type %2 on connection to node id %3", int32_t(kind),
                      message_type_text(type), c->node_id);
    });
    // Any write failure ends the connection; the handler hears of it through schedule_disconnect.
    schedule_disconnect(c, true);
}

bool ConnectionManager::write_now(Connection* c, std::unique_ptr<Message> m) {
    while (true) {
        int32_t n = 0;
        // Writes until the whole message is out or the socket stops taking bytes; advance_sent
        // reports when nothing is left.
        IoResult r = c->socket->write(m->pending_data(), m->pending_size(), n);
        if (r == IoResult::failed) {
            m->set_state(MessageState::send_failed);
            send_failed(c, m->kind(), m->type());
            return false;
        }
        if (r == IoResult::would_block) break;
        if (m->advance_sent(n)) return true;
    }
    peer_log().write(LineKind::warning, c->log_peer(), "Socket blocked while writing a message", [&] {
        return format(
            "Socket blocked while writing a message of kind %1 and type %2 on connection to node id %3, size %4",
            int32_t(m->kind()), message_type_text(m->type()), c->node_id, m->length());
    });
    // The remainder is copied into the queue, and blocked_since starts the stall clock that
    // update() checks against stall_timeout_.
    if (!enqueue(c, queued_from(*m))) return false;
    c->blocked = true;
    c->blocked_since = time_get_time();
    set_write_interest(c, true);
    return !c->scheduled_for_disconnect;
}

// --- events -----------------------------------------------------------------------------------------

void ConnectionManager::on_listen_event(void* context, Socket*, uint32_t events) {
    auto* self = static_cast<ConnectionManager*>(context);
    // Taken after this frame's reads, so that connections accepted earlier have had their turn
    // to say HELO before they count as waiting.
    if (events & kEventAccept) self->accept_ready_ = true;
}

void ConnectionManager::accept_pending() {
    // Everything that waits, up to a bound per frame: one connection per frame would let a
    // connect flood keep an honest node waiting in the backlog.
    int32_t pending = 0;
    // Counts incoming connections still waiting for HELO; the count is kept current as connections
    // are accepted or dropped below.
    for (Connection* c : connections_)
        if (!c->established() && !c->scheduled_for_disconnect && c->direction == ConnectionDirection::incoming)
            ++pending;
    for (int32_t accepted = 0; listen_socket_ && accepted < kMaxAcceptsPerFrame; ++accepted) {
        bool error = false, out_of_descriptors = false;
        Socket* s = accept_connection(*listen_socket_, error, out_of_descriptors);
        if (!s) {
            // Finding nothing on the first try after an accept event is worth a warning; running
            // dry later is the normal end of the batch.
            if (!error && accepted == 0)
                peer_log().warning(0, "Event on listen socket fired but there was no connection to accept");
            // Without a descriptor to spare, the oldest connection that has not said HELO makes
            // room for the next frame.
            if (out_of_descriptors) drop_oldest_pending();
            return;
        }
        // At the limit an old pending connection makes way before the new one is added, keeping
        // the count at kMaxPendingConnections.
        if (pending >= kMaxPendingConnections) {
            drop_oldest_pending();
            --pending;
        }
        Connection* c = add_connection(s, ConnectionDirection::incoming);
        if (!c) return;  // the socket went with the connection
        ++pending;
        peer_log().write(LineKind::message, c->log_peer(), "%1 -> %2",
                         [&] { return format("%1 -> %2", socket_local_address(*s), s->address()); });
        peer_log().message(c->log_peer(), "New node connected, waiting for HELO request");
    }
}

void ConnectionManager::drop_oldest_pending() {
    // The oldest that has sent nothing yet, else the oldest.
    Connection* victim = nullptr;
    for (Connection* c : connections_) {
        if (c->established() || c->scheduled_for_disconnect || c->direction != ConnectionDirection::incoming) continue;
        if (!victim) victim = c;
        // A reader that still wants a whole oneshot header and an empty inbox mean no bytes of a
        // message have arrived; such a connection is preferred over one that has started sending.
        if (c->incoming.receive_wanted() == Message::header_size(MessageKind::oneshot) && c->inbox_empty()) {
            victim = c;
            break;
        }
    }
    if (!victim) return;
    peer_log().warning(victim->log_peer(), "Too many connections wait for their HELO request; dropping the one from %1",
                       victim->socket->address());
    schedule_disconnect(victim, true);
    // Its descriptor is closed now rather than at the end of the update.
    if (victim->event_id) registry_.remove(victim->event_id);
    victim->event_id = 0;
    victim->socket->close();
}

void ConnectionManager::on_connection_event(void* context, Socket* socket, uint32_t events) {
    auto* self = static_cast<ConnectionManager*>(context);
    Connection* c = self->connection_by_socket(socket);
    if (!c) {
        log_warning(events & kEventRead ? "Got READ event on unknown connection" : "Got WRITE event on unknown connection");
        return;
    }
    if (c->scheduled_for_disconnect) {
        if (events & kEventRead)
            peer_log().message(c->log_peer(), "Got READ event on connection that's scheduled for disconnect, ignoring");
        else
            peer_log().message(c->log_peer(),
                               "Got WRITE event on connection that's scheduled for disconnect, ignoring");
        return;
    }
    // A pending connect completes on its first event; on success a write pass is forced so the
    // queued HELO request goes out at once.
    if (c->socket->connecting()) {
        if (!c->socket->finish_connect()) {
            self->schedule_disconnect(c, true);
            return;
        }
        events |= kEventWrite;  // the HELO request waits in the queue
    }
    // Reading waits for the frame's shared turn (read_connections); writing is bounded by what
    // the socket takes.
    if (events & kEventRead) c->readable = true;
    if (events & kEventWrite) self->handle_write(c);
}

void ConnectionManager::read_connections() {
    // Everyone with data gets an even share of what is left of the budget, turn after turn,
    // starting each frame with another connection, until the budget is spent or nobody has
    // more.
    Array<Connection*> active;
    int32_t n = connections_.count();
    // The starting point rotates each frame: with 4 connections, frames begin at 0, 1, 2, 3, 0 and
    // so on, so no connection always reads first.
    uint32_t first = n > 0 ? read_rotation_++ % uint32_t(n) : 0;
    for (int32_t i = 0; i < n; ++i) {
        Connection* c = connections_[int32_t((first + uint32_t(i)) % uint32_t(n))];
        if (!c->scheduled_for_disconnect && (c->readable || !c->inbox_empty())) active.append(c);
        // The readable flag is consumed here; only the next read event sets it again.
        c->readable = false;
    }
    int32_t bytes_left = kReadBudgetBytes;
    int32_t messages_left = kReadBudgetMessages;
    while (!active.empty() && bytes_left > 0 && messages_left > 0) {
        // Each share is at least kInboxSize bytes and one message; e.g. 3 active connections and
        // 9000 bytes left give 3000 each, unless kInboxSize is larger.
        int32_t bytes_share = std::max(bytes_left / active.count(), int32_t(kInboxSize));
        int32_t messages_share = std::max(messages_left / active.count(), 1);
        Array<Connection*> next;
        for (Connection* c : active) {
            // A callback may have shut the manager down or dropped this connection.
            if (mode_ != mode_socket) return;
            if (c->scheduled_for_disconnect) continue;
            int32_t bytes_read = 0, dispatched = 0;
            bool more = read_slice(c, std::min(bytes_share, bytes_left), std::min(messages_share, messages_left),
                                   bytes_read, dispatched);
            bytes_left -= bytes_read;
            messages_left -= dispatched;
            // Only connections that report more stay for the next round; one whose socket would
            // block is done for this frame.
            if (more) next.append(c);
            if (bytes_left <= 0 || messages_left <= 0) break;
        }
        active = std::move(next);
    }
}

bool ConnectionManager::read_slice(Connection* c, int32_t bytes, int32_t messages, int32_t& bytes_read,
                                   int32_t& dispatched) {
    // Bytes are read into the manager's scratch buffer; only what the message budget leaves
    // over is kept in the connection, so that most connections never hold a buffer of their own.
    uint8_t* data = c->inbox.get();
    auto keep_leftover = [&] {
        // Nothing to keep when everything was consumed, or when the bytes already live in the
        // connection's own inbox.
        if (c->inbox_empty() || data == c->inbox.get()) return;
        if (!c->inbox) c->inbox = std::make_unique_for_overwrite<uint8_t[]>(kInboxSize);
        // Leftover bytes move to the start of the inbox: start 300 and end 1000 keep 700 bytes at
        // offsets 0 to 699.
        c->inbox_end -= c->inbox_start;
        std::memmove(c->inbox.get(), data + c->inbox_start, size_t(c->inbox_end));
        c->inbox_start = 0;
    };
    while (!c->scheduled_for_disconnect && dispatched < messages) {
        if (c->inbox_empty()) {
            // Byte share used up with nothing buffered: true lets read_connections give this
            // connection another round.
            if (bytes_read >= bytes) return true;
            int32_t n = 0;
            // Reads go into the shared scratch_ buffer, at most kInboxSize or what is left of this
            // slice's byte share.
            IoResult r = c->socket->read(scratch_, std::min(int32_t(kInboxSize), bytes - bytes_read), n);
            if (r == IoResult::would_block) return false;
            if (r == IoResult::failed) {
                peer_log().warning(c->log_peer(), "Error on socket or socket closed, node id = %1", c->node_id);
                c->incoming.set_state(MessageState::error);
                schedule_disconnect(c, true);
                return false;
            }
            data = scratch_;
            c->inbox_start = 0;
            c->inbox_end = n;
            bytes_read += n;
        }
        while (!c->inbox_empty() && dispatched < messages && !c->scheduled_for_disconnect) {
            // receive() reports how many bytes it used, so one read can complete several messages
            // in turn.
            c->inbox_start += c->incoming.receive(data + c->inbox_start, c->inbox_end - c->inbox_start);
            if (c->incoming.state() == MessageState::error) {
                peer_log().warning(c->log_peer(),
                                   "Malformed message header (%1) on connection to node %2, disconnecting",
                                   c->incoming.receive_error(), c->node_id);
                schedule_disconnect(c, true);
                return false;
            }
            if (c->incoming.complete()) {
                ++dispatched;
                dispatch(c);
                if (mode_ != mode_socket) return false;
                // A new message is begun only after dispatch, since handlers read c->incoming
                // while it is being dispatched.
                if (!c->scheduled_for_disconnect) c->incoming.begin_receive();
            }
        }
    }
    // Reached when the message share ran out or the connection was dropped; bytes a live
    // connection has not consumed are saved here.
    keep_leftover();
    return !c->scheduled_for_disconnect;
}

void ConnectionManager::handle_write(Connection* c) {
    if (c->scheduled_for_disconnect) {
        log_message("Got WRITE event on connection that's scheduled for disconnect, ignoring");
        return;
    }
    // While holding inside handle_connect, or still connecting, nothing is written; the HELO
    // response or the finished connect starts the writes.
    if (c->holding || c->socket->connecting()) return;
    bool latency = latency_max_ > 0;
    uint32_t now = time_get_time();
    while (!c->queue.empty()) {
        QueuedMessage& q = c->queue.front();
        // Wrap-safe due check: created 1000 with latency 50 at now 1040 gives -10, so this entry
        // and everything behind it wait.
        if (latency && int32_t(now - (q.created + uint32_t(current_latency_))) < 0) break;
        if (q.feed) {
            // The feed's next message goes in front of it; a feed with nothing more leaves.
            auto m = std::make_unique<Message>();
            m->begin_write(MessageKind::oneshot, q.type, 0, 0, q.created);
            // A false return means the feed is exhausted, and its entry leaves the queue.
            if (!(*q.feed)(*m)) {
                pop_queue(c);
                continue;
            }
            if (!m->finish()) {
                log_error(format("Failed to finish a message of kind %1 and type %2 on connection to node id %3",
                                 int32_t(m->kind()), message_type_text(m->type()), c->node_id));
                schedule_disconnect(c, true);
                return;
            }
            // The produced message goes in front of the feed, so it is written before the feed is
            // asked again.
            if (!enqueue(c, queued_from(*m), true)) return;
            continue;
        }
        int32_t n = 0;
        IoResult r = c->socket->write(q.bytes.get() + q.sent, q.size - q.sent, n);
        if (r == IoResult::failed) {
            send_failed(c, q.kind, q.type);
            return;
        }
        if (r == IoResult::would_block) {
            // blocked_since keeps the time of the first block, so repeated blocks do not restart
            // the stall timeout.
            if (!c->blocked) c->blocked_since = now;
            c->blocked = true;
            set_write_interest(c, true);
            return;
        }
        c->blocked = false;
        q.sent += n;
        // A partial write leaves the entry at the front with sent advanced, to resume from there
        // next time.
        if (q.sent == q.size) pop_queue(c);
    }
    // Empty, or waiting for simulated latency: the update looks again next frame.
    set_write_interest(c, false);
}

void ConnectionManager::dispatch(Connection* c) {
    Message& m = c->incoming;
    // Before the handshake only HELO is allowed, as a request on an incoming connection or a
    // response on an outgoing one; anything else drops the connection.
    if (!c->established()) {
        bool helo = m.type() == kTypeHELO;
        if (helo && m.kind() == MessageKind::request && c->direction == ConnectionDirection::incoming) {
            handshake_host(c);
        } else if (helo && m.kind() == MessageKind::response && c->direction == ConnectionDirection::outgoing) {
            handshake_client(c);
        } else {
            peer_log().warning(c->log_peer(),
                               "First message received on a new connection must be request or response of type HELO, "
                               "got kind = %1, type = %2 instead",
                               int32_t(m.kind()), message_type_text(m.type()));
            schedule_disconnect(c, true);
        }
        return;
    }
    if (m.kind() == MessageKind::oneshot) {
        for (Receiver& r : receivers_) {
            if (r.type == m.type()) {
                MessageReceiver fn = r.fn;  // the receiver may replace itself
                // true means the message was used; a dropped connection needs no further counting.
                if (fn(c->node_id, m) || c->scheduled_for_disconnect) return;
                // The receiver said why (rationed); a peer that goes on sending what cannot be
                // used only costs time.
                if (++c->refused >= kMaxRefusedMessages) {
                    log_warning(format("Node %1 sent %2 messages of type %3 that could not be used, disconnecting",
                                       c->node_id, c->refused, message_type_text(m.type())));
                    schedule_disconnect(c, true);
                }
                return;
            }
        }
    }
    // Requests, responses and oneshots with no registered receiver go to the handler.
    if (handler_) handler_->handle_message(c->node_id);
}

void ConnectionManager::send_helo_response(Connection* c, uint32_t code) {
    auto m = std::make_unique<Message>();
    m->begin_write(MessageKind::response, kTypeHELO, c->incoming.id(), uint16_t(code), time_get_time());
    // Codes sent here: 1 for an invalid handle_connect result, 2 for an internal protocol
    // mismatch, 3 for a node id clash, or the value handle_connect returned.
    if (code != 0) {
        // A rejection goes out at once, past any simulated latency: the connection closes at
        // the end of this update.
        clear_queue(c);
        // Write interest is dropped together with the cleared queue, and the rejection goes out
        // through write_now.
        set_write_interest(c, false);
        m->finish();
        write_now(c, std::move(m));
        return;
    }
    // An accepting response carries this node's id, which handshake_client reads back.
    m->write_uint32(uint32_t(own_node_id_));
    if (c->queue.empty()) {
        send_message(c, std::move(m));
        return;
    }
    // Messages the script sent from handle_connect wait in the queue: the response goes first.
    m->finish();
    if (!enqueue(c, queued_from(*m), true)) return;
    // Without latency the queue is flushed now; with it, update() sends the response once it is
    // due.
    if (latency_max_ == 0) handle_write(c);
}

void ConnectionManager::handshake_host(Connection* c) {
    Message& m = c->incoming;
    int32_t node = int32_t(m.read_uint32());
    uint32_t internal = m.read_uint16();
    uint32_t game = m.read_uint16();
    // A short or malformed HELO payload leaves the message in another state and drops the
    // connection.
    if (m.state() != MessageState::received) {
        schedule_disconnect(c, true);
        return;
    }
    if (internal != uint32_t(kInternalProtocolVersion)) {
        peer_log().warning(c->log_peer(),
                           "Internal protocol version mismatch on connection from node %1, expected %2, got %3", node,
                           kInternalProtocolVersion, internal);
        send_helo_response(c, 2);
        schedule_disconnect(c, true);
        return;
    }
    peer_log().message(c->log_peer(), "Got initial HELO request from node %1, internal protocol %2, game protocol %3",
                       node, internal, game);
    // find() skips connections already being dropped, so a node reconnecting while its old
    // connection goes away passes this check.
    if (node == own_node_id_ || node == -1) {
        peer_log().warning(c->log_peer(),
                           "Connected node reports it has the same node id as this node (%1), disconnecting it", node);
        send_helo_response(c, 3);
        schedule_disconnect(c, true);
        return;
    }
    if (find(node)) {
        peer_log().warning(c->log_peer(),
                           "Connected node reports it has the same node id as another connected node (%1), "
                           "disconnecting it", node);
        send_helo_response(c, 3);
        schedule_disconnect(c, true);
        return;
    }
    c->node_id = node;
    c->game_protocol_version = int32_t(game);
    int32_t code = 0;
    if (handler_) {
        // holding keeps anything the script sends from handle_connect in the queue, so the HELO
        // response can be put in front of it.
        c->holding = true;
        code = handler_->handle_connect(node);
        c->holding = false;
        if (c->scheduled_for_disconnect) return;  // the script dropped it meanwhile
        if (code < 0 || code > Message::kMaxCode) {
            log_warning(format("handle_connect returned %1 for node %2, which is not a valid response code; rejecting "
                               "with code 1",
                               code, node));
            code = 1;
        }
    }
    if (code != 0) {
        send_helo_response(c, uint32_t(code));
        // notify is false: the handler's own handle_connect refused this node, so it hears nothing
        // more about it.
        schedule_disconnect(c, false);
        return;
    }
    send_helo_response(c, 0);
}

void ConnectionManager::handshake_client(Connection* c) {
    Message& m = c->incoming;
    // A nonzero code is the host's rejection, e.g. 2 for an internal protocol mismatch.
    if (m.code() != 0) {
        peer_log().warning(c->log_peer(),
                           "Host node returned error response %1 to the initial HELO request, disconnecting",
                           int32_t(m.code()));
        schedule_disconnect(c, true);
        return;
    }
    int32_t node = int32_t(m.read_uint32());
    if (m.state() != MessageState::received) {
        schedule_disconnect(c, true);
        return;
    }
    peer_log().message(c->log_peer(), "Got initial HELO response from node %1", node);
    if (node == own_node_id_ || node == -1) {
        peer_log().warning(c->log_peer(), "Host node reports it has the same node id as this node (%1), disconnecting",
                           node);
        schedule_disconnect(c, true);
        return;
    }
    if (find(node)) {
        peer_log().warning(c->log_peer(),
                           "Host node reports it has the same node id as another connected node (%1), disconnecting",
                           node);
        schedule_disconnect(c, true);
        return;
    }
    c->node_id = node;
    // The client side ignores what handle_connect returns.
    if (handler_) handler_->handle_connect(node);
}

// --- the frame ---------------------------------------------------------------------------------------

void ConnectionManager::update() {
    if (mode_ == mode_none) {
        free_retired();
        return;
    }
    // One latency is drawn per frame between the bounds and applies to every queue entry checked
    // this frame.
    current_latency_ = latency_max_ > 0 ? global_random().random_int(latency_min_, latency_max_) : 0;
    if (mode_ == mode_socket) {
        accept_ready_ = false;
        // Polls without waiting; the callbacks mark readability, write queued data and set
        // accept_ready_.
        registry_.wait(0);
        // Each later step rechecks the mode, since a handler run from a callback may have shut the
        // manager down.
        if (mode_ == mode_socket) read_connections();
        if (mode_ == mode_socket && accept_ready_) accept_pending();
        // Queues that wait for simulated latency, or that were filled while nothing asked the
        // socket for write readiness, are looked at every frame.
        Array<Connection*> snapshot = connections_;
        // Iterates a copy so that the loop is not disturbed if a handler run from within changes
        // connections_.
        for (Connection* c : snapshot)
            if (mode_ == mode_socket && !c->scheduled_for_disconnect && !c->queue.empty() && !c->write_registered)
                handle_write(c);
    }
    uint32_t now = time_get_time();
    Array<Connection*> snapshot = connections_;
    for (Connection* c : snapshot) {
        if (c->scheduled_for_disconnect) continue;
        // Wrap-safe stall check: blocked_since 10000, now 16000 and a 5000 ms timeout give 6000 >
        // 5000, so the peer is dropped.
        if (c->blocked && !c->queue.empty() && int32_t(now - c->blocked_since) > int32_t(stall_timeout_)) {
            peer_log().warning(c->log_peer(),
                               "The peer took nothing for %1 ms while %2 bytes waited on connection to node id %3, "
                               "disconnecting", stall_timeout_, c->queued_bytes, c->node_id);
            schedule_disconnect(c, true);
            continue;
        }
        if (c->established()) continue;
        // Unsigned subtraction survives timer wrap; a connection still not established after
        // kHandshakeTimeoutMs is dropped.
        if (now - c->created > kHandshakeTimeoutMs) {
            peer_log().warning(c->log_peer(), "%1 connection not established within %2 ms, dropping",
                               direction_name(int32_t(c->direction)), kHandshakeTimeoutMs);
            schedule_disconnect(c, true);
        }
    }
    // Compacts connections_ in place, deleting each scheduled connection; apart from shutdown this
    // is the only place connections leave the list.
    int32_t kept = 0;
    for (int32_t i = 0; i < connections_.count(); ++i) {
        Connection* c = connections_[i];
        if (c->scheduled_for_disconnect)
            disconnect_now(c);
        else
            connections_[kept++] = c;
    }
    connections_.resize(kept, false);
    // Connections retired by shutdown are freed only now, after every callback of this update has
    // returned.
    free_retired();
    peer_log().flush();
}

}  // namespace me
