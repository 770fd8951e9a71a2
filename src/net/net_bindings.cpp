// The connection and message functions of the `Network` table, and the default event handler
// that forwards connection events to the script application object.
#include <climits>

#include "core/format.h"
#include "core/log.h"
#include "net/connection_manager.h"
#include "net/net_bindings.h"
#include "script/binding_kit.h"
#include "script/script_host.h"

namespace me {

namespace {

// The method names that call_app looks up on the application object; each event calls the method
// with the same name as the NetworkEventHandler override that raises it.
ScriptName handle_connect_name("handle_connect"), handle_connect_failure_name("handle_connect_failure"),
    handle_disconnect_name("handle_disconnect"), handle_message_name("handle_message");

// The acceptance rules in this text are the ones handle_connect below turns into a code: 0
// accepts, any other value rejects.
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
    // Turns the script's answer into a code for the connection manager: 0 accepts, a positive
    // value rejects with that code, and -1 marks an answer that is not a code. For example, true
    // gives 0, false gives 1, 7 gives 7, 3.9 gives 3 because the cast truncates, and a string
    // gives -1. If the call itself fails, the result is 1, so a broken script rejects instead of
    // accepting.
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
                // The value is pushed onto the VM stack so that sq_getbool can read it, and popped
                // again right after so the stack stays balanced for whatever runs next.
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
                // SQInteger can hold more than 32 bits, so a value such as 2^40 becomes -1 and is
                // handled like a non-code, instead of being wrapped into an unrelated rejection
                // code.
                return code < INT32_MIN || code > INT32_MAX ? -1 : int32_t(code);
            }
            case OT_FLOAT: {
                result.push(g_vm);
                SQFloat f = 0;
                sq_getfloat(g_vm, -1, &f);
                sq_pop(g_vm, 1);
                // The range check comes before the cast because converting an out-of-range float
                // to int32_t is undefined. A NaN fails both comparisons and also gives -1.
                return f > -2147483648.0f && f < 2147483648.0f ? int32_t(f) : -1;
            }
            default: return -1;  // not a code: the manager rejects with code 1
        }
    }
    // The results of this call and of the two calls below are ignored; a failed call only affects
    // the script side.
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

// Stays null until create_script_network_handler runs; init_default_handler installs whatever
// value it holds at that moment.
NetworkEventHandler* g_script_network_handler = nullptr;

void create_script_network_handler() { g_script_network_handler = new ScriptEventHandler(); }

