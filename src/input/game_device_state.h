// Joysticks and gamepads: the devices the platform reports, turned into the joystick key codes
// (JOY_0 … JOY_19, JOY_PAD_UP … JOY_PAD_RIGHT) of the key table and into per-pad button states.
#pragma once

#include <cstdint>

#include "platform/game_device_events.h"

namespace me {

constexpr int JOY_0 = 185, JOY_BUTTON_COUNT = 20;
constexpr int JOY_PAD_UP = 205, JOY_PAD_DOWN = 206, JOY_PAD_LEFT = 207, JOY_PAD_RIGHT = 208;

// Joystick slots (the `joy` CVar picks one) and gamepad slots (the pad numbers scripts use).
// A device takes the lowest free slot when it arrives and frees it when it goes.
constexpr int kMaxJoysticks = 8, kMaxJoystickAxes = 16, kMaxJoystickHats = 4;
constexpr int kMaxPads = 4;
// How far a trigger must be pulled to count as pressed (of 0 … 1).
constexpr float kTriggerThreshold = 30.0f / 255.0f;

// Every gamepad button transition goes to g_input_hooks.pad (input.h).

// Device input is live only while the window is active and not minimized. What the scripts
// see is derived from the devices' current state, the CVars (`joy_disabled`, `joy`,
// `joy_x_axis`, `joy_y_axis`, `joy_threshold`, `input::gamepad_deadzone`) and the window's
// focus; every change of that view is one transition with its callback, so a button held
// while its device goes away, while the window loses focus or while `joy` moves to another
// joystick is released exactly once (and pressed again when it comes back held).
class GameDevices final : public GameDeviceSink {
public:
    void on_joystick_added(int device) override;
    void on_joystick_removed(int device) override;
    void on_joystick_button(int device, int button, bool down) override;
    void on_joystick_axis(int device, int axis, float value) override;
    void on_joystick_hat(int device, int hat, int directions) override;
    void on_pad_added(int device) override;
    void on_pad_removed(int device) override;
    void on_pad_button(int device, int xbutton, bool down) override;
    void on_pad_analog(int device, int xbutton, float amount) override;

    // Brings the joystick key codes and the pad buttons in line with the devices, the CVars
    // and the focus: releases first, then presses, each in increasing code order (pads in
    // slot order). Runs after every device event and once per frame.
    void sync();
    // Clears the pads' pressed and released bits (with the key table's, after the swap).
    void end_frame();

    bool pad_connected(int pad) const { return pad >= 0 && pad < kMaxPads && pads_[pad].device >= 0; }
    // State bits (KeyBits) of a pad button; 0 for a pad or button out of range.
    uint8_t pad_button_bits(int pad, int xbutton) const;
    // The selected joystick's direction in −1 … 1 per axis (y grows downwards): the first hat
    // when it points, otherwise the `joy_x_axis` / `joy_y_axis` axes outside the dead zone
    // (`input::gamepad_deadzone`, percent), rescaled to start from 0 at its edge. (0, 0) when
    // there is none, joysticks are disabled or the window is inactive.
    void joystick_direction(float& x, float& y) const;
    // Slot of a device, -1 when it has none.
    int joystick_slot(int device) const;
    int pad_slot(int device) const;

private:
    struct Joystick {
        int device = -1;
        uint32_t buttons = 0;
        float axes[kMaxJoystickAxes] = {};
        uint8_t hats[kMaxJoystickHats] = {};
    };
    struct Pad {
        int device = -1;
        bool buttons[XBUTTON_COUNT] = {};  // digital buttons as the device reports them
        float analog[XBUTTON_COUNT] = {};  // analog controls: how far towards each code
        uint8_t bits[XBUTTON_COUNT] = {};  // what the scripts see (KeyBits)
    };
    const Joystick* selected_joystick() const;
    bool pad_button_held(const Pad& pad, int xbutton, float deadzone) const;

    Joystick joysticks_[kMaxJoysticks];
    Pad pads_[kMaxPads];
};
extern GameDevices* g_game_devices;

// Dead zone of analog sticks as a fraction (the CVar is a percentage, clamped to 0 … 100).
float gamepad_deadzone();

}  // namespace me
