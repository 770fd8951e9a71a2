// Joysticks and game controllers end to end through SDL's event queue: SDL's virtual joysticks
// stand in for devices, the window's event pump translates, and the scripts' queries and
// callbacks are checked.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "input/game_device_state.h"
#include "input/input.h"
#include "platform/game_device_events.h"
#include "platform/window.h"
#include "script/cvars.h"
#include "script/script_host.h"
#include "support/app_recorder.h"
#include "support/test_vm.h"

namespace me {
namespace {

using Lines = std::vector<std::string>;

class NoWindow final : public WindowEventSink {
public:
    void on_quit() override {}
    void on_focus(bool) override {}
    void on_minimized(bool) override {}
    void on_resized(int, int) override {}
    void on_key(int, bool) override {}
    void on_mouse_button(int, bool) override {}
    void on_wheel(int) override {}
    void on_mouse_move(int, int) override {}
};

void set_cvar(const char* name, const char* value) { g_cvars->find(name)->set_from_text(value); }

void reset_cvars() {
    set_cvar("input::gamepad_deadzone", "30");
    set_cvar("joy_disabled", "0");
    set_cvar("joy", "0");
    set_cvar("joy_pad", "0");
    set_cvar("joy_x_axis", "0");
    set_cvar("joy_y_axis", "1");
    set_cvar("joy_threshold", "0.3");
}

// A virtual device and the test's own handle to move its controls.
struct Device {
    SDL_JoystickID id = -1;
    SDL_Joystick* handle = nullptr;
};

Lines only(const Lines& lines, const char* prefix) {
    Lines out;
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

class GameDevicesSdlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ensure_test_vm();
        std::string error;
        ASSERT_TRUE(open_game_devices(error)) << error;
        real_devices_ = SDL_NumJoysticks();
    }
    static void TearDownTestSuite() { close_game_devices(); }

    void SetUp() override {
        // The cases count slots from 0, so a device plugged into the machine would shift them.
        if (real_devices_ > 0) GTEST_SKIP() << real_devices_ << " joystick(s) connected to this machine";
        reset_cvars();
        g_input->active = 1;
        g_input->minimized = 0;
        recorder_ = std::make_unique<AppRecorder>();
    }
    void TearDown() override {
        while (!devices_.empty()) detach(devices_.back());
        end_frame_input();
        reset_cvars();
        g_input->active = 0;
        recorder_.reset();
    }

    // A game controller (SDL's standard layout: its buttons and axes are numbered as SDL's
    // controller buttons and axes) or a plain joystick with a hat.
    Device attach(bool controller) {
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = Uint16(controller ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_FLIGHT_STICK);
        desc.naxes = controller ? SDL_CONTROLLER_AXIS_MAX : 4;
        desc.nbuttons = controller ? SDL_CONTROLLER_BUTTON_MAX : 24;
        desc.nhats = controller ? 0 : 1;
        desc.name = controller ? "test pad" : "test stick";
        int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        Device d;
        d.handle = SDL_JoystickOpen(index);
        d.id = SDL_JoystickInstanceID(d.handle);
        devices_.push_back(d);
        pump();
        return d;
    }
    void detach(Device d) {
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == d.id) SDL_JoystickDetachVirtual(i);
        SDL_JoystickClose(d.handle);
        devices_.erase(std::remove_if(devices_.begin(), devices_.end(), [&](const Device& x) { return x.id == d.id; }),
                       devices_.end());
        pump();
    }
    void pump() {
        NoWindow window;
        pump_window_events(window, *g_game_devices);
    }
    void button(Device d, int b, bool down) {
        SDL_JoystickSetVirtualButton(d.handle, b, down ? SDL_PRESSED : SDL_RELEASED);
        pump();
    }
    void axis(Device d, int a, int value) {
        SDL_JoystickSetVirtualAxis(d.handle, a, Sint16(value));
        pump();
    }
    std::string script(const char* source) {
        ScriptValue v = run_test_script(source);
        return v.string() ? v.string() : "(not a string)";
    }
    Lines calls() { return recorder_->take(); }
    // Pad buttons held on pad 0, as their codes.
    std::vector<int> held_xbuttons(int pad = 0) {
        std::vector<int> held;
        for (int b = 0; b < XBUTTON_COUNT; ++b)
            if (g_game_devices->pad_button_bits(pad, b) & KEY_HELD) held.push_back(b);
        return held;
    }

    static inline int real_devices_ = 0;
    std::vector<Device> devices_;
    std::unique_ptr<AppRecorder> recorder_;
};

