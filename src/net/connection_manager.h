// Connections between the numbered nodes of a multiplayer game: one node listens as the host,
// the others connect to it; every connection starts with the "HELO" handshake, after which
// messages flow by node id. Advanced once per frame by network_update().
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>

#include "core/array.h"
#include "net/message.h"
#include "net/socket.h"

namespace me {

enum class ConnectionDirection : int32_t { outgoing = 1, incoming = 2, lobby = 3 };
const char* direction_name(int32_t direction);

// Receiver of connection events. The default handler forwards them to the script
// application object.
class NetworkEventHandler {
public:
    virtual ~NetworkEventHandler() = default;
    // 0 accepts the node; any other value rejects it and is sent to the node as the code
    // of the HELO response. On the client the result is not used.
    virtual int32_t handle_connect(int32_t node) = 0;
    virtual void handle_connect_failure() = 0;
    virtual void handle_disconnect(int32_t node) = 0;
    // The message is readable through the connection manager's incoming_message(node).
    virtual void handle_message(int32_t node) = 0;
};

// Receiver of one-shot messages of one type on established connections, called instead of
// the event handler (state transfer uses it for "STAT"). Returns false when it refused the
// message; a peer that keeps sending refused messages is dropped.
using MessageReceiver = std::function<bool(int32_t node, Message& message)>;

// Produces the messages of a long transfer one at a time, as the connection drains: fills the
// given message (begun as a one-shot of the feed's type) and returns true, or returns false
// when there is nothing more to send.
using MessageFeed = std::function<bool(Message& message)>;

// One entry of a connection's send queue: the bytes of a finished message still to be written,
// or a feed that makes the next messages when it reaches the front.
struct QueuedMessage {
    std::unique_ptr<uint8_t[]> bytes;
    int32_t size = 0;
    int32_t sent = 0;
    uint32_t created = 0;
    MessageKind kind = MessageKind::oneshot;
    uint32_t type = 0;
    std::unique_ptr<MessageFeed> feed;
    // What the entry holds in memory, as counted against the queue limits.
    int64_t cost() const { return int64_t(size) + 64; }
};

struct Connection {
    int32_t node_id = -1;  // -1 until the handshake completes
    ConnectionDirection direction = ConnectionDirection::incoming;
    bool scheduled_for_disconnect = false;
    // Set while the host asks its script whether to accept the node: messages the script
    // sends meanwhile wait behind the HELO response.
    bool holding = false;
    uint32_t created = 0;
    uint32_t request_counter = 1;
    int32_t game_protocol_version = -1;
    std::unique_ptr<Socket> socket;
    int64_t event_id = 0;
    bool write_registered = false;
    std::unique_ptr<Message> outgoing;  // being written by the scripts
    std::deque<QueuedMessage> queue;
    int64_t queued_bytes = 0;           // sum of the queue's costs
    bool blocked = false;               // the socket refused bytes and nothing went out since
    uint32_t blocked_since = 0;
    Message incoming;
    // Bytes read from the socket but not yet taken into messages (the frame's message budget
    // ran out in the middle of them); allocated only then.
    std::unique_ptr<uint8_t[]> inbox;
    int32_t inbox_start = 0;
    int32_t inbox_end = 0;
    bool readable = false;              // the socket reported data this frame
    int32_t refused = 0;                // messages a receiver refused
    uint64_t serial = 0;                // tells connections apart in the log

    bool established() const { return node_id != -1; }
    uint16_t next_request_id();
    // Who the log holds responsible for lines about this connection.
    uint64_t log_peer() const;
    bool inbox_empty() const { return inbox_start == inbox_end; }
};

class ConnectionManager {
public:
    enum Mode : int32_t { mode_none = 0, mode_socket = 1, mode_lobby = 2 };
    static constexpr uint32_t kHandshakeTimeoutMs = 20000;
    static constexpr int32_t kInternalProtocolVersion = 1;
    // A peer that does not read is dropped once this many bytes of messages wait for it (a
    // feed adds only the message it is sending), or when its socket took nothing for
    // kStallTimeoutMs while messages waited.
    static constexpr int64_t kMaxQueuedBytes = 8 * 1024 * 1024;
    static constexpr uint32_t kStallTimeoutMs = 30000;
    void set_stall_timeout(uint32_t ms) { stall_timeout_ = ms; }  // tests shorten it
    // All queues together; beyond it the connection with the longest queue is dropped.
    static constexpr int64_t kMaxQueuedBytesTotal = 64 * 1024 * 1024;
    // What one frame takes from all connections together, shared evenly between the ones
    // that have data; the rest waits in the sockets for the next frames, so that however many
    // peers flood the node, the frame stays bounded.
    static constexpr int32_t kReadBudgetBytes = 1024 * 1024;
    static constexpr int32_t kReadBudgetMessages = 1024;
    // Connections accepted per frame, and connections allowed to wait for their HELO at once
    // (beyond it the oldest waiting one is dropped), so that a connect flood cannot keep an
    // honest node out.
    static constexpr int32_t kMaxAcceptsPerFrame = 256;
    static constexpr int32_t kMaxPendingConnections = 1024;
    // A peer whose messages a receiver refused this often is dropped.
    static constexpr int32_t kMaxRefusedMessages = 1000;
    // Bytes read from a socket at once.
    static constexpr int32_t kInboxSize = 4096;
    // How long connect() waits for the peer before letting the connect finish in the
    // background.
    static constexpr int32_t kConnectWaitMs = 250;

