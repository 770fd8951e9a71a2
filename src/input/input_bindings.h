#pragma once

namespace me {
// The key-code constants and the System functions of keyboard, mouse, touch, joystick and
// gamepad input.
void register_input_bindings();
}
