namespace me {
void register_math_bindings() {}
}  // namespace me
