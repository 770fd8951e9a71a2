#include "render/render_device.h"

namespace me {

RenderDevice* g_render = nullptr;

RenderDevice::RenderDevice() {
    for (auto& c : text_colors) c[0] = c[1] = c[2] = c[3] = 1.0f;
}

void RenderDevice::begin_frame() {
    passes_ = 0;
    triangles_last_frame_ = triangles_this_frame_;
    triangles_this_frame_ = 0;
}

void RenderDevice::begin_pass() {
    set_screen_target();
    if (clear_screen && passes_ == 0) clear(clear_color);
    ++passes_;
}

void RenderDevice::end_frame() {
    if (passes_ != 0) return;
    set_screen_target();
    if (clear_screen) clear(clear_color);
    ++passes_;
}

}  // namespace me
