/*
 * Translates SDL joystick and game-controller events into GameDeviceSink calls. open_game_devices
 * only starts the SDL subsystems. Devices are opened when their arrival events pass through
 * dispatch_game_device_event and are recorded by instance id in two lists, one for joysticks and
 * one for controllers. Button, axis and hat events reach the sink only for devices in those lists.
 * Controller controls are renamed to XBUTTON_* codes through kPadControls, with each stick axis
 * split into two directional amounts. close_game_devices closes whatever is still listed.
 */
#include "platform/sdl/sdl_game_device_events.h"

#include <vector>

namespace me {

namespace {

// How each game-controller control becomes XBUTTON_* codes: a button gives its code; an axis
// pushes towards `negative` below its centre and towards `positive` above it (the triggers
// rest at 0 and have no negative side). The controller's y axes grow downwards. Controls
// missing here (the guide button, paddles, touch pad) are not reported.
struct PadControl {
    bool axis;
    int sdl;
    int negative;
    int positive;
};

// find_control searches this table linearly by kind and SDL code, so the order of the rows does
// not matter; for buttons only `positive` is used.
constexpr PadControl kPadControls[] = {
    {false, SDL_CONTROLLER_BUTTON_A, -1, XBUTTON_A},
    {false, SDL_CONTROLLER_BUTTON_B, -1, XBUTTON_B},
    {false, SDL_CONTROLLER_BUTTON_X, -1, XBUTTON_X},
    {false, SDL_CONTROLLER_BUTTON_Y, -1, XBUTTON_Y},
    {false, SDL_CONTROLLER_BUTTON_START, -1, XBUTTON_START},
    {false, SDL_CONTROLLER_BUTTON_BACK, -1, XBUTTON_BACK},
    {false, SDL_CONTROLLER_BUTTON_LEFTSTICK, -1, XBUTTON_LEFT_THUMB},
    {false, SDL_CONTROLLER_BUTTON_RIGHTSTICK, -1, XBUTTON_RIGHT_THUMB},
    {false, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, -1, XBUTTON_LEFT_SHOULDER},
    {false, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, -1, XBUTTON_RIGHT_SHOULDER},
    {false, SDL_CONTROLLER_BUTTON_DPAD_UP, -1, XBUTTON_DPAD_UP},
    {false, SDL_CONTROLLER_BUTTON_DPAD_DOWN, -1, XBUTTON_DPAD_DOWN},
    {false, SDL_CONTROLLER_BUTTON_DPAD_LEFT, -1, XBUTTON_DPAD_LEFT},
    {false, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, -1, XBUTTON_DPAD_RIGHT},
    {true, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -1, XBUTTON_LEFT_TRIGGER},
    {true, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -1, XBUTTON_RIGHT_TRIGGER},
    {true, SDL_CONTROLLER_AXIS_LEFTX, XBUTTON_LEFT_THUMB_LEFT, XBUTTON_LEFT_THUMB_RIGHT},
    {true, SDL_CONTROLLER_AXIS_LEFTY, XBUTTON_LEFT_THUMB_UP, XBUTTON_LEFT_THUMB_DOWN},
    {true, SDL_CONTROLLER_AXIS_RIGHTX, XBUTTON_RIGHT_THUMB_LEFT, XBUTTON_RIGHT_THUMB_RIGHT},
    {true, SDL_CONTROLLER_AXIS_RIGHTY, XBUTTON_RIGHT_THUMB_UP, XBUTTON_RIGHT_THUMB_DOWN},
};

// Null for a control not in the table, which its callers then ignore.
const PadControl* find_control(bool axis, int sdl) {
    for (const PadControl& c : kPadControls)
        if (c.axis == axis && c.sdl == sdl) return &c;
    return nullptr;
}

// An SDL axis position (−32768 … 32767) as −1 … 1.
float axis_value(Sint16 raw) {
    // -32768 divided by 32767 is slightly below -1, so it is clamped; 32767 gives exactly 1.
    float v = float(raw) / 32767.0f;
    return v < -1.0f ? -1.0f : v;
}

// Maps SDL's hat bits one at a time, so diagonals combine: up and right gives HAT_UP | HAT_RIGHT =
// 3.
int hat_bits(Uint8 sdl) {
    return (sdl & SDL_HAT_UP ? HAT_UP : 0) | (sdl & SDL_HAT_RIGHT ? HAT_RIGHT : 0) |
           (sdl & SDL_HAT_DOWN ? HAT_DOWN : 0) | (sdl & SDL_HAT_LEFT ? HAT_LEFT : 0);
}

// Devices this layer opened, by SDL instance id.
std::vector<std::pair<SDL_JoystickID, SDL_Joystick*>> g_joysticks;
// Each list holds an id at most once, because the add functions check is_open before opening.
std::vector<std::pair<SDL_JoystickID, SDL_GameController*>> g_pads;

template <class T>
bool is_open(const std::vector<std::pair<SDL_JoystickID, T*>>& list, SDL_JoystickID id) {
    for (const auto& entry : list)
        if (entry.first == id) return true;
    return false;
}

template <class T>
T* take(std::vector<std::pair<SDL_JoystickID, T*>>& list, SDL_JoystickID id) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].first == id) {
            T* device = list[i].second;
            list.erase(list.begin() + long(i));
            return device;
        }
    return nullptr;
}