namespace {

// The bindings in this file reach the connection manager only through this function.
ConnectionManager& manager() { return connection_manager(); }


// Returns the message currently being written to the node, or null after a warning. The two
// failure cases log different texts, so the log shows whether the node is unknown or only has no
// message started. All write functions, get_write_remaining and send_message go through here.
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

// The connection is looked up first so that an unknown node and a node with no received message
// give different warnings. The message itself comes from the manager's incoming_message, not from
// the Connection object.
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

void init_default_handler() {
    // The socket layer is started before the handler is installed, so events can only reach the
    // scripts once sockets are usable.
    start_socket_library();
    manager().set_event_handler(g_script_network_handler);
}

void shutdown_default_handler() {
    // The handler object stays: it may be the one calling the script right now.
    manager().set_event_handler(nullptr);
}

// Always true, because this build talks to peers over its own sockets.
bool implements_sockets() { return true; }

// Only starts the client. Success or refusal arrives later through handle_connect or
// handle_connect_failure on the installed handler.
bool connect(int32_t node, const char* host, int32_t port, int32_t version) {
    return manager().start_client(node, host, port, version);
}

bool listen(int32_t node, int32_t port) { return manager().start_host(node, port); }

void disconnect() { manager().shutdown(); }

void set_latency_simulation(int32_t minimum, int32_t maximum) { manager().set_latency_simulation(minimum, maximum); }

// Returns -1 both for an unknown node and for a connection whose version is not yet known, so a
// caller cannot tell the two apart from the result.
int32_t get_connection_version(int32_t node) {
    Connection* c = manager().find(node);
    return c ? c->game_protocol_version : -1;
}

// The direction enum's numeric value is passed through unchanged; 0 is reserved for a missing
// connection.
int32_t get_connection_mode(int32_t node) {
    Connection* c = manager().find(node);
    return c ? int32_t(c->direction) : 0;
}

// No lobby service exists here: queries answer false and actions do nothing.
bool lobby_false() { return false; }
// AnyArgs lets the script call these with any number of arguments; they are all ignored.
bool lobby_false_any(AnyArgs) { return false; }
void lobby_nothing(AnyArgs) {}

// Forwarded without a range check; the manager decides what the mode values mean.
void set_invitations_mode(int32_t mode) { manager().set_invitations_mode(mode); }

// --- creating and sending messages ----------------------------------------------------------------

SQInteger type_from_string(const String& text) { return message_type_from_string(text.data(), text.length()); }

// The checks every create function shares; false after logging.
bool can_create(int32_t node, const char* kind) {
    // Each node has at most one outgoing message at a time: a second create is refused until the
    // first one has been sent and the slot is empty again.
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

// The && short-circuits, so the manager is only asked to create the message once both checks in
// can_create have passed. The type's bits pass through the uint32_t cast unchanged.
bool create_request_message(int32_t node, int32_t type) {
    return can_create(node, "request") && manager().create_request(node, uint32_t(type));
}

bool create_oneshot_message(int32_t node, int32_t type) {
    return can_create(node, "oneshot") && manager().create_oneshot(node, uint32_t(type));
}

// The checks run in this order: the connection and free outgoing slot, then the code range
// 0..kMaxCode, then a current incoming message that is a request. Only then is the response
// created, so a code of 4096 is refused even when a request is waiting.
bool create_response_message(int32_t node, SQInteger code) {
    if (!can_create(node, "response")) return false;
    if (code < 0 || code > Message::kMaxCode) {
        log_warning(format("Script tried to create response message on connection to node %1 with code %2, code out of "
                           "range",
                           node, int64_t(code)));
        return false;
    }
    Message* in = manager().incoming_message(node);
    if (!in || in->kind() != MessageKind::request) {
        log_warning(format("Script tried to create response message on connection to node %1 but the incoming message "
                           "is not a request",
                           node));
        return false;
    }
    // create_response signals failure with a null message; that is turned into false here.
    return manager().create_response(node, uint32_t(code)) != nullptr;
}

// Gives 0 when there is no message; write_remaining also gives 0 once the message is no longer in
// the writing state.
int32_t get_write_remaining(int32_t node) {
    Message* m = outgoing(node);
    return m ? m->write_remaining() : 0;
}

// write_uint8 / write_uint16: the value must fit, else nothing is written.
template <uint32_t Max>
bool write_small(int32_t node, SQInteger value) {
    // The range is checked before the connection is looked up, so an out-of-range value is refused
    // even for an unknown node. For example, write_uint8 with 256 returns false and writes
    // nothing, while 255 is written.
    if (value < 0 || value > SQInteger(Max)) {
        log_warning(format(Max == 0xFF ? "Script tried to write value %1 on connection to node %1 as byte, value out of "
                                         "range"
                                       : "Script tried to write value %1 on connection to node %1 as short, value out of "
                                         "range",
                           int64_t(value), node));
        return false;
    }
    Message* m = outgoing(node);
    if (!m) return false;
    // Max is a template argument, so each instantiation uses only one of the two write methods.
    return Max == 0xFF ? m->write_uint8(uint32_t(value)) : m->write_uint16(uint32_t(value));
}

// write_int32 / write_varint: the integer's low 32 bits.
template <bool (Message::*Write)(uint32_t)>
bool write_word(int32_t node, int32_t value) {
    // The cast keeps the low 32 bits, so -1 is written as 0xFFFFFFFF. Through write_varint that is
    // the largest unsigned value, not a small signed one.
    Message* m = outgoing(node);
    return m && (m->*Write)(uint32_t(value));
}

// The script string's length is passed explicitly, so the write does not depend on a terminating
// zero.
bool write_string(int32_t node, const String& text) {
    Message* m = outgoing(node);
    return m && m->write_string(text.data(), text.length());
}

// With no network mode started, the call goes straight to the manager's send without the
// outgoing() lookup, so none of its warnings are logged. Otherwise a missing connection or message
// is logged and gives false before send is reached.
bool send_message(int32_t node) {
    if (manager().mode() == ConnectionManager::mode_none) return manager().send(node);
    if (!outgoing(node)) return false;
    return manager().send(node);
}

// --- reading the incoming message -----------------------------------------------------------------

enum class Field { kind, type, id, code, remaining };

// A field of the incoming message, 0 without one.
template <Field F>
SQInteger get_read(int32_t node) {
    // F is a template argument, so each instantiation returns just one field. The final return 0
    // is only reached if a Field value has no case.
    Message* m = incoming(node);
    if (!m) return 0;
    switch (F) {
        case Field::kind: return int32_t(m->kind());
        case Field::type: return m->type();
        case Field::id: return m->id();
        case Field::code: return m->code();
        case Field::remaining: return m->read_remaining();
    }
    return 0;
}

// The next value of the incoming message, 0 without one; As gives the value's sign.
template <typename As, auto Read>
SQInteger read_value(int32_t node) {
    Message* m = incoming(node);
    // The As cast decides the sign of the script value: read_int32 uses int32_t, so 0xFFFFFFFF
    // reads as -1, while the unsigned reads use uint32_t and stay non-negative.
    return m ? SQInteger(As((m->*Read)())) : 0;
}

// Without an incoming message the result is an empty string. The success flag of read_string is
// not passed on to the script.
String read_string(int32_t node) {
    Message* m = incoming(node);
    String text;
    if (m) m->read_string(text);
    return text;
}

}  // namespace

void register_network_bindings() {
    // Creates the root table Network if it is missing; register_network_log_bindings adds its
    // functions to the same table.
    ScriptValue t = get_or_create_root_table("Network");
    register_functions(t, {
        bind_function<init_default_handler>("init_default_handler",
         "(): starts the socket layer and routes connection events to the application object's handle_* callbacks."),
        bind_function<shutdown_default_handler>("shutdown_default_handler", "(): stops routing connection events to the scripts."),
        bind_function<implements_sockets>("implements_sockets", "() → bool: always true (TCP sockets are available)."),
        bind_function<connect>("connect",
         "(own_node, host, port, game_version) → bool: starts as a client with this node id and sends the \"HELO\" handshake to host:port; the result arrives as \"handle_connect\" or \"handle_connect_failure\"."),
        bind_function<listen>("listen", "(own_node, port) → bool: starts as the host with this node id, listening on the port."),
        bind_function<disconnect>("disconnect", "(): closes every connection without events and stops the network."),
        bind_function<set_latency_simulation>("set_latency_simulation",
         "(min_ms, max_ms): delays outgoing messages by a random latency in [min, max] per frame; 0, 0 turns it off."),
        bind_function<get_connection_version>("get_connection_version",
         "(node) → integer: the game protocol version the node announced; -1 until known or without such a connection."),
        bind_function<get_connection_mode>("get_connection_mode",
         "(node) → integer: 1 outgoing, 2 incoming, 3 lobby; 0 without such a connection."),
        bind_function<lobby_false>("implements_lobby", "() → bool: always false (no lobby service)."),
        bind_function<lobby_false>("is_lobby_owner", "() → bool: always false (no lobby service)."),
        bind_function<lobby_false_any>("create_lobby", "(any...) → bool: always false (no lobby service)."),
        bind_function<lobby_false_any>("join_lobby", "(any...) → bool: always false (no lobby service)."),
        bind_function<lobby_nothing>("leave_lobby", "(any...): does nothing (no lobby service)."),
        bind_function<lobby_nothing>("kick_from_lobby", "(any...): does nothing (no lobby service)."),
        bind_function<lobby_nothing>("invite_friends", "(any...): does nothing (no lobby service)."),
        bind_function<set_invitations_mode>("set_invitations_mode",
         "(mode): lobby invitations: 0 accept, 1 discard, 2 delay (used only with a lobby service)."),
        bind_function<type_from_string>("type_from_string",
         "(text) → integer: the 32-bit message type of the first four characters, space padded."),
        bind_function<create_request_message>("create_request_message",
         "(node, type) → bool: starts an outgoing request of the type to the node (one message at a time per node)."),
        bind_function<create_response_message>("create_response_message",
         "(node, code) → bool: starts the response (code below 4096) to the node's current incoming request, with its type and id."),
        bind_function<create_oneshot_message>("create_oneshot_message",
         "(node, type) → bool: starts an outgoing one-shot message of the type to the node."),
        bind_function<get_write_remaining>("get_write_remaining",
         "(node) → integer: the bytes still free in the node's outgoing message."),
        bind_function<write_small<0xFF>>("write_uint8",
         "(node, value) → bool: appends a byte 0..255 to the outgoing message; other values are logged and not written."),
        bind_function<write_small<0xFFFF>>("write_uint16",
         "(node, value) → bool: appends a 16-bit value 0..65535 to the outgoing message; other values are logged and not written."),
        bind_function<write_word<&Message::write_uint32>>("write_int32",
         "(node, value) → bool: appends the integer's low 32 bits to the outgoing message."),
        bind_function<write_word<&Message::write_varint>>("write_varint",
         "(node, value) → bool: appends the integer's low 32 bits as an unsigned LEB128."),
        bind_function<write_string>("write_string", "(node, text) → bool: appends a string to the outgoing message."),
        bind_function<send_message>("send_message", "(node) → bool: sends the node's outgoing message."),
        bind_function<get_read<Field::kind>>("get_read_kind",
         "(node) → integer: the kind of the node's current incoming message (one-shot, request, response)."),
        bind_function<get_read<Field::type>>("get_read_type", "(node) → integer: the type of the current incoming message."),
        bind_function<get_read<Field::id>>("get_read_id", "(node) → integer: the id of the current incoming message."),
        bind_function<get_read<Field::code>>("get_read_code",
         "(node) → integer: the response code of the current incoming message."),
        bind_function<get_read<Field::remaining>>("get_read_remaining",
         "(node) → integer: the unread bytes of the current incoming message."),
        bind_function<read_value<uint32_t, &Message::read_uint8>>("read_uint8", "(node) → integer: the next byte of the current incoming message."),
        bind_function<read_value<uint32_t, &Message::read_uint16>>("read_uint16", "(node) → integer: the next 16-bit value of the current incoming message."),
        bind_function<read_value<int32_t, &Message::read_uint32>>("read_int32", "(node) → integer: the next 32-bit value, sign-extended."),
        bind_function<read_value<uint32_t, &Message::read_varint>>("read_varint", "(node) → integer: the next unsigned LEB128 value."),
        bind_function<read_string>("read_string", "(node) → string: the next string of the current incoming message."),
    });
}

}  // namespace me
