// The connection and message functions of the `Network` table, and the default event handler
// that forwards connection events to the script application object.
#include <climits>

#include "core/format.h"
#include "core/log.h"
#include "net/connection_manager.h"
#include "net/net_bindings.h"
#include "script/binding.h"
#include "script/script_host.h"

namespace me {

namespace {

ScriptName handle_connect_name("handle_connect"), handle_connect_failure_name("handle_connect_failure"),
    handle_disconnect_name("handle_disconnect"), handle_message_name("handle_message");

const CallbackDoc connect_doc(
    "application object", "handle_connect", "node",
    "A node completed the handshake (host: asked before answering it; client: the host accepted). On the host the result "
    "decides: null, true or 0 accepts, false rejects with code 1, another integer rejects with that code.");
const CallbackDoc connect_failure_doc("application object", "handle_connect_failure", "none",
                                      "The host refused or the connection failed before the handshake completed.");
const CallbackDoc disconnect_doc("application object", "handle_disconnect", "node", "The connection to a node closed.");
const CallbackDoc message_doc("application object", "handle_message", "node",
                              "A message from the node arrived; read it with the Network.get_read_* and read_* functions.");

// Forwards each event to the application object's method of the same name.
class ScriptEventHandler : public NetworkEventHandler {
public:
    int32_t handle_connect(int32_t node) override {
        ScriptValue result;
        if (!call_app(handle_connect_name, {node}, &result)) {
            log_warning(format("Failed to call script function handle_connect, rejecting connection from node %1", node));
            return 1;
        }
        switch (result.type()) {
            case OT_NULL: return 0;  // a handler that returns nothing accepts
            case OT_BOOL: {
                SQBool b = SQFalse;
                result.push(g_vm);
                sq_getbool(g_vm, -1, &b);
                sq_pop(g_vm, 1);
                return b ? 0 : 1;
            }
            case OT_INTEGER: {
                result.push(g_vm);
                SQInteger code = 0;
                sq_getinteger(g_vm, -1, &code);
                sq_pop(g_vm, 1);
                return code < INT32_MIN || code > INT32_MAX ? -1 : int32_t(code);
            }
            case OT_FLOAT: {
                result.push(g_vm);
                SQFloat f = 0;
                sq_getfloat(g_vm, -1, &f);
                sq_pop(g_vm, 1);
                return f > -2147483648.0f && f < 2147483648.0f ? int32_t(f) : -1;
            }
            default: return -1;  // not a code: the manager rejects with code 1
        }
    }
    void handle_connect_failure() override {
        call_app(handle_connect_failure_name);
    }
    void handle_disconnect(int32_t node) override {
        call_app(handle_disconnect_name, {node});
    }
    void handle_message(int32_t node) override {
        call_app(handle_message_name, {node});
    }
};

}  // namespace

NetworkEventHandler* g_script_network_handler = nullptr;

void create_script_network_handler() { g_script_network_handler = new ScriptEventHandler(); }

namespace {

ConnectionManager& manager() { return connection_manager(); }


bool get_bytes(HSQUIRRELVM v, SQInteger idx, const char*& text, int32_t& length) {
    if (!get_string(v, idx, text)) return false;
    length = int32_t(sq_getsize(v, idx));
    return true;
}


Message* outgoing(int32_t node) {
    Connection* c = manager().find(node);
    if (!c) {
        log_warning(format("Script tried to access outgoing message on connection to node %1 but there is no such "
                           "connection",
                           node));
        return nullptr;
    }
    if (!c->outgoing) {
        log_warning(format("Script tried to access outgoing message on connection to node %1 but there is no message "
                           "created on the connection",
                           node));
        return nullptr;
    }
    return c->outgoing.get();
}

Message* incoming(int32_t node) {
    if (!manager().find(node)) {
        log_warning(format("Script tried to access incoming message on connection to node %1 but there is no such "
                           "connection",
                           node));
        return nullptr;
    }
    Message* m = manager().incoming_message(node);
    if (!m)
        log_warning(format("Script tried to access incoming message on connection to node %1 but there is no message "
                           "received on the connection",
                           node));
    return m;
}

// --- handler and connections ----------------------------------------------------------------------

SQInteger init_default_handler(HSQUIRRELVM) {
    start_socket_library();
    manager().set_event_handler(g_script_network_handler);
    return 0;
}

SQInteger shutdown_default_handler(HSQUIRRELVM) {
    // The handler object stays: it may be the one calling the script right now.
    manager().set_event_handler(nullptr);
    return 0;
}

SQInteger implements_sockets(HSQUIRRELVM v) { return push_bool(v, true); }

SQInteger connect(HSQUIRRELVM v) {
    int32_t node, port, version;
    const char* host;
    if (!get_int32(v, 2, node) || !get_string(v, 3, host) || !get_int32(v, 4, port) || !get_int32(v, 5, version))
        return SQ_ERROR;
    return push_bool(v, manager().start_client(node, host, port, version));
}

SQInteger listen(HSQUIRRELVM v) {
    int32_t node, port;
    if (!get_int32(v, 2, node) || !get_int32(v, 3, port)) return SQ_ERROR;
    return push_bool(v, manager().start_host(node, port));
}

SQInteger disconnect(HSQUIRRELVM) {
    manager().shutdown();
    return 0;
}

SQInteger set_latency_simulation(HSQUIRRELVM v) {
    int32_t minimum, maximum;
    if (!get_int32(v, 2, minimum) || !get_int32(v, 3, maximum)) return SQ_ERROR;
    manager().set_latency_simulation(minimum, maximum);
    return 0;
}

SQInteger get_connection_version(HSQUIRRELVM v) {
    int32_t node;
    if (!get_int32(v, 2, node)) return SQ_ERROR;
    Connection* c = manager().find(node);
    return push_int(v, c ? c->game_protocol_version : -1);
}

SQInteger get_connection_mode(HSQUIRRELVM v) {
    int32_t node;
    if (!get_int32(v, 2, node)) return SQ_ERROR;
    Connection* c = manager().find(node);
    return push_int(v, c ? int32_t(c->direction) : 0);
}

// No lobby service exists here: queries answer false and actions do nothing.
SQInteger lobby_false(HSQUIRRELVM v) { return push_bool(v, false); }
SQInteger lobby_nothing(HSQUIRRELVM) { return 0; }

SQInteger set_invitations_mode(HSQUIRRELVM v) {
    int32_t mode;
    if (!get_int32(v, 2, mode)) return SQ_ERROR;
    manager().set_invitations_mode(mode);
    return 0;
}

// --- creating and sending messages ----------------------------------------------------------------

SQInteger type_from_string(HSQUIRRELVM v) {
    const char* text;
    int32_t length;
    if (!get_bytes(v, 2, text, length)) return SQ_ERROR;
    return push_int(v, message_type_from_string(text, length));
}

// The checks every create function shares; false after logging.
bool can_create(int32_t node, const char* kind) {
    Connection* c = manager().find(node);
    if (!c) {
        log_warning(format("Script tried to create %1 message on connection to node %2 but there is no such connection",
                           kind, node));
        return false;
    }
    if (c->outgoing) {
        log_warning(format("Script tried to create %1 message on connection to node %2 but there is already another "
                           "message being written to that node",
                           kind, node));
        return false;
    }
    return true;
}

SQInteger create_request_message(HSQUIRRELVM v) {
    int32_t node, type;
    if (!get_int32(v, 2, node) || !get_int32(v, 3, type)) return SQ_ERROR;
    return push_bool(v, can_create(node, "request") && manager().create_request(node, uint32_t(type)));
}

SQInteger create_oneshot_message(HSQUIRRELVM v) {
    int32_t node, type;
    if (!get_int32(v, 2, node) || !get_int32(v, 3, type)) return SQ_ERROR;
    return push_bool(v, can_create(node, "oneshot") && manager().create_oneshot(node, uint32_t(type)));
}

SQInteger create_response_message(HSQUIRRELVM v) {
    int32_t node;
    SQInteger code;
    if (!get_int32(v, 2, node) || !get_integer(v, 3, code)) return SQ_ERROR;
    if (!can_create(node, "response")) return push_bool(v, false);
    if (code < 0 || code > Message::kMaxCode) {
        log_warning(format("Script tried to create response message on connection to node %1 with code %2, code out of "
                           "range",
                           node, int64_t(code)));
        return push_bool(v, false);
    }
    Message* in = manager().incoming_message(node);
    if (!in || in->kind() != MessageKind::request) {
        log_warning(format("Script tried to create response message on connection to node %1 but the incoming message "
                           "is not a request",
                           node));
        return push_bool(v, false);
    }
    return push_bool(v, manager().create_response(node, uint32_t(code)) != nullptr);
}

SQInteger get_write_remaining(HSQUIRRELVM v) {
    int32_t node;
    if (!get_int32(v, 2, node)) return SQ_ERROR;
    Message* m = outgoing(node);
    return push_int(v, m ? m->write_remaining() : 0);
}

// write_uint8 / write_uint16: the value must fit, else nothing is written.
template <uint32_t Max>
SQInteger write_small(HSQUIRRELVM v) {
    int32_t node;
    SQInteger value;
    if (!get_int32(v, 2, node) || !get_integer(v, 3, value)) return SQ_ERROR;
    if (value < 0 || value > SQInteger(Max)) {
        log_warning(format(Max == 0xFF ? "Script tried to write value %1 on connection to node %1 as byte, value out of "
                                         "range"
                                       : "Script tried to write value %1 on connection to node %1 as short, value out of "
                                         "range",
                           int64_t(value), node));
        return push_bool(v, false);
    }
    Message* m = outgoing(node);
    if (!m) return push_bool(v, false);
    return push_bool(v, Max == 0xFF ? m->write_uint8(uint32_t(value)) : m->write_uint16(uint32_t(value)));
}

SQInteger write_int32(HSQUIRRELVM v) {
    int32_t node, value;
    if (!get_int32(v, 2, node) || !get_int32(v, 3, value)) return SQ_ERROR;
    Message* m = outgoing(node);
    return push_bool(v, m && m->write_uint32(uint32_t(value)));
}

SQInteger write_varint(HSQUIRRELVM v) {
    int32_t node, value;
    if (!get_int32(v, 2, node) || !get_int32(v, 3, value)) return SQ_ERROR;
    Message* m = outgoing(node);
    return push_bool(v, m && m->write_varint(uint32_t(value)));
}

SQInteger write_string(HSQUIRRELVM v) {
    int32_t node, length;
    const char* text;
    if (!get_int32(v, 2, node) || !get_bytes(v, 3, text, length)) return SQ_ERROR;
    Message* m = outgoing(node);
    return push_bool(v, m && m->write_string(text, length));
}

SQInteger send_message(HSQUIRRELVM v) {
    int32_t node;
    if (!get_int32(v, 2, node)) return SQ_ERROR;
    if (manager().mode() == ConnectionManager::mode_none) return push_bool(v, manager().send(node));
    if (!outgoing(node)) return push_bool(v, false);
    return push_bool(v, manager().send(node));
}

// --- reading the incoming message -----------------------------------------------------------------

enum class Field { kind, type, id, code, remaining };

template <Field F>
SQInteger get_read(HSQUIRRELVM v) {
    int32_t node;
    if (!get_int32(v, 2, node)) return SQ_ERROR;
    Message* m = incoming(node);
    if (!m) return push_int(v, 0);
    switch (F) {
        case Field::kind: return push_int(v, int32_t(m->kind()));
        case Field::type: return push_int(v, m->type());
        case Field::id: return push_int(v, m->id());
        case Field::code: return push_int(v, m->code());
        case Field::remaining: return push_int(v, m->read_remaining());
    }
    return push_int(v, 0);
}

SQInteger read_uint8(HSQUIRRELVM v) {
    int32_t node;
    if (!get_int32(v, 2, node)) return SQ_ERROR;
    Message* m = incoming(node);
    return push_int(v, m ? m->read_uint8() : 0);
}

SQInteger read_uint16(HSQUIRRELVM v) {
    int32_t node;
    if (!get_int32(v, 2, node)) return SQ_ERROR;
    Message* m = incoming(node);
    return push_int(v, m ? m->read_uint16() : 0);
}

SQInteger read_int32(HSQUIRRELVM v) {
    int32_t node;
    if (!get_int32(v, 2, node)) return SQ_ERROR;
    Message* m = incoming(node);
    return push_int(v, m ? int32_t(m->read_uint32()) : 0);
}

SQInteger read_varint(HSQUIRRELVM v) {
    int32_t node;
    if (!get_int32(v, 2, node)) return SQ_ERROR;
    Message* m = incoming(node);
    return push_int(v, m ? m->read_varint() : 0);
}

SQInteger read_string(HSQUIRRELVM v) {
    int32_t node;
    if (!get_int32(v, 2, node)) return SQ_ERROR;
    Message* m = incoming(node);
    String text;
    if (m) m->read_string(text);
    sq_pushstring(v, text.data(), text.length());
    return 1;
}

}  // namespace

void register_network_bindings() {
    ScriptValue t = get_or_create_root_table("Network");
    register_functions(t, {
        {"init_default_handler", init_default_handler,
         "(): starts the socket layer and routes connection events to the application object's handle_* callbacks."},
        {"shutdown_default_handler", shutdown_default_handler, "(): stops routing connection events to the scripts."},
        {"implements_sockets", implements_sockets, "() → bool: always true (TCP sockets are available)."},
        {"connect", connect,
         "(own_node, host, port, game_version) → bool: starts as a client with this node id and sends the \"HELO\" handshake to host:port; the result arrives as \"handle_connect\" or \"handle_connect_failure\"."},
        {"listen", listen, "(own_node, port) → bool: starts as the host with this node id, listening on the port."},
        {"disconnect", disconnect, "(): closes every connection without events and stops the network."},
        {"set_latency_simulation", set_latency_simulation,
         "(min_ms, max_ms): delays outgoing messages by a random latency in [min, max] per frame; 0, 0 turns it off."},
        {"get_connection_version", get_connection_version,
         "(node) → integer: the game protocol version the node announced; -1 until known or without such a connection."},
        {"get_connection_mode", get_connection_mode,
         "(node) → integer: 1 outgoing, 2 incoming, 3 lobby; 0 without such a connection."},
        {"implements_lobby", lobby_false, "() → bool: always false (no lobby service)."},
        {"is_lobby_owner", lobby_false, "() → bool: always false (no lobby service)."},
        {"create_lobby", lobby_false, "(any...) → bool: always false (no lobby service)."},
        {"join_lobby", lobby_false, "(any...) → bool: always false (no lobby service)."},
        {"leave_lobby", lobby_nothing, "(any...): does nothing (no lobby service)."},
        {"kick_from_lobby", lobby_nothing, "(any...): does nothing (no lobby service)."},
        {"invite_friends", lobby_nothing, "(any...): does nothing (no lobby service)."},
        {"set_invitations_mode", set_invitations_mode,
         "(mode): lobby invitations: 0 accept, 1 discard, 2 delay (used only with a lobby service)."},
        {"type_from_string", type_from_string,
         "(text) → integer: the 32-bit message type of the first four characters, space padded."},
        {"create_request_message", create_request_message,
         "(node, type) → bool: starts an outgoing request of the type to the node (one message at a time per node)."},
        {"create_response_message", create_response_message,
         "(node, code) → bool: starts the response (code below 4096) to the node's current incoming request, with its type and id."},
        {"create_oneshot_message", create_oneshot_message,
         "(node, type) → bool: starts an outgoing one-shot message of the type to the node."},
        {"get_write_remaining", get_write_remaining,
         "(node) → integer: the bytes still free in the node's outgoing message."},
        {"write_uint8", write_small<0xFF>,
         "(node, value) → bool: appends a byte 0..255 to the outgoing message; other values are logged and not written."},
        {"write_uint16", write_small<0xFFFF>,
         "(node, value) → bool: appends a 16-bit value 0..65535 to the outgoing message; other values are logged and not written."},
        {"write_int32", write_int32,
         "(node, value) → bool: appends the integer's low 32 bits to the outgoing message."},
        {"write_varint", write_varint,
         "(node, value) → bool: appends the integer's low 32 bits as an unsigned LEB128."},
        {"write_string", write_string, "(node, text) → bool: appends a string to the outgoing message."},
        {"send_message", send_message, "(node) → bool: sends the node's outgoing message."},
        {"get_read_kind", get_read<Field::kind>,
         "(node) → integer: the kind of the node's current incoming message (one-shot, request, response)."},
        {"get_read_type", get_read<Field::type>, "(node) → integer: the type of the current incoming message."},
        {"get_read_id", get_read<Field::id>, "(node) → integer: the id of the current incoming message."},
        {"get_read_code", get_read<Field::code>,
         "(node) → integer: the response code of the current incoming message."},
        {"get_read_remaining", get_read<Field::remaining>,
         "(node) → integer: the unread bytes of the current incoming message."},
        {"read_uint8", read_uint8, "(node) → integer: the next byte of the current incoming message."},
        {"read_uint16", read_uint16, "(node) → integer: the next 16-bit value of the current incoming message."},
        {"read_int32", read_int32, "(node) → integer: the next 32-bit value, sign-extended."},
        {"read_varint", read_varint, "(node) → integer: the next unsigned LEB128 value."},
        {"read_string", read_string, "(node) → string: the next string of the current incoming message."},
    });
}

}  // namespace me