TEST_F(GameDevicesSdlTest, PressesAndReleasesInOrderWithTheirFrameBits) {
    Device pad = attach(true);
    EXPECT_EQ(script("return ::System.is_xinput_controller_connected(0).tostring();"), "true");
    calls();
    button(pad, SDL_CONTROLLER_BUTTON_B, true);
    button(pad, SDL_CONTROLLER_BUTTON_A, true);
    button(pad, SDL_CONTROLLER_BUTTON_B, false);
    Lines lines = calls();
    // The pad's controls as gamepad buttons, and its raw buttons as the first joystick's codes.
    EXPECT_EQ(only(lines, "xb"), (Lines{"xb 1 true 0", "xb 0 true 0", "xb 1 false 0"}));
    EXPECT_EQ(only(lines, "down"), (Lines{"down 186", "down 185"}));
    EXPECT_EQ(only(lines, "up"), Lines{"up 186"});
    EXPECT_EQ(lines.size(), 6u);
    const char* query = R"(
        local s = "";
        foreach (b in [XBUTTON_A, XBUTTON_B])
            s += ::System.is_xbutton_down(b) + "," + ::System.was_xbutton_pressed(b) + "," + ::System.was_xbutton_released(b) + ";";
        foreach (k in [JOY_0, JOY_1])
            s += ::System.is_key_down(k) + "," + ::System.was_key_pressed(k) + "," + ::System.was_key_released(k) + ";";
        return s;)";
    EXPECT_EQ(script(query), "true,true,false;false,true,true;true,true,false;false,true,true;");
    end_frame_input();
    EXPECT_EQ(script(query), "true,false,false;false,false,false;true,false,false;false,false,false;");
    button(pad, SDL_CONTROLLER_BUTTON_A, false);
    lines = calls();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (Lines{"up 185", "xb 0 false 0"}));
}

// Every controller button lands on its gamepad code (the guide button on none).
TEST_F(GameDevicesSdlTest, ControllerButtonsMapToGamepadCodes) {
    const std::pair<int, int> cases[] = {
        {SDL_CONTROLLER_BUTTON_A, XBUTTON_A},
        {SDL_CONTROLLER_BUTTON_B, XBUTTON_B},
        {SDL_CONTROLLER_BUTTON_X, XBUTTON_X},
        {SDL_CONTROLLER_BUTTON_Y, XBUTTON_Y},
        {SDL_CONTROLLER_BUTTON_BACK, XBUTTON_BACK},
        {SDL_CONTROLLER_BUTTON_GUIDE, -1},
        {SDL_CONTROLLER_BUTTON_START, XBUTTON_START},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, XBUTTON_LEFT_THUMB},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, XBUTTON_RIGHT_THUMB},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, XBUTTON_LEFT_SHOULDER},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, XBUTTON_RIGHT_SHOULDER},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, XBUTTON_DPAD_UP},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, XBUTTON_DPAD_DOWN},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, XBUTTON_DPAD_LEFT},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, XBUTTON_DPAD_RIGHT},
    };
    Device pad = attach(true);
    for (auto [sdl, code] : cases) {
        SCOPED_TRACE(testing::Message() << "SDL button " << sdl);
        button(pad, sdl, true);
        EXPECT_EQ(held_xbuttons(), code < 0 ? std::vector<int>{} : std::vector<int>{code});
        button(pad, sdl, false);
        EXPECT_EQ(held_xbuttons(), std::vector<int>{});
    }
}

// Sticks count beyond the dead zone (30 %), triggers beyond 30/255 of their travel (a trigger
// axis rests at −32768 and is fully pulled at 32767).
TEST_F(GameDevicesSdlTest, ControllerAxesMapToGamepadCodesBeyondThresholds) {
    struct Case {
        int axis;
        int raw;
        int code;
    };
    const Case cases[] = {
        {SDL_CONTROLLER_AXIS_LEFTX, 20000, XBUTTON_LEFT_THUMB_RIGHT},
        {SDL_CONTROLLER_AXIS_LEFTX, -20000, XBUTTON_LEFT_THUMB_LEFT},
        {SDL_CONTROLLER_AXIS_LEFTX, 9830, -1},  // 0.29999
        {SDL_CONTROLLER_AXIS_LEFTX, 9831, XBUTTON_LEFT_THUMB_RIGHT},  // 0.30003
        {SDL_CONTROLLER_AXIS_LEFTY, -32768, XBUTTON_LEFT_THUMB_UP},
        {SDL_CONTROLLER_AXIS_LEFTY, 32767, XBUTTON_LEFT_THUMB_DOWN},
        {SDL_CONTROLLER_AXIS_RIGHTX, -32768, XBUTTON_RIGHT_THUMB_LEFT},
        {SDL_CONTROLLER_AXIS_RIGHTX, 15000, XBUTTON_RIGHT_THUMB_RIGHT},
        {SDL_CONTROLLER_AXIS_RIGHTY, -15000, XBUTTON_RIGHT_THUMB_UP},
        {SDL_CONTROLLER_AXIS_RIGHTY, 32767, XBUTTON_RIGHT_THUMB_DOWN},
        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, -26000, -1},
        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, -24000, XBUTTON_LEFT_TRIGGER},
        {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767, XBUTTON_RIGHT_TRIGGER},
    };
    Device pad = attach(true);
    EXPECT_EQ(held_xbuttons(), std::vector<int>{});  // the triggers start released
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "axis " << c.axis << " at " << c.raw);
        axis(pad, c.axis, c.raw);
        EXPECT_EQ(held_xbuttons(), c.code < 0 ? std::vector<int>{} : std::vector<int>{c.code});
        bool trigger = c.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || c.axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
        axis(pad, c.axis, trigger ? -32768 : 0);
        EXPECT_EQ(held_xbuttons(), std::vector<int>{});
    }
}