    ~ConnectionManager();

    bool start_host(int32_t node_id, int32_t port);
    bool start_client(int32_t node_id, const char* host, int32_t port, int32_t game_protocol_version);
    // Closes every connection without events and returns to mode 0.
    void shutdown();
    void update();

    Mode mode() const { return mode_; }
    int32_t own_node_id() const { return own_node_id_; }
    void set_event_handler(NetworkEventHandler* handler) { handler_ = handler; }
    NetworkEventHandler* event_handler() const { return handler_; }
    void set_message_receiver(uint32_t type, MessageReceiver receiver);

    void set_latency_simulation(int32_t minimum_ms, int32_t maximum_ms);
    int32_t current_latency() const { return current_latency_; }
    void set_invitations_mode(int32_t mode) { invitations_mode_ = mode; }
    int32_t invitations_mode() const { return invitations_mode_; }
    // Port of the listen socket (useful when started on port 0).
    int32_t listen_port() const;

    // The established connection to a node that is not being dropped, or null.
    Connection* find(int32_t node_id) const;
    const Array<Connection*>& connections() const { return connections_; }

    // Outgoing messages: one under construction per connection. Null when the node has no
    // connection, already has a message under construction, or (responses) its incoming
    // message is not a request or the code is above 4095.
    Message* create_oneshot(int32_t node_id, uint32_t type);
    Message* create_request(int32_t node_id, uint32_t type);
    Message* create_response(int32_t node_id, uint32_t code);
    Message* outgoing_message(int32_t node_id) const;
    // The message being received on the node's connection when it is complete (inside the
    // message callbacks), else null.
    Message* incoming_message(int32_t node_id) const;
    // Finishes and sends (or queues) the node's outgoing message.
    bool send(int32_t node_id);
    // Queues a transfer whose one-shot messages of `type` are made by `feed` one at a time as
    // the connection drains; messages sent later wait behind it. False when the node has no
    // connection.
    bool send_feed(int32_t node_id, uint32_t type, MessageFeed feed);
    // Bytes waiting in every connection's queue.
    int64_t queued_bytes() const { return queued_total_; }

    // Adds a connection over an already connected socket; used by accept and by tests.
    Connection* add_connection(Socket* socket, ConnectionDirection direction);
    void schedule_disconnect(Connection* c, bool notify);

private:
    Message* create_message(int32_t node_id, MessageKind kind, uint32_t type, uint32_t code);
    bool send_message(Connection* c, std::unique_ptr<Message> m);
    bool write_now(Connection* c, std::unique_ptr<Message> m);
    // Logs the failed send and drops the connection.
    void send_failed(Connection* c, MessageKind kind, uint32_t type);
    // Appends (or puts first) an entry, enforcing the queue limits; false when that dropped
    // the connection.
    bool enqueue(Connection* c, QueuedMessage q, bool front = false);
    void pop_queue(Connection* c);
    void clear_queue(Connection* c);
    bool set_write_interest(Connection* c, bool on);

    static void on_listen_event(void* context, Socket* socket, uint32_t events);
    static void on_connection_event(void* context, Socket* socket, uint32_t events);
    // Accepts what waits on the listen socket, up to kMaxAcceptsPerFrame.
    void accept_pending();
    // Makes room among the connections that have not completed their handshake.
    void drop_oldest_pending();
    Connection* connection_by_socket(Socket* socket) const;
    // Reads every connection with data, within the frame's budget, in turns.
    void read_connections();
    // One turn: at most `bytes` from the socket and `messages` dispatched. Returns false when
    // the connection has nothing more for this frame.
    bool read_slice(Connection* c, int32_t bytes, int32_t messages, int32_t& bytes_read, int32_t& dispatched);
    void handle_write(Connection* c);
    void dispatch(Connection* c);
    void handshake_host(Connection* c);
    void handshake_client(Connection* c);
    void send_helo_response(Connection* c, uint32_t code);
    // Closes and frees a connection scheduled for disconnect (the caller takes it out of the table).
    void disconnect_now(Connection* c);
    void free_retired();

    Mode mode_ = mode_none;
    int32_t own_node_id_ = -1;
    NetworkEventHandler* handler_ = nullptr;
    EventRegistry registry_;
    std::unique_ptr<Socket> listen_socket_;
    int64_t listen_event_ = 0;
    Array<Connection*> connections_;
    std::unordered_map<const Socket*, Connection*> by_socket_;
    // Connections taken out of the table while a callback might still hold them; freed at
    // the end of the next update.
    Array<Connection*> retired_;
    int64_t queued_total_ = 0;
    uint64_t next_serial_ = 1;
    uint32_t read_rotation_ = 0;
    bool accept_ready_ = false;  // the listen socket has connections waiting
    uint8_t scratch_[kInboxSize];  // what one read takes from a socket
    uint32_t stall_timeout_ = kStallTimeoutMs;
    int32_t latency_min_ = 0;
    int32_t latency_max_ = 0;
    int32_t current_latency_ = 0;
    int32_t invitations_mode_ = 2;
    struct Receiver {
        uint32_t type;
        MessageReceiver fn;
    };
    Array<Receiver> receivers_;
};

// The engine's connection manager, created on first use.
// The one connection manager, created at start-up.
extern ConnectionManager* g_connection_manager;
inline ConnectionManager& connection_manager() { return *g_connection_manager; }

}  // namespace me
