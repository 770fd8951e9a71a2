#include "net/connection_manager.h"

namespace me {

// Once per frame, after audio: socket events, handshakes and the network callbacks.
void network_update() { connection_manager().update(); }

// At shutdown: closes every connection when the connection manager runs.
void network_shutdown() {
    ConnectionManager& manager = connection_manager();
    if (manager.mode() == ConnectionManager::mode_socket) manager.shutdown();
}

}  // namespace me
