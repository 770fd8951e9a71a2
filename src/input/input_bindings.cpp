/*
 * Registers in the script VM the key code constants and the System functions that scripts use to
 * query input. The constants are written into the VM's const table, and their values match the
 * codes of the key table and pad buttons. Each query function reads g_input or g_game_devices at
 * the moment of the call, so the answers follow the per-frame bits kept by the input code.
 */
#include <cstdio>

#include "input/game_device_state.h"
#include "input/input.h"
#include "math/vector_args.h"
#include "script/binding_kit.h"
#include "script/cvars.h"
#include "script/script_host.h"
#include "input/input_bindings.h"

namespace me {

namespace {

struct Constant {
    const char* name;
    int value;
};

const Constant kKeyConstants[] = {
    {"KEY_NONE", 0}, {"KEY_BACKSPACE", 8}, {"KEY_TAB", 9}, {"KEY_ENTER", 13}, {"KEY_ESC", 27}, {"KEY_SPACE", 32},
    {"KEY_QUOTE", 39}, {"KEY_COMMA", 44}, {"KEY_MINUS", 45}, {"KEY_PERIOD", 46}, {"KEY_SLASH", 47},
    {"KEY_SEMICOLON", 59}, {"KEY_EQUALS", 61}, {"KEY_LEFT_BRACKET", 91}, {"KEY_BACKSLASH", 92},
    {"KEY_RIGHT_BRACKET", 93}, {"KEY_BACKQUOTE", 96}, {"KEY_NUMPAD_PERIOD", 138}, {"KEY_NUMPAD_DIVIDE", 139},
    {"KEY_NUMPAD_MULTIPLY", 140}, {"KEY_NUMPAD_MINUS", 141}, {"KEY_NUMPAD_PLUS", 142}, {"KEY_NUMPAD_ENTER", 143},
    {"KEY_UP", 144}, {"KEY_DOWN", 145}, {"KEY_LEFT", 146}, {"KEY_RIGHT", 147}, {"KEY_INSERT", 148},
    {"KEY_DELETE", 149}, {"KEY_HOME", 150}, {"KEY_END", 151}, {"KEY_PAGE_UP", 152}, {"KEY_PAGE_DOWN", 153},
    {"KEY_PRINT_SCREEN", 154}, {"KEY_RIGHT_SHIFT", 170}, {"KEY_LEFT_SHIFT", 171}, {"KEY_RIGHT_CTRL", 172},
    {"KEY_LEFT_CTRL", 173}, {"KEY_RIGHT_ALT", 174}, {"KEY_LEFT_ALT", 175}, {"KEY_LEFT_CMD", 176},
    {"KEY_RIGHT_CMD", 177}, {"MOUSE_LEFT", 178}, {"MOUSE_RIGHT", 179}, {"MOUSE_MIDDLE", 180},
    {"MOUSE_BUTTON_4", 181}, {"MOUSE_BUTTON_5", 182}, {"MOUSE_WHEEL_UP", 183}, {"MOUSE_WHEEL_DOWN", 184},
    {"JOY_PAD_UP", 205}, {"JOY_PAD_DOWN", 206}, {"JOY_PAD_LEFT", 207}, {"JOY_PAD_RIGHT", 208}, {"KEY_LAST", 212},
    {"KEY_COUNT", 213}, {"XBUTTON_A", 0}, {"XBUTTON_B", 1}, {"XBUTTON_X", 2}, {"XBUTTON_Y", 3},
    {"XBUTTON_START", 4}, {"XBUTTON_BACK", 5}, {"XBUTTON_LEFT_THUMB", 6}, {"XBUTTON_RIGHT_THUMB", 7},
    {"XBUTTON_LEFT_SHOULDER", 8}, {"XBUTTON_RIGHT_SHOULDER", 9}, {"XBUTTON_DPAD_UP", 10},
    {"XBUTTON_DPAD_DOWN", 11}, {"XBUTTON_DPAD_LEFT", 12}, {"XBUTTON_DPAD_RIGHT", 13},
    {"XBUTTON_LEFT_TRIGGER", 14}, {"XBUTTON_RIGHT_TRIGGER", 15}, {"XBUTTON_LEFT_THUMB_UP", 16},
    {"XBUTTON_LEFT_THUMB_DOWN", 17}, {"XBUTTON_LEFT_THUMB_LEFT", 18}, {"XBUTTON_LEFT_THUMB_RIGHT", 19},
    {"XBUTTON_RIGHT_THUMB_UP", 20}, {"XBUTTON_RIGHT_THUMB_DOWN", 21}, {"XBUTTON_RIGHT_THUMB_LEFT", 22},
    {"XBUTTON_RIGHT_THUMB_RIGHT", 23},
};

// Expects the target table just below the two pushed values; sq_newslot pops the name and value,
// leaving that table on top.
void set_constant(HSQUIRRELVM v, const char* name, int value) {
    sq_pushstring(v, name, -1);
    sq_pushinteger(v, value);
    if (SQ_FAILED(sq_newslot(v, -3, SQFalse))) unexpected_failure("sq_newslot( v, top + 1, SQFalse )");
}

// Key codes are integers or floats (truncated); codes out of range answer false.
template <uint8_t Mask>
bool query_key(SQInteger code) {
    // Checks the range before indexing, so any integer code is a valid argument.
    return code >= 0 && code < KEY_COUNT && (g_input->keys[code] & Mask) != 0;
}

Vec2 get_mouse_position() { return {g_input->mouse_fx, g_input->mouse_fy}; }
Vec2 get_mouse_delta() { return {g_input->mouse_dx, g_input->mouse_dy}; }
Vec2 get_touch_position(SQInteger slot) {
    // Only the four touch slots of InputState exist; other slots answer the origin.
    if (slot >= 0 && slot < 4) return {g_input->touch[slot][0], g_input->touch[slot][1]};
    return {0, 0};
}
Vec2 get_joystick_direction() {
    float x, y;
    // Requires g_game_devices to be set whenever a script calls this.
    g_game_devices->joystick_direction(x, y);
    return {x, y};
}
// Sets the float mouse position that scripts read; the next mouse message overwrites it.
void iphone_override_mouse_position(Vec2 p) {
    // The integer position and the touch slot are left as they are; only the float pair scripts
    // read changes.
    g_input->mouse_fx = p.x;
    g_input->mouse_fy = p.y;
}

// Gamepad queries. The pad number is any number; the button must be an integer. The button
// queries read the pad named by their optional second argument, else the `joy_pad` CVar's.
bool is_xinput_controller_connected(SQInteger pad) {
    // The range is checked here, and pad_connected checks it again.
    return pad >= 0 && pad < kMaxPads && g_game_devices->pad_connected(int(pad));
}

template <uint8_t Mask>
bool query_xbutton(ExactInteger button, Optional<SQInteger> pad_arg) {
    // Without a second argument the pad comes from the `joy_pad` CVar at the time of the call.
    const SQInteger pad = pad_arg.present ? pad_arg.value : SQInteger(cvar_int(CVAR_JOY_PAD));
    // Checking both ranges first means pad_button_bits is called only with valid indices.
    bool in_range = button >= 0 && button < XBUTTON_COUNT && pad >= 0 && pad < kMaxPads;
    return in_range && (g_game_devices->pad_button_bits(int(pad), int(button)) & Mask) != 0;
}

}  // namespace

void register_input_bindings() {
    HSQUIRRELVM v = g_vm;
    // The stack height is saved so that the const table pushed next is popped again at the end,
    // whatever set_constant left.
    SQInteger top = sq_gettop(v);
    sq_pushconsttable(v);
    for (const Constant& c : kKeyConstants) set_constant(v, c.name, c.value);
    char name[32];
    // Digits map to their character codes (KEY_0 = 48 … KEY_9 = 57), and numpad digits to 128 …
    // 137.
    for (int i = 0; i <= 9; ++i) {
        std::snprintf(name, sizeof name, "KEY_%d", i);
        set_constant(v, name, 48 + i);
        std::snprintf(name, sizeof name, "KEY_NUMPAD_%d", i);
        set_constant(v, name, 128 + i);
    }
    // Letters map to lower-case character codes: KEY_A = 97 … KEY_Z = 122.
    for (int i = 0; i < 26; ++i) {
        std::snprintf(name, sizeof name, "KEY_%c", 'A' + i);
        set_constant(v, name, 'a' + i);
    }
    // F1 to F15 take 155 to 169, directly after KEY_PRINT_SCREEN at 154.
    for (int i = 1; i <= 15; ++i) {
        std::snprintf(name, sizeof name, "KEY_F%d", i);
        set_constant(v, name, 154 + i);
    }
    // JOY_0 to JOY_19 take 185 to 204, the codes GameDevices presses for joystick buttons.
    for (int i = 0; i < 20; ++i) {
        std::snprintf(name, sizeof name, "JOY_%d", i);
        set_constant(v, name, 185 + i);
    }
    // TOUCH_0 to TOUCH_3 take 209 to 212, so TOUCH_3 is also KEY_LAST.
    for (int i = 0; i < 4; ++i) {
        std::snprintf(name, sizeof name, "TOUCH_%d", i);
        set_constant(v, name, 209 + i);
    }
    sq_settop(v, top);
    describe_constants("KEY_", "Key codes: keyboard keys by their US-layout position (KEY_A, KEY_0, KEY_F1, KEY_NUMPAD_0, "
                               "KEY_ESC, ...), KEY_NONE 0, KEY_LAST 212, KEY_COUNT 213 (codes in the key table).");
    describe_constants("MOUSE_", "Key codes of the mouse buttons (MOUSE_LEFT, MOUSE_RIGHT, MOUSE_MIDDLE, MOUSE_BUTTON_4/5) "
                                 "and wheel steps (MOUSE_WHEEL_UP/DOWN).");
    describe_constants("JOY_", "Key codes of the buttons JOY_0 to JOY_19 and the directions JOY_PAD_UP/DOWN/LEFT/RIGHT "
                               "(hat or axes beyond `joy_threshold`) of the joystick in slot `joy`.");
    describe_constants("TOUCH_", "Key codes of touch slots TOUCH_0 to TOUCH_3.");
    describe_constants("XBUTTON_", "Gamepad buttons for the xbutton queries: A, B, X, Y, START, BACK, thumbs, shoulders, "
                                   "DPAD_*, triggers and thumbstick directions.");
    // Each key query is one template with its own mask: is_key_down tests the held bit,
    // was_key_down any of the three bits, and the pressed and released queries one edge bit each.
    register_functions(get_or_create_root_table("System"), {
        bind_function<query_key<KEY_HELD>>("is_key_down",
         "(code) → bool: whether the key (KEY_*, MOUSE_*, JOY_*, ...) is held now; false for codes out of range."),
        bind_function<query_key<KEY_HELD | KEY_PRESSED | KEY_RELEASED>>("was_key_down",
         "(code) → bool: whether the key is held now or went down or up during this frame."),
        bind_function<query_key<KEY_PRESSED>>("was_key_pressed", "(code) → bool: whether the key went down during this frame."),
        bind_function<query_key<KEY_RELEASED>>("was_key_released", "(code) → bool: whether the key went up during this frame."),
        bind_function<get_mouse_position>("get_mouse_position",
         "() → array: the mouse position [x, y] in window pixels, as floats."),
        bind_function<get_mouse_delta>("get_mouse_delta",
         "() → array: the mouse motion [dx, dy] in pixels since the start of the frame."),
        bind_function<get_touch_position>("get_touch_position",
         "(slot) → array: the touch position [x, y] of slot 0 to 3 (slot 0 follows the mouse); [0, 0] for other slots."),
        bind_function<get_joystick_direction>("get_joystick_direction",
         "() → array: the direction [x, y] in -1..1 (y grows downwards) of the joystick in slot `joy`: its first hat "
         "when it points, else the axes `joy_x_axis`/`joy_y_axis` with the dead zone `input::gamepad_deadzone` (percent); "
         "[0, 0] without a joystick, with `joy_disabled` or while the window is inactive."),
        bind_function<iphone_override_mouse_position>("iphone_override_mouse_position",
         "(position): sets the mouse position scripts read (an array or two numbers); the next mouse move overwrites it."),
        bind_function<is_xinput_controller_connected>("is_xinput_controller_connected",
         "(pad) → bool: whether a game controller is in pad slot 0 to 3 (controllers are plugged in and out at any time)."),
        bind_function<query_xbutton<KEY_HELD>>("is_xbutton_down",
         "(button [, pad]) → bool: whether the gamepad button (XBUTTON_*) is held on the pad slot (default: CVar "
         "`joy_pad`); false for a button or pad out of range."),
        bind_function<query_xbutton<KEY_PRESSED>>("was_xbutton_pressed",
         "(button [, pad]) → bool: whether the gamepad button went down during this frame."),
        bind_function<query_xbutton<KEY_RELEASED>>("was_xbutton_released",
         "(button [, pad]) → bool: whether the gamepad button went up during this frame (also when its pad was unplugged)."),
    });
}

}  // namespace me
