/*
 * Turns the video settings text into a size and window mode, sorts and picks fullscreen display
 * modes, and fits a window into a work area, all as functions of the values passed in.
 * read_video_settings parses sizes through parse_resolution. choose_display_mode expects the
 * largest-first, duplicate-free list that sort_display_modes produces.
 */
#include "platform/display_modes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace me {

namespace {

// Splits at single spaces, as the settings are written; empty parts count.
std::vector<std::string> split_spaces(const char* text) {
    std::vector<std::string> parts;
    std::string current;
    for (const char* p = text; *p; ++p) {
        if (*p == ' ') {
            parts.push_back(current);
            current.clear();
        } else {
            current += *p;
        }
    }
    // The last part is pushed even when empty, so "800 " gives two parts, the second one empty.
    parts.push_back(current);
    return parts;
}

// Text that is not a number gives 0, and values are clamped to ±1,000,000 so the result fits an
// int.
int decimal(const std::string& s) {
    long v = std::strtol(s.c_str(), nullptr, 10);
    if (v > 1000000) v = 1000000;
    if (v < -1000000) v = -1000000;
    return int(v);
}

}  // namespace

bool parse_resolution(const char* text, int& width, int& height) {
    width = height = 0;
    if (!text || !*text) return false;
    std::vector<std::string> parts = split_spaces(text);
    // Exactly two parts: "1920 1080" gives 1920 × 1080. Parts that are not numbers become 0, yet
    // the call still returns true.
    if (parts.size() == 2) {
        width = decimal(parts[0]);
        height = decimal(parts[1]);
        return true;
    }
    // The older form "WxH".
    const char* x = std::strchr(text, 'x');
    // For "800x600", strtol stops at the 'x' and the height runs to the end. "x600" and "800x600p"
    // are rejected.
    if (parts.size() == 1 && x && x != text && x[1]) {
        char* end = nullptr;
        long w = std::strtol(text, &end, 10);
        if (end != x) return false;
        long h = std::strtol(x + 1, &end, 10);
        if (*end) return false;
        // Passing the values through decimal applies the same clamp as the two-part form.
        width = decimal(std::to_string(w));
        height = decimal(std::to_string(h));
        return true;
    }
    return false;
}

VideoRequest read_video_settings(const char* video_mode, int window_mode, const char* fullscreen_resolution,
                                 const char* windowed_resolution) {
    VideoRequest r;
    // Unknown mode numbers fall back to windowed.
    auto clamp_mode = [](int m) { return m == kFullscreen || m == kDesktopWindow ? m : kWindowed; };
    if (video_mode && *video_mode) {
        std::vector<std::string> parts = split_spaces(video_mode);
        // "1024 768 1" requests 1024 × 768 fullscreen and ignores the other settings.
        if (parts.size() == 3) {
            r.width = decimal(parts[0]);
            r.height = decimal(parts[1]);
            r.mode = clamp_mode(decimal(parts[2]));
            return r;
        }
    }
    r.mode = clamp_mode(window_mode);
    // Desktop-window mode reads neither resolution and keeps 0 × 0.
    if (r.mode == kWindowed) parse_resolution(windowed_resolution, r.width, r.height);
    if (r.mode == kFullscreen) parse_resolution(fullscreen_resolution, r.width, r.height);
    return r;
}

void sort_display_modes(std::vector<DisplayMode>& modes) {
    std::sort(modes.begin(), modes.end(), [](const DisplayMode& a, const DisplayMode& b) {
        return a.width != b.width ? a.width > b.width : a.height > b.height;
    });
    // std::unique drops only neighbouring equals, which the sort has placed next to each other.
    // For example, 800×600, 1920×1080, 800×600 becomes 1920×1080, 800×600.
    modes.erase(std::unique(modes.begin(), modes.end()), modes.end());
}

bool choose_display_mode(const std::vector<DisplayMode>& modes, int width, int height, DisplayMode& out) {
    if (modes.empty()) return false;
    // Walking backwards visits the smallest modes first. With 1920×1200, 1920×1080 and 800×600, a
    // request for 1000×700 picks 1920×1080. A request for 1920×1300 falls to the width pass and
    // picks 1920×1200, and 2560×1440 gets the front entry.
    for (auto it = modes.rbegin(); it != modes.rend(); ++it)
        if (it->width >= width && it->height >= height) {
            out = *it;
            return true;
        }
    for (const DisplayMode& m : modes)
        if (m.width >= width) {
            out = m;
            return true;
        }
    out = modes.front();
    return true;
}

ScreenRect fit_window(int width, int height, bool valid_size, const ScreenRect& work) {
    if (!valid_size) return work;
    int w = std::max(width, 1), h = std::max(height, 1);
    double sx = w > work.width ? double(work.width) / w : 1.0;
    double sy = h > work.height ? double(work.height) / h : 1.0;
    double s = std::min(sx, sy);
    // A 1600×1200 window in a 1280×1024 area at 0,0 scales by 0.8 to 1280×960 at 0,32. The clamps
    // keep each side between 1 and the area's size.
    int fw = std::clamp(int(double(w) * s), 1, std::max(work.width, 1));
    int fh = std::clamp(int(double(h) * s), 1, std::max(work.height, 1));
    return ScreenRect{work.x + (work.width - fw) / 2, work.y + (work.height - fh) / 2, fw, fh};
}

}  // namespace me
