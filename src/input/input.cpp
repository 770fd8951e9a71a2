/*
 * Keeps the global key table and mouse state. Window events become key presses and releases that
 * set the per-frame bits and are reported to g_input_hooks.key. end_frame_input() then clears
 * those edge bits and the mouse delta once per frame.
 */
#include "input/input.h"

#include "input/game_device_state.h"

namespace me {

InputState* g_input = nullptr;
InputHooks g_input_hooks;

namespace {

void send_key(int code, bool down) {
    if (g_input_hooks.key) g_input_hooks.key(code, down);
}

}  // namespace

void key_press(int code) {
    // Code 0 and codes beyond the table are dropped without a callback.
    if (code <= 0 || code >= KEY_COUNT) return;
    g_input->keys[code] |= KEY_HELD | KEY_PRESSED;
    send_key(code, true);
}

void key_release(int code) {
    if (code <= 0 || code >= KEY_COUNT) return;
    // The pressed bit is kept, so a press and release in the same frame both stay visible until
    // end_frame_input().
    g_input->keys[code] = uint8_t((g_input->keys[code] & ~KEY_HELD) | KEY_RELEASED);
    send_key(code, false);
}

void key_event(int code, bool down) {
    if (down) {
        key_press(code);
        return;
    }
    if (code == KEY_PRINT_SCREEN && !(g_input->keys[code] & KEY_HELD)) key_press(code);
    key_release(code);
}

void mouse_button_event(int button, bool down) {
    // Entry 0 only pads the table so that the button number indexes it directly.
    static const int kCodes[] = {0, MOUSE_LEFT, MOUSE_RIGHT, MOUSE_MIDDLE, MOUSE_BUTTON_4, MOUSE_BUTTON_5};
    if (button < 1 || button > 5) return;
    if (down) key_press(kCodes[button]);
    else key_release(kCodes[button]);
}

void wheel_step(int step) {
    if (step == 0) return;
    int code = step > 0 ? MOUSE_WHEEL_UP : MOUSE_WHEEL_DOWN;
    // Both bits are set in the same frame, so a wheel step reads as pressed and released but never
    // as held.
    key_press(code);
    key_release(code);
}

void mouse_move(int x, int y) {
    // Deltas add up over every move in a frame until end_frame_input() zeroes them.
    g_input->mouse_dx += float(x - g_input->mouse_x);
    g_input->mouse_dy += float(y - g_input->mouse_y);
    g_input->mouse_x = x;
    g_input->mouse_y = y;
    g_input->mouse_fx = g_input->touch[0][0] = float(x);
    g_input->mouse_fy = g_input->touch[0][1] = float(y);
}

void release_held_keys() {
    for (int code = 0; code < KEY_COUNT; ++code)
        if (g_input->keys[code] & KEY_HELD) key_release(code);
}

void end_frame_input() {
    g_input->mouse_dx = g_input->mouse_dy = 0;
    for (uint8_t& k : g_input->keys) k &= uint8_t(~(KEY_PRESSED | KEY_RELEASED));
    if (g_game_devices) g_game_devices->end_frame();
}

}  // namespace me
