namespace me {
void register_state_bindings() {}
}  // namespace me
