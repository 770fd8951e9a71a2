// Joystick and gamepad state as the scripts see it, fed through the device sink the platform
// layer reports to (the SDL translation itself is tested in tests/platform/sdl/).
#include "input/game_device_state.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "input/input.h"
#include "script/cvars.h"
#include "script/script_host.h"
#include "support/app_recorder.h"
#include "support/test_vm.h"

namespace me {
namespace {

using Lines = std::vector<std::string>;

// Every CVar the tests change, with the value SetUp and TearDown restore, so one test's settings
// don't reach the next.
const char* const kCVarDefaults[][2] = {
    {"input::gamepad_deadzone", "30"}, {"joy_disabled", "0"}, {"joy", "0"},           {"joy_pad", "0"},
    {"joy_x_axis", "0"},               {"joy_y_axis", "1"},   {"joy_threshold", "0.3"},
};

// The ASSERT only ends this helper, so the test goes on after an unknown name and fails later on
// wrong results.
void set_cvar(const char* name, const std::string& value) {
    CVar* c = g_cvars->find(name);
    ASSERT_NE(c, nullptr) << name;
    c->set_from_text(value.c_str());
}

class GameDevicesTest : public ::testing::Test {
protected:
    // Each test starts with the window active and not minimized, since inactive input holds back
    // device events. A fresh recorder means only this test's callbacks are seen.
    void SetUp() override {
        ensure_test_vm();
        for (auto& d : kCVarDefaults) set_cvar(d[0], d[1]);
        g_input->active = 1;
        g_input->minimized = 0;
        recorder_ = std::make_unique<AppRecorder>();
    }
    void TearDown() override {
        // Removing ids 1 to 5 as joysticks and as pads releases anything a test left held.
        // end_frame_input then clears the pressed and released bits before the defaults return.
        for (int id : {1, 2, 3, 4, 5}) {
            g_game_devices->on_joystick_removed(id);
            g_game_devices->on_pad_removed(id);
        }
        end_frame_input();
        for (auto& d : kCVarDefaults) set_cvar(d[0], d[1]);
        g_input->active = 0;
        recorder_.reset();
    }
    // take() returns the callbacks recorded since the last call, in order, as lines such as "down
    // 185", "up 185" or "xb 3 true 1" (button, pressed, pad).
    Lines calls() { return recorder_->take(); }
    bool key_held(int code) const { return (g_input->keys[code] & KEY_HELD) != 0; }
    std::string script(const char* source) {
        ScriptValue v = run_test_script(source);
        // A script result that isn't a string shows as "(not a string)", which no expected value
        // equals.
        return v.string() ? v.string() : "(not a string)";
    }

