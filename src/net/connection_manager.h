// Connections between the numbered nodes of a multiplayer game: one node listens as the host,
// the others connect to it; every connection starts with the "HELO" handshake, after which
// messages flow by node id. Advanced once per frame by network_update().
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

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
// the event handler (state transfer uses it for "STAT").
using MessageReceiver = std::function<void(int32_t node, Message& message)>;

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
    int32_t event_id = 0;
    bool write_registered = false;
    std::unique_ptr<Message> outgoing;  // being written by the scripts
    std::deque<std::unique_ptr<Message>> queue;
    Message incoming;

    bool established() const { return node_id != -1; }
    uint16_t next_request_id();
};

class ConnectionManager {
public:
    enum Mode : int32_t { mode_none = 0, mode_socket = 1, mode_lobby = 2 };
    static constexpr uint32_t kHandshakeTimeoutMs = 20000;
    static constexpr int32_t kInternalProtocolVersion = 1;
    // A peer that does not read is dropped once this many messages wait for it.
    static constexpr int32_t kMaxQueuedMessages = 8192;
    // Bytes taken from one connection per frame; the rest waits for the next frame so that a
    // flooding peer cannot hold the frame.
    static constexpr int32_t kMaxReadPerFrame = 256 * 1024;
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

    // Adds a connection over an already connected socket; used by accept and by tests.
    Connection* add_connection(Socket* socket, ConnectionDirection direction);
    void schedule_disconnect(Connection* c, bool notify);

private:
    Message* create_message(int32_t node_id, MessageKind kind, uint32_t type, uint32_t code);
    bool send_message(Connection* c, std::unique_ptr<Message> m);
    bool write_now(Connection* c, std::unique_ptr<Message> m);
    // Marks the message failed, logs it and drops the connection.
    void send_failed(Connection* c, Message* m);
    void queue_message(Connection* c, std::unique_ptr<Message> m);
    bool set_write_interest(Connection* c, bool on);

    static void on_listen_event(void* context, Socket* socket, uint32_t events);
    static void on_connection_event(void* context, Socket* socket, uint32_t events);
    void accept_pending();
    Connection* connection_by_socket(Socket* socket) const;
    void handle_read(Connection* c);
    void handle_write(Connection* c);
    void dispatch(Connection* c);
    void handshake_host(Connection* c);
    void handshake_client(Connection* c);
    void send_helo_response(Connection* c, uint32_t code);
    void disconnect_now(int32_t index);
    void free_retired();

    Mode mode_ = mode_none;
    int32_t own_node_id_ = -1;
    NetworkEventHandler* handler_ = nullptr;
    EventRegistry registry_;
    std::unique_ptr<Socket> listen_socket_;
    int32_t listen_event_ = 0;
    Array<Connection*> connections_;
    // Connections taken out of the table while a callback might still hold them; freed at
    // the end of the next update.
    Array<Connection*> retired_;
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
