#pragma once

namespace me {
class NetworkEventHandler;
// The handler that forwards connection events to the application object's "handle_connect",
// "handle_connect_failure", "handle_disconnect" and "handle_message"; created at start-up and
// installed by Network.init_default_handler.
extern NetworkEventHandler* g_script_network_handler;
void create_script_network_handler();

// The connection and message functions of the Network table.
void register_network_bindings();
// The network log functions of the Network table.
void register_network_log_bindings();
}  // namespace me