    // devices refers to the global object, so direct calls and scripts see the same state.
    GameDevices& devices = *g_game_devices;
    std::unique_ptr<AppRecorder> recorder_;
};

// An analog control counts as its button only beyond its threshold: the dead zone (percent,
// clamped to 0 … 100) for the thumb-stick directions, a fixed 30/255 for the triggers.
TEST_F(GameDevicesTest, AnalogControlsBecomeButtonsBeyondTheirThreshold) {
    struct Case {
        int code;
        float amount;
        const char* deadzone;
        bool held;
    };
    // For sticks the dead zone is a percentage, so "30" means 0.30, and 0.30 itself is not beyond
    // it. For triggers, 0.117 × 255 ≈ 29.8 stays below 30 while 0.118 × 255 ≈ 30.1 passes.
    const Case cases[] = {
        {XBUTTON_LEFT_THUMB_RIGHT, 0.29f, "30", false},
        {XBUTTON_LEFT_THUMB_RIGHT, 0.30f, "30", false},  // at the edge is still inside
        {XBUTTON_LEFT_THUMB_RIGHT, 0.31f, "30", true},
        {XBUTTON_RIGHT_THUMB_UP, 1.0f, "30", true},
        {XBUTTON_RIGHT_THUMB_LEFT, 0.05f, "0", true},
        {XBUTTON_RIGHT_THUMB_LEFT, 0.0f, "0", false},
        {XBUTTON_LEFT_THUMB_DOWN, 0.01f, "-20", true},   // a negative dead zone is none
        {XBUTTON_LEFT_THUMB_DOWN, 1.0f, "100", false},  // the whole range is dead
        {XBUTTON_LEFT_THUMB_DOWN, 1.0f, "250", false},
        {XBUTTON_LEFT_TRIGGER, 0.117f, "30", false},
        {XBUTTON_LEFT_TRIGGER, 0.118f, "30", true},
        {XBUTTON_RIGHT_TRIGGER, 0.118f, "100", true},  // triggers ignore the stick dead zone
    };
    // Device id 1 appears as pad index 0, both in pad_button_bits and in the callbacks.
    devices.on_pad_added(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " amount " << c.amount << " dead zone " << c.deadzone);
        set_cvar("input::gamepad_deadzone", c.deadzone);
        // Each case presses the control and returns it to 0, so every case starts released and a
        // held case records exactly one down and one up.
        devices.on_pad_analog(1, c.code, c.amount);
        EXPECT_EQ((devices.pad_button_bits(0, c.code) & KEY_HELD) != 0, c.held);
        Lines expected;
        if (c.held) expected = {"xb " + std::to_string(c.code) + " true 0", "xb " + std::to_string(c.code) + " false 0"};
        devices.on_pad_analog(1, c.code, 0.0f);
        EXPECT_EQ(calls(), expected);
    }
}

// The selected joystick's hat and axes make JOY_PAD_* codes beyond `joy_threshold`, and the
// direction query gives the axes outside the dead zone rescaled to 0 … 1, or the hat.
TEST_F(GameDevicesTest, JoystickDirectionCodesAndVector) {
    enum { U = 1, D = 2, L = 4, R = 8 };
    struct Case {
        float axes[4];
        int hat;
        const char* threshold;
        const char* deadzone;
        int x_axis, y_axis;
        int codes;
        float x, y;
    };
    // The vector is rescaled outside the dead zone. With 30, an axis at 0.5 gives (0.5 − 0.3) / (1
    // − 0.3) ≈ 0.286; with 50, axes 2 and 3 at −0.6 and 0.65 give −0.2 and 0.3. Codes use
    // joy_threshold instead, which is why 0.7 under a 0.8 threshold moves the vector without a
    // code.
    const Case cases[] = {
        {{0, 0, 0, 0}, 0, "0.3", "30", 0, 1, 0, 0, 0},
        {{0.5f, 0, 0, 0}, 0, "0.3", "30", 0, 1, R, 0.2f / 0.7f, 0},
        {{0.3f, -0.3f, 0, 0}, 0, "0.3", "30", 0, 1, 0, 0, 0},  // at the threshold and dead zone: nothing
        {{-1, 1, 0, 0}, 0, "0.3", "30", 0, 1, L | D, -1, 1},
        {{0.7f, 0, 0, 0}, 0, "0.8", "0", 0, 1, 0, 0.7f, 0},  // direction without a code
        {{0.01f, 0, 0, 0}, 0, "-1", "0", 0, 1, R, 0.01f, 0},  // a negative threshold is none
        {{0, 0, 0, 0}, HAT_UP | HAT_LEFT, "0.3", "30", 0, 1, U | L, -1, -1},
        {{0.2f, 0.1f, 0, 0}, HAT_DOWN, "0.3", "30", 0, 1, D, 0, 1},  // the hat wins over the axes
        {{0.9f, 0.9f, -0.6f, 0.65f}, 0, "0.3", "50", 2, 3, L | D, -0.2f, 0.3f},
        {{0.9f, 0.9f, 0, 0}, 0, "0.3", "30", 99, -1, 0, 0, 0},  // axes the joystick does not have
    };
    devices.on_joystick_added(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "axes " << c.axes[0] << "," << c.axes[1] << "," << c.axes[2] << ","
                                        << c.axes[3] << " hat " << c.hat << " threshold " << c.threshold);
        set_cvar("joy_threshold", c.threshold);
        set_cvar("input::gamepad_deadzone", c.deadzone);
        set_cvar("joy_x_axis", std::to_string(c.x_axis));
        set_cvar("joy_y_axis", std::to_string(c.y_axis));
        // All four axes and hat 0 are set, then sync runs before the codes are read.
        for (int a = 0; a < 4; ++a) devices.on_joystick_axis(1, a, c.axes[a]);
        devices.on_joystick_hat(1, 0, c.hat);
        devices.sync();
        EXPECT_EQ(key_held(JOY_PAD_UP), (c.codes & U) != 0);
        EXPECT_EQ(key_held(JOY_PAD_DOWN), (c.codes & D) != 0);
        EXPECT_EQ(key_held(JOY_PAD_LEFT), (c.codes & L) != 0);
        EXPECT_EQ(key_held(JOY_PAD_RIGHT), (c.codes & R) != 0);
        // x and y start at 9, so a query that left them unset would fail.
        float x = 9, y = 9;
        devices.joystick_direction(x, y);
        EXPECT_NEAR(x, c.x, 1e-5);
        EXPECT_NEAR(y, c.y, 1e-5);
        // Axes and hat go back to rest after each case, so the next case starts with nothing held.
        for (int a = 0; a < 4; ++a) devices.on_joystick_axis(1, a, 0);
        devices.on_joystick_hat(1, 0, 0);
    }
}

