/*
 * Keeps a slot table of joysticks and gamepads fed by the platform's device events, and after each
 * event calls sync() to work out which joystick key codes and pad buttons should be held now.
 * sync() builds that wanted state from the slots, the CVars and window focus before it touches
 * anything. It then compares it with the key table's held bits for joystick codes and with each
 * pad's own bits. Differences become key_release/key_press calls or pad bit changes with
 * g_input_hooks.pad, releases first. end_frame() clears the pads' per-frame pressed and released
 * bits.
 */
#include "input/game_device_state.h"

#include "core/format.h"
#include "core/log.h"
#include "input/input.h"
#include "script/cvars.h"

namespace me {

GameDevices* g_game_devices = nullptr;

namespace {

// Codes JOY_0 to JOY_PAD_RIGHT are contiguous: 208 + 1 − 185 = 24 entries, the 20 buttons at
// indices 0 to 19 and the four directions at 20 to 23.
constexpr int kJoyCodes = JOY_PAD_RIGHT + 1 - JOY_0;

// Every caller reads g_input through this, so a missing input state counts as not live.
bool input_live() { return g_input && g_input->active && !g_input->minimized; }

// The axis number comes from a CVar and may be anything; an index outside the axes reads as a
// centred 0.
float axis_of(const float* axes, int axis) { return axis >= 0 && axis < kMaxJoystickAxes ? axes[axis] : 0.0f; }

// Position outside the dead zone, rescaled so that it grows from 0 at the zone's edge to 1 at
// full deflection.
float outside_deadzone(float v, float deadzone) {
    float a = v < 0 ? -v : v;
    // A NaN position fails the comparison and yields 0; a dead zone of 1 or more also yields 0,
    // which keeps the division below from dividing by zero.
    if (!(a > deadzone) || deadzone >= 1.0f) return 0.0f;
    // Example: v = −0.6 and dead zone 0.2 give a = 0.6 and r = 0.4 / 0.8 = 0.5, returned as −0.5.
    float r = (a - deadzone) / (1.0f - deadzone);
    if (r > 1.0f) r = 1.0f;
    return v < 0 ? -r : r;
}

// sync() counts an axis direction only when it lies strictly beyond ±t, so 0 makes any nonzero
// deflection count.
float joystick_threshold() {
    float t = cvar_float(CVAR_JOY_THRESHOLD);
    return t >= 0.0f ? t : 0.0f;  // a negative or NaN setting counts as no threshold
}

// A free slot holds device −1, so rejecting negative devices first keeps a negative id from
// matching an empty slot.
template <class Slot>
int slot_of(const Slot* slots, int count, int device) {
    if (device < 0) return -1;
    for (int i = 0; i < count; ++i)
        if (slots[i].device == device) return i;
    return -1;
}

// The lowest slot whose device is negative, or −1 when every slot is taken.
template <class Slot>
int free_slot(const Slot* slots, int count) {
    for (int i = 0; i < count; ++i)
        if (slots[i].device < 0) return i;
    return -1;
}

}  // namespace

// Example: a setting of 25 gives 0.25; 150 is clamped to 100 and gives 1.0, at which
// outside_deadzone always returns 0.
float gamepad_deadzone() {
    int32_t percent = cvar_int(CVAR_GAMEPAD_DEADZONE);
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    return float(percent) / 100.0f;
}

int GameDevices::joystick_slot(int device) const { return slot_of(joysticks_, kMaxJoysticks, device); }
int GameDevices::pad_slot(int device) const { return slot_of(pads_, kMaxPads, device); }

// ---------------------------------------------------------------------------------------------
// Joysticks

void GameDevices::on_joystick_added(int device) {
    // A device already in a slot is ignored, so a repeated add event does not take a second slot.
    if (device < 0 || joystick_slot(device) >= 0) return;
    int slot = free_slot(joysticks_, kMaxJoysticks);
    if (slot < 0) {
        log_warning(format("Joystick %1 ignored: all %2 joystick slots are in use.", device, kMaxJoysticks));
        return;
    }
    // Resetting the whole slot drops buttons, axes and hats left by an earlier device in it.
    joysticks_[slot] = Joystick();
    joysticks_[slot].device = device;
    sync();
}

void GameDevices::on_joystick_removed(int device) {
    int slot = joystick_slot(device);
    if (slot < 0) return;
    // Emptying the slot before sync() makes sync() release every joystick code this device still
    // held, when it was the selected one.
    joysticks_[slot] = Joystick();
    sync();
}

void GameDevices::on_joystick_button(int device, int button, bool down) {
    int slot = joystick_slot(device);
    // The buttons are bits of a 32-bit mask, so only buttons 0 to 31 are stored; sync() reads the
    // first JOY_BUTTON_COUNT of them.
    if (slot < 0 || button < 0 || button >= 32) return;
    uint32_t bit = uint32_t(1) << button;
    Joystick& j = joysticks_[slot];
    j.buttons = down ? j.buttons | bit : j.buttons & ~bit;
    sync();
}

void GameDevices::on_joystick_axis(int device, int axis, float value) {
    int slot = joystick_slot(device);
    if (slot < 0 || axis < 0 || axis >= kMaxJoystickAxes) return;
    joysticks_[slot].axes[axis] = value;
    sync();
}

void GameDevices::on_joystick_hat(int device, int hat, int directions) {
    int slot = joystick_slot(device);
    if (slot < 0 || hat < 0 || hat >= kMaxJoystickHats) return;
    // Only the four direction bits are kept, so other bits in the report never reach the hat
    // tests.
    joysticks_[slot].hats[hat] = uint8_t(directions & (HAT_UP | HAT_RIGHT | HAT_DOWN | HAT_LEFT));
    sync();
}

// The `joy` CVar is a slot index, not a device id; an empty or out-of-range slot selects nothing.
const GameDevices::Joystick* GameDevices::selected_joystick() const {
    if (cvar_bool(CVAR_JOY_DISABLED)) return nullptr;
    int32_t slot = cvar_int(CVAR_JOY);
    if (slot < 0 || slot >= kMaxJoysticks || joysticks_[slot].device < 0) return nullptr;
    return &joysticks_[slot];
}

void GameDevices::joystick_direction(float& x, float& y) const {
    x = y = 0;
    const Joystick* j = input_live() ? selected_joystick() : nullptr;
    if (!j) return;
    float deadzone = gamepad_deadzone();
    x = outside_deadzone(axis_of(j->axes, cvar_int(CVAR_JOY_X_AXIS)), deadzone);
    y = outside_deadzone(axis_of(j->axes, cvar_int(CVAR_JOY_Y_AXIS)), deadzone);
    // The first hat overrides the axes: left wins over right and up over down when both are set.
    int hat = j->hats[0];
    if (hat & HAT_LEFT) x = -1;
    else if (hat & HAT_RIGHT) x = 1;
    if (hat & HAT_UP) y = -1;
    else if (hat & HAT_DOWN) y = 1;
}

// ---------------------------------------------------------------------------------------------
// Pads

void GameDevices::on_pad_added(int device) {
    if (device < 0 || pad_slot(device) >= 0) return;
    int slot = free_slot(pads_, kMaxPads);
    if (slot < 0) {
        log_warning(format("Gamepad %1 ignored: all %2 gamepad slots are in use.", device, kMaxPads));
        return;
    }
    Pad& pad = pads_[slot];
    // The bits stay: a pad that left in this frame still shows its releases until the frame ends.
    pad.device = device;
    // Buttons and analog values are reset, so values a former device left in this slot do not show
    // up as held.
    for (int b = 0; b < XBUTTON_COUNT; ++b) {
        pad.buttons[b] = false;
        pad.analog[b] = 0;
    }
    sync();
}

void GameDevices::on_pad_removed(int device) {
    int slot = pad_slot(device);
    if (slot < 0) return;
    // Only the device is cleared; pad_button_held then answers false for every button, so sync()
    // releases what was held and the bits show the releases until end_frame().
    pads_[slot].device = -1;
    sync();
}

void GameDevices::on_pad_button(int device, int xbutton, bool down) {
    int slot = pad_slot(device);
    if (slot < 0 || xbutton < 0 || xbutton >= XBUTTON_COUNT) return;
    pads_[slot].buttons[xbutton] = down;
    sync();
}

void GameDevices::on_pad_analog(int device, int xbutton, float amount) {
    int slot = pad_slot(device);
    if (slot < 0 || xbutton < 0 || xbutton >= XBUTTON_COUNT) return;
    pads_[slot].analog[xbutton] = amount;
    sync();
}

// A digital press counts at once; otherwise the analog value must be strictly above a threshold
// chosen by code range. Thumbstick directions use the dead zone, triggers kTriggerThreshold, and
// all codes before the triggers use 0.5. Example: a trigger at exactly 30/255 is not held, while
// one a step higher is.
bool GameDevices::pad_button_held(const Pad& pad, int xbutton, float deadzone) const {
    if (pad.device < 0) return false;
    if (pad.buttons[xbutton]) return true;
    float threshold = xbutton >= XBUTTON_LEFT_THUMB_UP ? deadzone
                      : xbutton >= XBUTTON_LEFT_TRIGGER ? kTriggerThreshold
                                                        : 0.5f;
    return pad.analog[xbutton] > threshold;
}

uint8_t GameDevices::pad_button_bits(int pad, int xbutton) const {
    if (pad < 0 || pad >= kMaxPads || xbutton < 0 || xbutton >= XBUTTON_COUNT) return 0;
    return pads_[pad].bits[xbutton];
}

// ---------------------------------------------------------------------------------------------

void GameDevices::sync() {
    // There is no key table to compare with, so nothing is changed.
    if (!g_input) return;
    bool live = input_live();

    // What should be held now, decided before any callback runs (a callback may change CVars).
    bool joy_held[kJoyCodes] = {};
    // When input is not live or no joystick is selected, every entry stays false and everything
    // held is released below.
    if (const Joystick* j = live ? selected_joystick() : nullptr) {
        for (int b = 0; b < JOY_BUTTON_COUNT; ++b) joy_held[b] = (j->buttons >> b) & 1;
        float t = joystick_threshold();
        float x = axis_of(j->axes, cvar_int(CVAR_JOY_X_AXIS)), y = axis_of(j->axes, cvar_int(CVAR_JOY_Y_AXIS));
        int hat = j->hats[0];
        // The direction codes use the raw axes against joy_threshold, not the dead zone. Example:
        // t = 0.5 and y = −0.7 hold JOY_PAD_UP.
        joy_held[JOY_PAD_UP - JOY_0] = (hat & HAT_UP) || y < -t;
        joy_held[JOY_PAD_DOWN - JOY_0] = (hat & HAT_DOWN) || y > t;
        joy_held[JOY_PAD_LEFT - JOY_0] = (hat & HAT_LEFT) || x < -t;
        joy_held[JOY_PAD_RIGHT - JOY_0] = (hat & HAT_RIGHT) || x > t;
    }
    bool pad_held[kMaxPads][XBUTTON_COUNT] = {};
    if (live) {
        float deadzone = gamepad_deadzone();
        for (int p = 0; p < kMaxPads; ++p)
            for (int b = 0; b < XBUTTON_COUNT; ++b) pad_held[p][b] = pad_button_held(pads_[p], b, deadzone);
    }

    // Releases go out before presses, so a callback sees a code let go before another is pressed;
    // the key table's held bit is what each wanted state is compared with.
    for (int i = 0; i < kJoyCodes; ++i)
        if (!joy_held[i] && (g_input->keys[JOY_0 + i] & KEY_HELD)) key_release(JOY_0 + i);
    for (int i = 0; i < kJoyCodes; ++i)
        if (joy_held[i] && !(g_input->keys[JOY_0 + i] & KEY_HELD)) key_press(JOY_0 + i);

    for (int p = 0; p < kMaxPads; ++p) {
        uint8_t* bits = pads_[p].bits;
        for (int b = 0; b < XBUTTON_COUNT; ++b)
            if (!pad_held[p][b] && (bits[b] & KEY_HELD)) {
                // The pressed bit stays, so a button pressed and released in one frame shows both
                // until end_frame().
                bits[b] = uint8_t((bits[b] & ~KEY_HELD) | KEY_RELEASED);
                if (g_input_hooks.pad) g_input_hooks.pad(p, b, false);
            }
        for (int b = 0; b < XBUTTON_COUNT; ++b)
            if (pad_held[p][b] && !(bits[b] & KEY_HELD)) {
                bits[b] |= KEY_HELD | KEY_PRESSED;
                if (g_input_hooks.pad) g_input_hooks.pad(p, b, true);
            }
    }
}

// Clears only the edge bits; held bits carry over to the next frame.
void GameDevices::end_frame() {
    for (Pad& pad : pads_)
        for (uint8_t& b : pad.bits) b &= uint8_t(~(KEY_PRESSED | KEY_RELEASED));
}

}  // namespace me
