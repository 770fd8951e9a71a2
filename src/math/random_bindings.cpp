namespace me {
void register_random_bindings() {}
}  // namespace me