// Losing the window's focus releases held buttons and codes once; presses while inactive are
// ignored; what is still held when the focus returns goes down again.
TEST_F(GameDevicesTest, FocusLossReleasesAndFocusGainRestores) {
    devices.on_joystick_added(1);
    // Pad id 2 is the first pad added, so its button reports on pad 0.
    devices.on_pad_added(2);
    devices.on_joystick_button(1, 0, true);
    devices.on_pad_button(2, XBUTTON_A, true);
    EXPECT_EQ(calls(), (Lines{"down 185", "xb 0 true 0"}));

    g_input->active = 0;
    devices.sync();
    // The second sync must record nothing: releases happen once, on the change to inactive.
    devices.sync();
    EXPECT_EQ(calls(), (Lines{"up 185", "xb 0 false 0"}));
    // While inactive, the new pad button and axis give no callbacks, the direction reads 0 instead
    // of the axis value, and the button's bits stay clear.
    devices.on_pad_button(2, XBUTTON_B, true);
    devices.on_joystick_axis(1, 0, 1.0f);
    float x = 9, y = 9;
    devices.joystick_direction(x, y);
    EXPECT_EQ(x, 0.0f);
    EXPECT_FALSE(devices.pad_button_bits(0, XBUTTON_B) & KEY_HELD);
    EXPECT_EQ(calls(), Lines{});

    g_input->active = 1;
    g_input->minimized = 1;  // minimized counts as inactive
    devices.sync();
    EXPECT_EQ(calls(), Lines{});
    g_input->minimized = 0;
    devices.sync();
    // When focus returns, four downs arrive: the two buttons held before, plus the pad button and
    // the axis moved while inactive.
    EXPECT_EQ(calls(), (Lines{"down 185", "down 208", "xb 0 true 0", "xb 1 true 0"}));
}

