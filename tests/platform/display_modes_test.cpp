// Video settings, fullscreen mode choice and window fitting.
#include <gtest/gtest.h>

#include <random>

#include "platform/display_modes.h"

namespace me {

namespace {

TEST(VideoSettings, ReadFromTheCVars) {
    struct Case {
        const char* video_mode;
        int window_mode;
        const char* fullscreen;
        const char* windowed;
        VideoRequest expected;
    } cases[] = {
        {"1280 720 1", 0, "800 600", "640 480", {1280, 720, 1}},   // three parts override the rest
        {"1280 720", 1, "800 600", "640 480", {800, 600, 1}},      // two parts are ignored
        {"", 0, "", "640 480", {640, 480, 0}},
        {"", 0, "", "640x480", {640, 480, 0}},                     // the older form
        {"", 0, "", "", {0, 0, 0}},
        {"", 0, "", "640 480 1", {0, 0, 0}},
        {"", 7, "", "640 480", {640, 480, 0}},                     // unknown modes are windowed
        {"", 2, "800 600", "640 480", {0, 0, 2}},                  // the desktop window has no size
        {"", 1, "1920 1080", "640 480", {1920, 1080, 1}},
        {"800 600 5", 1, "", "", {800, 600, 0}},
        {"a b c", 1, "", "", {0, 0, 0}},
        {"1024  768", 0, "", "320 200", {1024, 0, 0}},             // a double space makes an empty part
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_video_settings(c.video_mode, c.window_mode, c.fullscreen, c.windowed), c.expected)
            << "'" << c.video_mode << "' " << c.window_mode << " '" << c.fullscreen << "' '" << c.windowed << "'";
    int w, h;
    EXPECT_FALSE(parse_resolution("x480", w, h));
    EXPECT_FALSE(parse_resolution("640x", w, h));
    EXPECT_FALSE(parse_resolution("640x480y", w, h));
}

TEST(DisplayModes, ChoiceFromTheOfferedModes) {
    std::vector<DisplayMode> modes = {{1280, 720}, {1920, 1080}, {1280, 1024}, {1600, 900}, {1280, 720}};
    sort_display_modes(modes);
    EXPECT_EQ(modes, (std::vector<DisplayMode>{{1920, 1080}, {1600, 900}, {1280, 1024}, {1280, 720}}));
    struct Case {
        int w, h;
        DisplayMode expected;
    } cases[] = {
        {1366, 768, {1600, 900}},    // smallest that holds the request
        {2560, 1440, {1920, 1080}},  // nothing wide enough: the largest
        {1280, 1000, {1280, 1024}},
        {1280, 720, {1280, 720}},
        {1700, 1200, {1920, 1080}},  // wide enough but not tall enough: the largest wide one
        {0, 0, {1280, 720}},
    };
    for (const Case& c : cases) {
        DisplayMode m;
        ASSERT_TRUE(choose_display_mode(modes, c.w, c.h, m));
        EXPECT_EQ(m, c.expected) << c.w << "x" << c.h;
    }
    DisplayMode m;
    EXPECT_FALSE(choose_display_mode({}, 640, 480, m));
}

TEST(WindowFit, ShrinksKeepingProportionsAndCentres) {
    ScreenRect work{0, 30, 1920, 1050};
    EXPECT_EQ(fit_window(800, 600, true, work), (ScreenRect{560, 255, 800, 600}));
    EXPECT_EQ(fit_window(3840, 1050, true, work), (ScreenRect{0, 292, 1920, 525}));
    EXPECT_EQ(fit_window(0, 600, false, work), work) << "no valid size: the whole work area";
    // Any size: the result lies inside the work area, keeps its proportions within rounding, and
    // is centred.
    std::mt19937 rng(3);
    for (int i = 0; i < 2000; ++i) {
        ScreenRect area{int(rng() % 100), int(rng() % 100), 1 + int(rng() % 3000), 1 + int(rng() % 3000)};
        int w = 1 + int(rng() % 6000), h = 1 + int(rng() % 6000);
        ScreenRect r = fit_window(w, h, true, area);
        ASSERT_GE(r.width, 1);
        ASSERT_GE(r.height, 1);
        ASSERT_LE(r.width, area.width);
        ASSERT_LE(r.height, area.height);
        EXPECT_EQ(r.x, area.x + (area.width - r.width) / 2);
        EXPECT_EQ(r.y, area.y + (area.height - r.height) / 2);
        if (w <= area.width && h <= area.height) {
            EXPECT_EQ(r.width, w);
            EXPECT_EQ(r.height, h);
        } else if (r.width > 1 && r.height > 1) {
            EXPECT_NEAR(double(r.width) / r.height, double(w) / h, double(w) / h * (1.0 / r.height + 1.0 / r.width) * 1.01);
        }
    }
}

}  // namespace

}  // namespace me
