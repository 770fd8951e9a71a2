namespace me {
// Once per frame, after audio: socket events, handshakes and the network callbacks.
void network_update() {}
// At shutdown: closes every connection when the connection manager runs.
void network_shutdown() {}
}  // namespace me
