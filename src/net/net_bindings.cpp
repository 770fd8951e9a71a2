namespace me {
void register_network_bindings() {}
}  // namespace me
