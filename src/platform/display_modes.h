// The platform-independent half of the window: reading the video settings, choosing a
// fullscreen display mode from the modes a display offers, and fitting a window into the work
// area. Plain functions over plain values.
#pragma once

#include <vector>

namespace me {

enum : int { kWindowed = 0, kFullscreen = 1, kDesktopWindow = 2 };

struct DisplayMode {
    int width = 0;
    int height = 0;
    bool operator==(const DisplayMode& o) const { return width == o.width && height == o.height; }
};

struct VideoRequest {
    int width = 0;
    int height = 0;
    int mode = kWindowed;
    bool operator==(const VideoRequest& o) const { return width == o.width && height == o.height && mode == o.mode; }
};

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenRect& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

// "w h" (exactly two parts split at spaces) or "WxH". False, with 0 × 0, otherwise.
bool parse_resolution(const char* text, int& width, int& height);

// `video_mode` of three parts "w h mode" overrides the rest; otherwise `window_mode` picks the
// mode and the size comes from the windowed (mode 0) or fullscreen (mode 1) resolution; mode 2
// has no size. Modes other than 1 and 2 are 0.
VideoRequest read_video_settings(const char* video_mode, int window_mode, const char* fullscreen_resolution,
                                 const char* windowed_resolution);

// Distinct sizes, sorted by width and then height, largest first.
void sort_display_modes(std::vector<DisplayMode>& modes);

// For a list sorted largest first: the smallest mode holding w × h; else the largest mode at
// least w wide; else the largest mode. False for an empty list.
bool choose_display_mode(const std::vector<DisplayMode>& modes, int width, int height, DisplayMode& out);

// The outer rectangle of a window of outer size w × h in the work area: shrunk with its
// proportions kept until it fits, and centred. Without a valid size (either side below 1) the
// whole work area.
ScreenRect fit_window(int width, int height, bool valid_size, const ScreenRect& work_area);

}  // namespace me