// Whatever the devices, the CVars and the focus do, every code's callbacks alternate down/up,
// the state bits agree with them, nothing is held without a live device, and removing every
// device leaves nothing held.
TEST_F(GameDevicesTest, TransitionsStayConsistentUnderRandomEvents) {
    // A fixed seed makes the 4000 steps the same on every run, so a failing step number can be
    // replayed.
    std::mt19937 rng(20261213);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    // Keys are "k" plus a key code, or "p" pad "b" button, built the same way from the parsed
    // lines.
    std::map<std::string, bool> held;         // by callbacks: "k185", "p0b3"
    std::map<std::string, uint8_t> frame_bits;  // pressed/released seen this frame
    // Follows the callbacks, failing on a press of a held code or a release of a free one.
    auto consume = [&](int step) {
        for (const std::string& line : calls()) {
            std::string key;
            bool down = false;
            int a = 0, b = 0, pad = 0;
            char flag[8] = {};
            // %7s leaves room for the terminator in flag[8]; a pad line must fill all three
            // fields.
            if (std::sscanf(line.c_str(), "down %d", &a) == 1) key = "k" + std::to_string(a), down = true;
            else if (std::sscanf(line.c_str(), "up %d", &a) == 1) key = "k" + std::to_string(a), down = false;
            else if (std::sscanf(line.c_str(), "xb %d %7s %d", &b, flag, &pad) == 3)
                key = "p" + std::to_string(pad) + "b" + std::to_string(b), down = std::string(flag) == "true";
            else FAIL() << "unexpected call " << line;
            // held[key] defaults to false, so the first callback for any code must be a down.
            ASSERT_NE(held[key], down) << "step " << step << ": " << line << " repeats the previous transition";
            held[key] = down;
            // The input state should show these bits until the next end_frame_input, which clears
            // both.
            frame_bits[key] |= down ? KEY_PRESSED : KEY_RELEASED;
        }
    };
    for (int step = 0; step < 4000; ++step) {
        // Device ids run from 1 to 3. Values also go past the valid ranges: buttons from −2 and
        // −1, two hat indices with values up to 15, and negative and fractional CVar values.
        int device = 1 + pick(3);
        switch (pick(12)) {
            case 0: devices.on_joystick_added(device); break;
            case 1: devices.on_joystick_removed(device); break;
            case 2: devices.on_joystick_button(device, pick(24) - 2, pick(2)); break;
            case 3: devices.on_joystick_axis(device, pick(4), float(pick(21) - 10) / 10); break;
            case 4: devices.on_joystick_hat(device, pick(2), pick(16)); break;
            case 5: devices.on_pad_added(device); break;
            case 6: devices.on_pad_removed(device); break;
            case 7: devices.on_pad_button(device, pick(26) - 1, pick(2)); break;
            // Analog codes 14 to 23 at amounts 0 to 1 in tenths.
            case 8: devices.on_pad_analog(device, 14 + pick(10), float(pick(11)) / 10); break;
            case 9: {
                const char* const names[] = {"joy", "joy_disabled", "joy_x_axis", "input::gamepad_deadzone", "joy_threshold"};
                const char* const values[] = {"0", "1", "2", "-1", "50", "0.5"};
                set_cvar(names[pick(5)], values[pick(6)]);
                devices.sync();
                break;
            }
            case 10:
                // The window is active in three cases out of four.
                g_input->active = uint8_t(pick(4) != 0);
                devices.sync();
                break;
            default:
                end_frame_input();
                frame_bits.clear();
                break;
        }
        consume(step);
        // A failed ASSERT inside consume only returns from the lambda, so the test stops here
        // itself.
        if (HasFatalFailure()) return;
        bool live = g_input->active && !g_input->minimized;
        // Each code from JOY_0 to JOY_PAD_RIGHT must match the callbacks in its held bit and in
        // this frame's pressed and released bits. It may be held only while the window is live.
        for (int code = JOY_0; code <= JOY_PAD_RIGHT; ++code) {
            std::string key = "k" + std::to_string(code);
            ASSERT_EQ(key_held(code), held[key]) << "step " << step << " code " << code;
            ASSERT_EQ(g_input->keys[code] & (KEY_PRESSED | KEY_RELEASED), frame_bits[key]) << "step " << step;
            if (held[key]) {
                ASSERT_TRUE(live) << "step " << step << " code " << code;
            }
        }
        for (int pad = 0; pad < kMaxPads; ++pad)
            for (int button = 0; button < XBUTTON_COUNT; ++button) {
                std::string key = "p" + std::to_string(pad) + "b" + std::to_string(button);
                // The same holds for each pad button, which may also be held only on a connected
                // pad.
                uint8_t bits = devices.pad_button_bits(pad, button);
                ASSERT_EQ((bits & KEY_HELD) != 0, held[key]) << "step " << step << " " << key;
                ASSERT_EQ(bits & (KEY_PRESSED | KEY_RELEASED), frame_bits[key]) << "step " << step << " " << key;
                if (held[key]) {
                    ASSERT_TRUE(live && devices.pad_connected(pad)) << "step " << step << " " << key;
                }
            }
    }
    // Removing every device must release everything held, with a matching up callback for each.
    for (int id : {1, 2, 3}) {
        devices.on_joystick_removed(id);
        devices.on_pad_removed(id);
    }
    // Step −1 marks failures found after the loop.
    consume(-1);
    for (const auto& [key, down] : held) EXPECT_FALSE(down) << key << " still held";
    for (int code = JOY_0; code <= JOY_PAD_RIGHT; ++code) EXPECT_FALSE(key_held(code));
    for (int pad = 0; pad < kMaxPads; ++pad) {
        EXPECT_FALSE(devices.pad_connected(pad));
        for (int button = 0; button < XBUTTON_COUNT; ++button) EXPECT_FALSE(devices.pad_button_bits(pad, button) & KEY_HELD);
    }
}

