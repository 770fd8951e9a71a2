#include "net/connection_manager.h"

#include "core/format.h"
#include "core/log.h"
#include "math/random.h"
#include "platform/platform.h"

namespace me {

const char* direction_name(int32_t direction) {
    switch (direction) {
        case 1: return "Outgoing";
        case 2: return "Incoming";
        case 3: return "Lobby";
        default: return "Unknown";
    }
}

uint16_t Connection::next_request_id() {
    uint16_t id = uint16_t(request_counter & 0xFFFF);
    request_counter = request_counter >= 65535 ? 1 : request_counter + 1;
    return id;
}

ConnectionManager* g_connection_manager = nullptr;

ConnectionManager::~ConnectionManager() {
    if (mode_ == mode_socket) shutdown();
    free_retired();
}

void ConnectionManager::set_message_receiver(uint32_t type, MessageReceiver receiver) {
    for (Receiver& r : receivers_) {
        if (r.type == type) {
            r.fn = std::move(receiver);
            return;
        }
    }
    receivers_.append(Receiver{type, std::move(receiver)});
}

void ConnectionManager::set_latency_simulation(int32_t minimum_ms, int32_t maximum_ms) {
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
    listen_event_ = registry_.add(s, kEventAccept, &ConnectionManager::on_listen_event, this);
    if (!listen_event_) {
        log_error("Failed to create event for listen socket");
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
    Socket* s = connect_socket(host, port, kConnectWaitMs);
    if (!s) {
        log_warning(format("Connect to host at %1:%2 failed", host, port));
        return false;
    }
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
    m->begin_write(MessageKind::request, kTypeHELO, c->next_request_id(), 0, time_get_time());
    m->write_uint32(uint32_t(node_id));
    m->write_uint16(uint32_t(kInternalProtocolVersion));
    m->write_uint16(uint32_t(game_protocol_version));
    if (!send_message(c, std::move(m))) {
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
    for (int32_t i = connections_.count() - 1; i >= 0; --i) {
        Connection* c = connections_[i];
        log_message(format("Disconnecting connection to node %1", c->node_id));
        if (c->event_id) registry_.remove(c->event_id);
        c->event_id = 0;
        c->socket->close();
        // A callback further up the stack may still hold the connection: it sees the flag
        // and stops; the memory goes at the end of the next update.
        c->scheduled_for_disconnect = true;
        retired_.append(c);
    }
    connections_.clear();
    own_node_id_ = -1;
    mode_ = mode_none;
}

void ConnectionManager::free_retired() {
    for (Connection* c : retired_) delete c;
    retired_.clear();
}

// --- connections ------------------------------------------------------------------------------------

Connection* ConnectionManager::add_connection(Socket* socket, ConnectionDirection direction) {
    auto c = std::make_unique<Connection>();
    c->socket.reset(socket);
    c->direction = direction;
    c->created = time_get_time();
    c->incoming.begin_receive();
    uint32_t events = kEventRead;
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
    return c.release();
}

Connection* ConnectionManager::find(int32_t node_id) const {
    if (node_id == -1) return nullptr;
    for (Connection* c : connections_)
        if (c->node_id == node_id && !c->scheduled_for_disconnect) return c;
    return nullptr;
}

Connection* ConnectionManager::connection_by_socket(Socket* socket) const {
    for (Connection* c : connections_)
        if (c->socket.get() == socket) return c;
    return nullptr;
}

void ConnectionManager::schedule_disconnect(Connection* c, bool notify) {
    if (c->scheduled_for_disconnect) return;
    log_message(format("Scheduling connection to node %1 for disconnect", c->node_id));
    // Marked before the scripts hear of it, so that they no longer reach the node.
    c->scheduled_for_disconnect = true;
    if (notify && handler_ && mode_ == mode_socket) {
        if (c->established())
            handler_->handle_disconnect(c->node_id);
        else if (c->direction == ConnectionDirection::outgoing)
            handler_->handle_connect_failure();
    }
}

void ConnectionManager::disconnect_now(int32_t index) {
    Connection* c = connections_[index];
    log_message(format("Disconnecting connection to node %1", c->node_id));
    if (c->event_id) registry_.remove(c->event_id);
    connections_.remove_at(index);
    delete c;
}

// --- messages ---------------------------------------------------------------------------------------

Message* ConnectionManager::create_message(int32_t node_id, MessageKind kind, uint32_t type, uint32_t code) {
    Connection* c = find(node_id);
    if (!c || c->outgoing) return nullptr;
    uint16_t id = 0;
    if (kind == MessageKind::request) id = c->next_request_id();
    if (kind == MessageKind::response) {
        const Message& in = c->incoming;
        bool have = in.state() == MessageState::received || in.state() == MessageState::read_failed;
        if (!have || in.kind() != MessageKind::request || code > uint32_t(Message::kMaxCode)) return nullptr;
        type = in.type();
        id = in.id();
    }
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
    return s == MessageState::received || s == MessageState::read_failed ? &c->incoming : nullptr;
}

bool ConnectionManager::send(int32_t node_id) {
    if (mode_ == mode_none) {
        log_error("Tried to send a message while the connection manager is not running");
        return false;
    }
    Connection* c = find(node_id);
    if (!c || !c->outgoing) return false;
    return send_message(c, std::move(c->outgoing));
}

bool ConnectionManager::set_write_interest(Connection* c, bool on) {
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

void ConnectionManager::queue_message(Connection* c, std::unique_ptr<Message> m) {
    if (int32_t(c->queue.size()) >= kMaxQueuedMessages) {
        log_warning(format("%1 messages wait on connection to node id %2 and the peer does not take them, disconnecting",
                           int32_t(c->queue.size()), c->node_id));
        schedule_disconnect(c, true);
        return;
    }
    c->queue.push_back(std::move(m));
}

bool ConnectionManager::send_message(Connection* c, std::unique_ptr<Message> m) {
    if (mode_ == mode_none) {
        log_error("Tried to send a message while the connection manager is not running");
        return false;
    }
    if (!m->finish()) {
        log_error(format("Failed to finish a message of kind %1 and type %2 on connection to node id %3",
                         int32_t(m->kind()), message_type_text(m->type()), c->node_id));
        schedule_disconnect(c, true);
        return false;
    }
    if (c->scheduled_for_disconnect) return false;
    bool latency = latency_max_ > 0;
    if (!c->queue.empty() || latency || c->holding || c->socket->connecting()) {
        queue_message(c, std::move(m));
        // Without latency the socket tells when it can take more; with latency the update
        // looks at every queue each frame.
        if (!latency && !c->holding) set_write_interest(c, true);
        return !c->scheduled_for_disconnect;
    }
    return write_now(c, std::move(m));
}

void ConnectionManager::send_failed(Connection* c, Message* m) {
    m->set_state(MessageState::send_failed);
    log_error(format("Failed to send a message of kind %1 and type %2 on connection to node id %3",
                     int32_t(m->kind()), message_type_text(m->type()), c->node_id));
    schedule_disconnect(c, true);
}

bool ConnectionManager::write_now(Connection* c, std::unique_ptr<Message> m) {
    while (true) {
        int32_t n = 0;
        IoResult r = c->socket->write(m->pending_data(), m->pending_size(), n);
        if (r == IoResult::failed) {
            send_failed(c, m.get());
            return false;
        }
        if (r == IoResult::would_block) break;
        if (m->advance_sent(n)) return true;
    }
    log_warning(format("Socket blocked while writing a message of kind %1 and type %2 on connection to node id %3, size %4",
                       int32_t(m->kind()), message_type_text(m->type()), c->node_id, m->length()));
    queue_message(c, std::move(m));
    set_write_interest(c, true);
    return !c->scheduled_for_disconnect;
}

// --- events -----------------------------------------------------------------------------------------

void ConnectionManager::on_listen_event(void* context, Socket*, uint32_t events) {
    auto* self = static_cast<ConnectionManager*>(context);
    if (events & kEventAccept) self->accept_pending();
}

void ConnectionManager::accept_pending() {
    if (!listen_socket_) return;
    bool error = false;
    Socket* s = accept_connection(*listen_socket_, error);
    if (!s) {
        if (!error) log_warning("Event on listen socket fired but there was no connection to accept");
        return;
    }
    if (!add_connection(s, ConnectionDirection::incoming)) {
        delete s;
        return;
    }
    log_message("New node connected, waiting for HELO request");
}

void ConnectionManager::on_connection_event(void* context, Socket* socket, uint32_t events) {
    auto* self = static_cast<ConnectionManager*>(context);
    Connection* c = self->connection_by_socket(socket);
    if (!c) {
        log_warning(events & kEventRead ? "Got READ event on unknown connection" : "Got WRITE event on unknown connection");
        return;
    }
    if (c->socket->connecting()) {
        if (!c->socket->finish_connect()) {
            self->schedule_disconnect(c, true);
            return;
        }
        events |= kEventWrite;  // the HELO request waits in the queue
    }
    if (events & kEventRead) self->handle_read(c);
    if (events & kEventWrite && !c->scheduled_for_disconnect) self->handle_write(c);
}

void ConnectionManager::handle_read(Connection* c) {
    if (c->scheduled_for_disconnect) {
        log_message("Got READ event on connection that's scheduled for disconnect, ignoring");
        return;
    }
    uint8_t buffer[4096];
    int32_t total = 0;
    while (!c->scheduled_for_disconnect && total < kMaxReadPerFrame) {
        int32_t n = 0;
        IoResult r = c->socket->read(buffer, int32_t(sizeof buffer), n);
        if (r == IoResult::would_block) break;
        if (r == IoResult::failed) {
            log_warning(format("Error on socket or socket closed, node id = %1", c->node_id));
            c->incoming.set_state(MessageState::error);
            schedule_disconnect(c, true);
            break;
        }
        total += n;
        int32_t at = 0;
        while (at < n && !c->scheduled_for_disconnect) {
            at += c->incoming.receive(buffer + at, n - at);
            if (c->incoming.state() == MessageState::error) {
                log_warning(format("Malformed message header (%1) on connection to node %2, disconnecting",
                                   c->incoming.receive_error(), c->node_id));
                schedule_disconnect(c, true);
                break;
            }
            if (c->incoming.complete()) {
                dispatch(c);
                if (!c->scheduled_for_disconnect) c->incoming.begin_receive();
            }
        }
    }
}

void ConnectionManager::handle_write(Connection* c) {
    if (c->scheduled_for_disconnect) {
        log_message("Got WRITE event on connection that's scheduled for disconnect, ignoring");
        return;
    }
    if (c->holding || c->socket->connecting()) return;
    bool latency = latency_max_ > 0;
    uint32_t now = time_get_time();
    while (!c->queue.empty()) {
        Message* m = c->queue.front().get();
        if (latency && int32_t(now - (m->created() + uint32_t(current_latency_))) < 0) break;
        int32_t n = 0;
        IoResult r = c->socket->write(m->pending_data(), m->pending_size(), n);
        if (r == IoResult::failed) {
            send_failed(c, m);
            return;
        }
        if (r == IoResult::would_block) {
            set_write_interest(c, true);
            return;
        }
        if (m->advance_sent(n)) c->queue.pop_front();
    }
    // Empty, or waiting for simulated latency: the update looks again next frame.
    set_write_interest(c, false);
}

void ConnectionManager::dispatch(Connection* c) {
    Message& m = c->incoming;
    if (!c->established()) {
        bool helo = m.type() == kTypeHELO;
        if (helo && m.kind() == MessageKind::request && c->direction == ConnectionDirection::incoming) {
            handshake_host(c);
        } else if (helo && m.kind() == MessageKind::response && c->direction == ConnectionDirection::outgoing) {
            handshake_client(c);
        } else {
            log_warning(format("First message received on a new connection must be request or response of type HELO, "
                               "got kind = %1, type = %2 instead",
                               int32_t(m.kind()), message_type_text(m.type())));
            schedule_disconnect(c, true);
        }
        return;
    }
    if (m.kind() == MessageKind::oneshot) {
        for (Receiver& r : receivers_) {
            if (r.type == m.type()) {
                MessageReceiver fn = r.fn;  // the receiver may replace itself
                fn(c->node_id, m);
                return;
            }
        }
    }
    if (handler_) handler_->handle_message(c->node_id);
}

void ConnectionManager::send_helo_response(Connection* c, uint32_t code) {
    auto m = std::make_unique<Message>();
    m->begin_write(MessageKind::response, kTypeHELO, c->incoming.id(), uint16_t(code), time_get_time());
    if (code != 0) {
        // A rejection goes out at once, past any simulated latency: the connection closes at
        // the end of this update.
        c->queue.clear();
        set_write_interest(c, false);
        m->finish();
        write_now(c, std::move(m));
        return;
    }
    m->write_uint32(uint32_t(own_node_id_));
    if (c->queue.empty()) {
        send_message(c, std::move(m));
        return;
    }
    // Messages the script sent from handle_connect wait in the queue: the response goes first.
    m->finish();
    c->queue.push_front(std::move(m));
    if (latency_max_ == 0) handle_write(c);
}

void ConnectionManager::handshake_host(Connection* c) {
    Message& m = c->incoming;
    int32_t node = int32_t(m.read_uint32());
    uint32_t internal = m.read_uint16();
    uint32_t game = m.read_uint16();
    if (m.state() != MessageState::received) {
        schedule_disconnect(c, true);
        return;
    }
    if (internal != uint32_t(kInternalProtocolVersion)) {
        log_warning(format("Internal protocol version mismatch on connection from node %1, expected %2, got %3", node,
                           kInternalProtocolVersion, internal));
        send_helo_response(c, 2);
        schedule_disconnect(c, true);
        return;
    }
    log_message(format("Got initial HELO request from node %1, internal protocol %2, game protocol %3", node, internal,
                       game));
    if (node == own_node_id_ || node == -1) {
        log_warning(format("Connected node reports it has the same node id as this node (%1), disconnecting it", node));
        send_helo_response(c, 3);
        schedule_disconnect(c, true);
        return;
    }
    if (find(node)) {
        log_warning(
            format("Connected node reports it has the same node id as another connected node (%1), disconnecting it", node));
        send_helo_response(c, 3);
        schedule_disconnect(c, true);
        return;
    }
    c->node_id = node;
    c->game_protocol_version = int32_t(game);
    int32_t code = 0;
    if (handler_) {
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
        schedule_disconnect(c, false);
        return;
    }
    send_helo_response(c, 0);
}

void ConnectionManager::handshake_client(Connection* c) {
    Message& m = c->incoming;
    if (m.code() != 0) {
        log_warning(format("Host node returned error response %1 to the initial HELO request, disconnecting",
                           int32_t(m.code())));
        schedule_disconnect(c, true);
        return;
    }
    int32_t node = int32_t(m.read_uint32());
    if (m.state() != MessageState::received) {
        schedule_disconnect(c, true);
        return;
    }
    log_message(format("Got initial HELO response from node %1", node));
    if (node == own_node_id_ || node == -1) {
        log_warning(format("Host node reports it has the same node id as this node (%1), disconnecting", node));
        schedule_disconnect(c, true);
        return;
    }
    if (find(node)) {
        log_warning(format("Host node reports it has the same node id as another connected node (%1), disconnecting", node));
        schedule_disconnect(c, true);
        return;
    }
    c->node_id = node;
    if (handler_) handler_->handle_connect(node);
}

// --- the frame ---------------------------------------------------------------------------------------

void ConnectionManager::update() {
    if (mode_ == mode_none) {
        free_retired();
        return;
    }
    current_latency_ = latency_max_ > 0 ? global_random().random_int(latency_min_, latency_max_) : 0;
    if (mode_ == mode_socket) {
        registry_.wait(0);
        // Queues that wait for simulated latency, or that were filled while nothing asked the
        // socket for write readiness, are looked at every frame.
        Array<Connection*> snapshot = connections_;
        for (Connection* c : snapshot)
            if (mode_ == mode_socket && !c->scheduled_for_disconnect && !c->queue.empty() && !c->write_registered)
                handle_write(c);
    }
    uint32_t now = time_get_time();
    Array<Connection*> snapshot = connections_;
    for (Connection* c : snapshot) {
        if (c->established() || c->scheduled_for_disconnect) continue;
        if (now - c->created > kHandshakeTimeoutMs) {
            log_warning(format("%1 connection not established within %2 ms, dropping", direction_name(int32_t(c->direction)),
                               kHandshakeTimeoutMs));
            schedule_disconnect(c, true);
        }
    }
    for (int32_t i = 0; i < connections_.count();) {
        if (connections_[i]->scheduled_for_disconnect)
            disconnect_now(i);
        else
            ++i;
    }
    free_retired();
}

}  // namespace me
