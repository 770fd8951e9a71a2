namespace me {
void register_resource_bindings() {}
}  // namespace me
