// Network.send_state and the receiver of "STAT" chunks.
#include "script/binding_kit.h"
#include "state/state_bindings.h"
#include "state/state_registry.h"
#include "state/state_transfer.h"

namespace me {

namespace {

// Calls send_state on the global registry. The slot passes through as a script integer, and
// send_state rejects any slot outside the slot table.
bool net_send_state(int32_t node, SQInteger slot) { return send_state(*g_state_registry, node, slot); }

}  // namespace

// Adds send_state to the Network root table, creating that table when it is absent.
void register_state_transfer_bindings() {
    ScriptValue network = get_or_create_root_table("Network");
    register_functions(network, {bind_function<net_send_state>(
                                    "send_state",
                                    "(node, slot) → bool: sends the finished save slot to a connected node as \"STAT\" chunks; "
                                    "the node collects them into its slot 0.")});
}

}  // namespace me
