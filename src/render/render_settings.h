// Per-run settings of the render backend that scripts change through System.
#pragma once

namespace me {

struct RenderSettings {
    bool clear_screen = true;
    float clear_color[4] = {0, 0, 0, 1};
    int triangles_last_frame = 0;
    int triangles_this_frame = 0;
};
extern RenderSettings g_render_settings;

// The palette that text colour codes select; all white at start.
constexpr int kTextColorCount = 10;
extern float g_text_colors[kTextColorCount][4];

}  // namespace me
