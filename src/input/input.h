// Engine key codes, per-frame key state bits, mouse state, and the delivery of key
// transitions to the application object.
#pragma once

#include <cstdint>

namespace me {

constexpr int KEY_COUNT = 213;
constexpr int MOUSE_LEFT = 178, MOUSE_RIGHT = 179, MOUSE_MIDDLE = 180, MOUSE_BUTTON_4 = 181, MOUSE_BUTTON_5 = 182;
constexpr int MOUSE_WHEEL_UP = 183, MOUSE_WHEEL_DOWN = 184, KEY_PRINT_SCREEN = 154;

enum KeyBits : uint8_t { KEY_PRESSED = 0x01, KEY_RELEASED = 0x02, KEY_HELD = 0x04 };

struct InputState {
    uint8_t keys[KEY_COUNT] = {};
    uint32_t last_frame_time = 0;
    int client_width = 0, client_height = 0;
    uint8_t active = 0;
    uint8_t minimized = 0;
    uint8_t quit_requested = 0;
    int mouse_x = 0, mouse_y = 0;
    float mouse_fx = 0, mouse_fy = 0;
    float mouse_dx = 0, mouse_dy = 0;
    float touch[4][2] = {};
};
extern InputState* g_input;

// What the layers above receive from input; wire_engine() (app/engine.cpp) fills it at
// start-up with calls of the application object's callbacks.
struct InputHooks {
    // Every key transition ("key_down" / "key_up").
    void (*key)(int code, bool down) = nullptr;
    // Every gamepad button transition ("handle_xbutton"; game_devices.h).
    void (*pad)(int pad, int xbutton, bool down) = nullptr;
};
extern InputHooks g_input_hooks;

// Key transitions; each is reported to g_input_hooks.key.
void key_press(int code);
void key_release(int code);
// One wheel step: a press and release of MOUSE_WHEEL_UP (positive) or MOUSE_WHEEL_DOWN.
void wheel_step(int step);
void mouse_move(int x, int y);
// A key event from the window: a release of Print Screen that never went down (the key only
// reports its release) counts as a press and a release.
void key_event(int code, bool down);
// A mouse button event from the window (1 left, 2 right, 3 middle, 4 and 5 side buttons).
void mouse_button_event(int button, bool down);
// Releases every held key (ascending codes) while the window is inactive or minimized.
void release_held_keys();
// After the buffer swap: clears the pressed and released bits (the key table's and the
// gamepads') and the mouse delta.
void end_frame_input();

}  // namespace me
