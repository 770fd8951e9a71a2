#include "input/input.h"

#include <SDL_scancode.h>

#include "core/application.h"
#include "script/script_host.h"

namespace me {

InputState* g_input = nullptr;

namespace {

void send_key(int code, bool down) {
    ScriptValue* app = g_app ? &g_app->application_object : nullptr;
    if (!app || app->is_null()) return;
    call_method(nullptr, app, down ? names::key_down : names::key_up, {code});
}

struct ScancodeTable {
    uint8_t codes[SDL_NUM_SCANCODES] = {};
    ScancodeTable() {
        auto set = [this](int sc, int code) { codes[sc] = uint8_t(code); };
        for (int i = 0; i < 26; ++i) set(SDL_SCANCODE_A + i, 'a' + i);
        set(SDL_SCANCODE_0, '0');
        for (int i = 0; i < 9; ++i) set(SDL_SCANCODE_1 + i, '1' + i);
        set(SDL_SCANCODE_BACKSPACE, 8);
        set(SDL_SCANCODE_TAB, 9);
        set(SDL_SCANCODE_RETURN, 13);
        set(SDL_SCANCODE_ESCAPE, 27);
        set(SDL_SCANCODE_SPACE, 32);
        set(SDL_SCANCODE_APOSTROPHE, 39);
        set(SDL_SCANCODE_COMMA, 44);
        set(SDL_SCANCODE_MINUS, 45);
        set(SDL_SCANCODE_PERIOD, 46);
        set(SDL_SCANCODE_SLASH, 47);
        set(SDL_SCANCODE_SEMICOLON, 59);
        set(SDL_SCANCODE_EQUALS, 61);
        set(SDL_SCANCODE_LEFTBRACKET, 91);
        set(SDL_SCANCODE_BACKSLASH, 92);
        set(SDL_SCANCODE_NONUSBACKSLASH, 92);
        set(SDL_SCANCODE_RIGHTBRACKET, 93);
        set(SDL_SCANCODE_GRAVE, 96);
        set(SDL_SCANCODE_KP_0, 128);
        for (int i = 0; i < 9; ++i) set(SDL_SCANCODE_KP_1 + i, 129 + i);
        set(SDL_SCANCODE_KP_PERIOD, 138);
        set(SDL_SCANCODE_KP_DIVIDE, 139);
        set(SDL_SCANCODE_KP_MULTIPLY, 140);
        set(SDL_SCANCODE_KP_MINUS, 141);
        set(SDL_SCANCODE_KP_PLUS, 142);
        set(SDL_SCANCODE_KP_ENTER, 143);
        set(SDL_SCANCODE_UP, 144);
        set(SDL_SCANCODE_DOWN, 145);
        set(SDL_SCANCODE_LEFT, 146);
        set(SDL_SCANCODE_RIGHT, 147);
        set(SDL_SCANCODE_INSERT, 148);
        set(SDL_SCANCODE_DELETE, 149);
        set(SDL_SCANCODE_HOME, 150);
        set(SDL_SCANCODE_END, 151);
        set(SDL_SCANCODE_PAGEUP, 152);
        set(SDL_SCANCODE_PAGEDOWN, 153);
        set(SDL_SCANCODE_PRINTSCREEN, 154);
        for (int i = 0; i < 12; ++i) set(SDL_SCANCODE_F1 + i, 155 + i);
        set(SDL_SCANCODE_F13, 167);
        set(SDL_SCANCODE_F14, 168);
        set(SDL_SCANCODE_F15, 169);
        set(SDL_SCANCODE_RSHIFT, 170);
        set(SDL_SCANCODE_LSHIFT, 171);
        set(SDL_SCANCODE_RCTRL, 172);
        set(SDL_SCANCODE_LCTRL, 173);
        set(SDL_SCANCODE_RALT, 174);
        set(SDL_SCANCODE_LALT, 175);
        set(SDL_SCANCODE_LGUI, 176);
        set(SDL_SCANCODE_RGUI, 177);
    }
};

}  // namespace

int key_code_from_scancode(int scancode) {
    static const ScancodeTable table;
    return scancode > 0 && scancode < SDL_NUM_SCANCODES ? table.codes[scancode] : 0;
}

void key_press(int code) {
    if (code <= 0 || code >= KEY_COUNT) return;
    g_input->keys[code] |= KEY_HELD | KEY_PRESSED;
    send_key(code, true);
}

void key_release(int code) {
    if (code <= 0 || code >= KEY_COUNT) return;
    g_input->keys[code] = uint8_t((g_input->keys[code] & ~KEY_HELD) | KEY_RELEASED);
    send_key(code, false);
}

void wheel_step(int step) {
    if (step == 0) return;
    int code = step > 0 ? MOUSE_WHEEL_UP : MOUSE_WHEEL_DOWN;
    key_press(code);
    key_release(code);
}

void mouse_move(int x, int y) {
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
}

}  // namespace me