void add_joystick(int device_index, GameDeviceSink& sink) {
    // SDL gives a negative id for an invalid index. An id that is already open is not opened
    // again, so a repeated arrival adds no second entry.
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
    if (id < 0 || is_open(g_joysticks, id)) return;
    SDL_Joystick* joystick = SDL_JoystickOpen(device_index);
    // A device that fails to open is never reported, and its later events are dropped because it
    // is not listed.
    if (!joystick) return;
    g_joysticks.push_back({id, joystick});
    sink.on_joystick_added(int(id));
}

void add_pad(int device_index, GameDeviceSink& sink) {
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
    if (id < 0 || is_open(g_pads, id)) return;
    SDL_GameController* pad = SDL_GameControllerOpen(device_index);
    if (!pad) return;
    g_pads.push_back({id, pad});
    sink.on_pad_added(int(id));
}

void pad_axis(SDL_JoystickID id, Uint8 axis, Sint16 raw, GameDeviceSink& sink) {
    const PadControl* c = find_control(true, axis);
    if (!c) return;
    float v = axis_value(raw);
    // Both sides are reported on every motion, so the opposite direction drops to 0. Raw 16384 on
    // the left y axis gives about 0.5 for XBUTTON_LEFT_THUMB_DOWN and 0 for XBUTTON_LEFT_THUMB_UP.
    // The triggers have no negative side.
    if (c->negative >= 0) sink.on_pad_analog(int(id), c->negative, v < 0 ? -v : 0.0f);
    sink.on_pad_analog(int(id), c->positive, v > 0 ? v : 0.0f);
}

}  // namespace

bool open_game_devices(std::string& error) {
    // The engine decides itself what happens to device input while its window is in the
    // background, so SDL reports every event.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // On failure, error holds SDL's message; nothing is opened here.
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) {
        error = SDL_GetError();
        return false;
    }
    return true;
}

void close_game_devices() {
    // Does nothing when the joystick subsystem was never started, so it can follow a failed open.
    if (!SDL_WasInit(SDL_INIT_JOYSTICK)) return;
    // Controllers are closed before joysticks, and both lists are emptied so a later open starts
    // with none listed.
    for (auto& entry : g_pads) SDL_GameControllerClose(entry.second);
    for (auto& entry : g_joysticks) SDL_JoystickClose(entry.second);
    g_pads.clear();
    g_joysticks.clear();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK);
}

// Returns true for every joystick and controller event type, even when the event is dropped for an
// unlisted device, and false for any other event so the caller handles it.
bool dispatch_game_device_event(const SDL_Event& e, GameDeviceSink& sink) {
    switch (e.type) {
        case SDL_JOYDEVICEADDED: add_joystick(e.jdevice.which, sink); return true;
        case SDL_JOYDEVICEREMOVED:
            if (SDL_Joystick* joystick = take(g_joysticks, e.jdevice.which)) {
                SDL_JoystickClose(joystick);
                sink.on_joystick_removed(int(e.jdevice.which));
            }
            return true;
        case SDL_JOYBUTTONDOWN:
        case SDL_JOYBUTTONUP:
            // Raw button, axis and hat events reach the sink only for joysticks opened here.
            if (is_open(g_joysticks, e.jbutton.which))
                sink.on_joystick_button(int(e.jbutton.which), e.jbutton.button, e.type == SDL_JOYBUTTONDOWN);
            return true;
        case SDL_JOYAXISMOTION:
            if (is_open(g_joysticks, e.jaxis.which))
                sink.on_joystick_axis(int(e.jaxis.which), e.jaxis.axis, axis_value(e.jaxis.value));
            return true;
        case SDL_JOYHATMOTION:
            if (is_open(g_joysticks, e.jhat.which)) sink.on_joystick_hat(int(e.jhat.which), e.jhat.hat, hat_bits(e.jhat.value));
            return true;
        case SDL_CONTROLLERDEVICEADDED: add_pad(e.cdevice.which, sink); return true;
        case SDL_CONTROLLERDEVICEREMOVED:
            if (SDL_GameController* pad = take(g_pads, e.cdevice.which)) {
                SDL_GameControllerClose(pad);
                sink.on_pad_removed(int(e.cdevice.which));
            }
            return true;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            // Buttons missing from kPadControls are consumed without a sink call.
            if (is_open(g_pads, e.cbutton.which))
                if (const PadControl* c = find_control(false, e.cbutton.button))
                    sink.on_pad_button(int(e.cbutton.which), c->positive, e.type == SDL_CONTROLLERBUTTONDOWN);
            return true;
        case SDL_CONTROLLERAXISMOTION:
            if (is_open(g_pads, e.caxis.which)) pad_axis(e.caxis.which, e.caxis.axis, e.caxis.value, sink);
            return true;
        default: return false;
    }
}

}  // namespace me