// The script side: argument errors, the pad argument and `joy_pad`, and the callback's
// arguments (button, pressed, pad).
TEST_F(GameDevicesTest, ScriptQueriesAndCallback) {
    // Pad ids 1 and 2 become pads 0 and 1, so XBUTTON_Y held on id 2 reports as pad 1.
    devices.on_pad_added(1);
    devices.on_pad_added(2);
    devices.on_pad_button(2, XBUTTON_Y, true);
    EXPECT_EQ(calls(), Lines{"xb 3 true 1"});
    // Expected in order: with no pad argument joy_pad (0) is read, so false; a fractional pad such
    // as 1.9 or 1.5 acts as 1; buttons 24 and −1 and pads 4 and −1 give false; pads 0 and 1 are
    // connected. A string or fractional button, a string pad and a null pad raise "Expecting
    // integer.".
    EXPECT_EQ(script(R"(
        local out = [];
        foreach (f in [@() ::System.is_xbutton_down(XBUTTON_Y), @() ::System.is_xbutton_down(XBUTTON_Y, 1),
                       @() ::System.is_xbutton_down(XBUTTON_Y, 1.9), @() ::System.was_xbutton_pressed(XBUTTON_Y, 1),
                       @() ::System.was_xbutton_released(XBUTTON_Y, 1), @() ::System.is_xbutton_down(24, 1),
                       @() ::System.is_xbutton_down(-1, 1), @() ::System.is_xbutton_down(XBUTTON_Y, 4),
                       @() ::System.is_xbutton_down(XBUTTON_Y, -1),
                       @() ::System.is_xinput_controller_connected(0), @() ::System.is_xinput_controller_connected(1.5),
                       @() ::System.is_xinput_controller_connected(2), @() ::System.is_xinput_controller_connected(-1),
                       @() ::System.is_xbutton_down("a"), @() ::System.was_xbutton_pressed(1.0),
                       @() ::System.is_xbutton_down(XBUTTON_Y, "pad"), @() ::System.is_xinput_controller_connected(null)]) {
            try { out.append(f().tostring()); } catch (e) { out.append(e); }
        }
        local s = ""; foreach (o in out) s += o + ";"; return s;
    )"),
              "false;true;true;true;false;false;false;false;false;true;true;false;false;"
              "Expecting integer.;Expecting integer.;Expecting integer.;Expecting integer.;");

    // joy_pad picks the pad read when the argument is left out, while an explicit 0 still reads
    // pad 0.
    set_cvar("joy_pad", "1");
    EXPECT_EQ(script("return ::System.is_xbutton_down(XBUTTON_Y) + \",\" + ::System.is_xbutton_down(XBUTTON_Y, 0);"),
              "true,false");
    // A joy_pad naming no pad gives false, not an error.
    set_cvar("joy_pad", "7");
    EXPECT_EQ(script("return ::System.is_xbutton_down(XBUTTON_Y).tostring();"), "false");

    // Once the frame ends the pressed bit is gone, but the button is still down.
    end_frame_input();
    EXPECT_EQ(script("return ::System.was_xbutton_pressed(XBUTTON_Y, 1) + \",\" + ::System.is_xbutton_down(XBUTTON_Y, 1);"),
              "false,true");
}

}  // namespace
}  // namespace me