// Plain joysticks: the hat and the axes make the JOY_PAD codes and the direction.
TEST_F(GameDevicesSdlTest, JoystickHatAndAxesGiveDirection) {
    Device stick = attach(false);
    EXPECT_EQ(script("return ::System.is_xinput_controller_connected(0).tostring();"), "false");
    calls();
    SDL_JoystickSetVirtualHat(stick.handle, 0, SDL_HAT_LEFTUP);
    pump();
    EXPECT_EQ(calls(), (Lines{"down 205", "down 207"}));
    EXPECT_EQ(script("local d = ::System.get_joystick_direction(); return d[0] + \",\" + d[1];"), "-1,-1");
    SDL_JoystickSetVirtualHat(stick.handle, 0, SDL_HAT_CENTERED);
    pump();
    axis(stick, 0, 32767);
    axis(stick, 1, -16384);
    EXPECT_EQ(calls(), (Lines{"up 205", "up 207", "down 208", "down 205"}));
    float x, y;
    g_game_devices->joystick_direction(x, y);
    EXPECT_FLOAT_EQ(x, 1.0f);
    EXPECT_NEAR(y, -(16384.0f / 32767 - 0.3f) / 0.7f, 1e-5);
}

// Devices come and go while the game runs: each takes the lowest free slot; `joy` picks the
// joystick that feeds the JOY codes, `joy_disabled` turns them off.
TEST_F(GameDevicesSdlTest, HotPlugAndJoystickSelection) {
    Device stick = attach(false);  // joystick slot 0
    Device pad = attach(true);     // joystick slot 1, pad 0
    calls();
    button(stick, 0, true);
    button(pad, SDL_CONTROLLER_BUTTON_X, true);
    EXPECT_EQ(calls(), (Lines{"down 185", "xb 2 true 0"}));

    set_cvar("joy", "1");
    g_game_devices->sync();
    EXPECT_EQ(calls(), (Lines{"up 185", "down 187"}));
    set_cvar("joy_disabled", "1");
    g_game_devices->sync();
    button(pad, SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(calls(), (Lines{"up 187", "xb 0 true 0"}));  // the pad's own buttons stay
    axis(pad, SDL_CONTROLLER_AXIS_LEFTX, 32767);
    EXPECT_EQ(script("local d = ::System.get_joystick_direction(); return d[0] + \",\" + d[1];"), "0,0");
    set_cvar("joy_disabled", "0");
    g_game_devices->sync();
    EXPECT_EQ(calls(), (Lines{"xb 19 true 0", "down 185", "down 187", "down 208"}));

    // Slot 0 frees when the stick goes; the next device takes it, and a second pad takes pad 1.
    detach(stick);
    EXPECT_EQ(calls(), Lines{});
    Device pad2 = attach(true);
    button(pad2, SDL_CONTROLLER_BUTTON_Y, true);
    EXPECT_EQ(calls(), (Lines{"xb 3 true 1"}));
    set_cvar("joy", "0");
    g_game_devices->sync();
    EXPECT_EQ(calls(), (Lines{"up 185", "up 187", "up 208", "down 188"}));
    EXPECT_EQ(script("return ::System.is_xinput_controller_connected(1) + \",\" + ::System.is_xbutton_down(XBUTTON_Y, 1);"),
              "true,true");
}

// Unplugging a device with controls held gives exactly one release of each (SDL reports the
// releases itself before the removal) and leaves the released bits for the frame.
TEST_F(GameDevicesSdlTest, UnplugWhileHeldReleasesOnce) {
    Device pad = attach(true);
    button(pad, SDL_CONTROLLER_BUTTON_A, true);
    axis(pad, SDL_CONTROLLER_AXIS_LEFTX, 32767);
    axis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    end_frame_input();
    calls();
    detach(pad);
    Lines lines = calls();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (Lines{"up 185", "up 208", "xb 0 false 0", "xb 15 false 0", "xb 19 false 0"}));
    EXPECT_EQ(script("return ::System.is_xinput_controller_connected(0) + \",\" + ::System.was_xbutton_released(XBUTTON_A) "
                     "+ \",\" + ::System.is_xbutton_down(XBUTTON_A) + \",\" + ::System.was_key_released(JOY_0);"),
              "false,true,false,true");
    pump();
    EXPECT_EQ(calls(), Lines{});
}

}  // namespace
}  // namespace me
