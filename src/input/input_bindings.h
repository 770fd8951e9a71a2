#pragma once

namespace me {
// The key-code constants and the System functions of keyboard, mouse and touch input.
void register_input_bindings();
}
