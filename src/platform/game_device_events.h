// Joysticks and game controllers as the platform reports them: device arrival and removal,
// buttons, axes and hats, translated into the engine's terms before they reach a sink.
#pragma once

#include <string>

namespace me {

// Gamepad button codes (the script constants XBUTTON_*). The thumb-stick directions and the
// triggers are analog controls that count as buttons once pushed far enough.
enum XButton : int {
    XBUTTON_A = 0,
    XBUTTON_B = 1,
    XBUTTON_X = 2,
    XBUTTON_Y = 3,
    XBUTTON_START = 4,
    XBUTTON_BACK = 5,
    XBUTTON_LEFT_THUMB = 6,
    XBUTTON_RIGHT_THUMB = 7,
    XBUTTON_LEFT_SHOULDER = 8,
    XBUTTON_RIGHT_SHOULDER = 9,
    XBUTTON_DPAD_UP = 10,
    XBUTTON_DPAD_DOWN = 11,
    XBUTTON_DPAD_LEFT = 12,
    XBUTTON_DPAD_RIGHT = 13,
    XBUTTON_LEFT_TRIGGER = 14,
    XBUTTON_RIGHT_TRIGGER = 15,
    XBUTTON_LEFT_THUMB_UP = 16,
    XBUTTON_LEFT_THUMB_DOWN = 17,
    XBUTTON_LEFT_THUMB_LEFT = 18,
    XBUTTON_LEFT_THUMB_RIGHT = 19,
    XBUTTON_RIGHT_THUMB_UP = 20,
    XBUTTON_RIGHT_THUMB_DOWN = 21,
    XBUTTON_RIGHT_THUMB_LEFT = 22,
    XBUTTON_RIGHT_THUMB_RIGHT = 23,
    XBUTTON_COUNT = 24,
};

// Hat directions of a joystick (bits, combined for the diagonals).
enum HatBits : int { HAT_UP = 1, HAT_RIGHT = 2, HAT_DOWN = 4, HAT_LEFT = 8 };

// Receives what joysticks and game controllers report while events are pumped. Devices are
// named by an id that stays the same from arrival to removal and is never reused while the
// device is present. Every game controller is also reported as a joystick (its raw buttons
// and axes); a joystick that the platform recognises as a game controller is reported a
// second time as a pad, with its controls in XBUTTON_* terms.
class GameDeviceSink {
public:
    virtual ~GameDeviceSink() = default;
    virtual void on_joystick_added(int device) = 0;
    virtual void on_joystick_removed(int device) = 0;
    virtual void on_joystick_button(int device, int button, bool down) = 0;
    // Axis position in −1 … 1 (positive is right or down).
    virtual void on_joystick_axis(int device, int axis, float value) = 0;
    virtual void on_joystick_hat(int device, int hat, int directions) = 0;
    virtual void on_pad_added(int device) = 0;
    virtual void on_pad_removed(int device) = 0;
    virtual void on_pad_button(int device, int xbutton, bool down) = 0;
    // How far an analog control is pushed towards the XBUTTON_* direction `xbutton`, 0 … 1.
    virtual void on_pad_analog(int device, int xbutton, float amount) = 0;
};

// Starts the joystick and game-controller services (devices present at start are reported
// as arrivals by the next event pumps). False with `error` set when they are unavailable;
// the game then runs without them.
bool open_game_devices(std::string& error);
// Closes every device that was opened and stops the services.
void close_game_devices();

}  // namespace me
