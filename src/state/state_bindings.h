#pragma once

namespace me {
// The class StateObject and the state, save-slot and rollback functions of the Network table.
void register_state_bindings();
// The replay functions of the Network table.
void register_replay_bindings();
// Network.send_state.
void register_state_transfer_bindings();
}  // namespace me
