// Network.send_state and the receiver of "STAT" chunks.
#include "net/connection_manager.h"
#include "net/message.h"
#include "script/binding.h"
#include "state/state_registry.h"
#include "state/state_transfer.h"

namespace me {

namespace {

SQInteger net_send_state(HSQUIRRELVM v) {
    SQInteger node, slot;
    if (!get_integer(v, 2, node) || !get_integer(v, 3, slot)) return SQ_ERROR;
    sq_pushbool(v, send_state(*g_state_registry, int32_t(node), slot));
    return 1;
}

}  // namespace

void register_state_transfer_bindings() {
    ScriptValue network = get_or_create_root_table("Network");
    register_function(network, "send_state", net_send_state);
    connection_manager().set_message_receiver(
        kTypeSTAT, [](int32_t, Message& message) { receive_state_chunk(*g_state_registry, message); });
}

}  // namespace me
