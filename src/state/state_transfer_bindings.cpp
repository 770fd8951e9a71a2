// Network.send_state and the receiver of "STAT" chunks.
#include "script/binding.h"
#include "state/state_bindings.h"
#include "state/state_registry.h"
#include "state/state_transfer.h"

namespace me {

namespace {

SQInteger net_send_state(HSQUIRRELVM v) {
    int32_t node;
    SQInteger slot;
    if (!get_int32(v, 2, node) || !get_integer(v, 3, slot)) return SQ_ERROR;
    return push_bool(v, send_state(*g_state_registry, node, slot));
}

}  // namespace

void register_state_transfer_bindings() {
    ScriptValue network = get_or_create_root_table("Network");
    register_function(network, "send_state", net_send_state,
                      "(node, slot) → bool: sends the finished save slot to a connected node as \"STAT\" chunks; "
                      "the node collects them into its slot 0.");
}

}  // namespace me
