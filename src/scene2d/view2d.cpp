/*
 * Converts points between canvas and screen and builds the matrices a 2D pass gives the device.
 * Until set_camera_position is called, the camera sits at the canvas centre. Zoom divides the
 * visible canvas extent, so zoom 2 shows half the canvas on that axis. Pass2d begins a device pass
 * and applies the view when constructed, and ends the quad batch when destroyed.
 */
#include "scene2d/view2d.h"

#include <algorithm>

#include "render/quad_batch.h"
#include "render/render_device.h"
#include "render/texture.h"

namespace me {

ClassInfo View2d::class_info("View2d", "View2d", &EngineObject::class_info);

void View2d::fit_viewport_to_screen(float sw, float sh) {
    const float vw = viewport_size[0], vh = viewport_size[1];
    // Example: a 320x240 viewport on a 1280x800 screen gives k = min(4, 3.33) = 3.33, so the
    // viewport becomes 1066.7x800 with 106.7 pixels on each side.
    const float k = std::min(sw / vw, sh / vh);
    viewport_size[0] = vw * k, viewport_size[1] = vh * k;
    viewport_position[0] = (sw - vw * k) / 2, viewport_position[1] = (sh - vh * k) / 2;
}

void View2d::center_viewport_on_screen(float sw, float sh) {
    viewport_position[0] = (sw - viewport_size[0]) / 2;
    viewport_position[1] = (sh - viewport_size[1]) / 2;
}

void View2d::camera(float& cx, float& cy) const {
    if (camera_set)
        cx = camera_position[0], cy = camera_position[1];
    else
        cx = canvas_size[0] / 2, cy = canvas_size[1] / 2;
}

void View2d::canvas_to_screen(float x, float y, float& sx, float& sy) const {
    float cx, cy;
    camera(cx, cy);
    // A point at the camera lands at the viewport centre, and each canvas unit away from it moves
    // zoom divided by canvas size of the viewport size.
    sx = viewport_position[0] + viewport_size[0] * (0.5f + (x - cx) * camera_zoom[0] / canvas_size[0]);
    sy = viewport_position[1] + viewport_size[1] * (0.5f + (y - cy) * camera_zoom[1] / canvas_size[1]);
}

void View2d::screen_to_canvas(float sx, float sy, float& x, float& y) const {
    float cx, cy;
    camera(cx, cy);
    // This inverts canvas_to_screen: the screen offset is mapped to −1..1 across the viewport,
    // then scaled by half the visible canvas extent.
    x = cx + (2 * (sx - viewport_position[0]) / viewport_size[0] - 1) * canvas_size[0] / (2 * camera_zoom[0]);
    y = cy + (2 * (sy - viewport_position[1]) / viewport_size[1] - 1) * canvas_size[1] / (2 * camera_zoom[1]);
}

void View2d::projection_matrix(float m[16]) const {
    const float r = canvas_size[0] / (2 * camera_zoom[0]), l = -r;
    const float t = canvas_size[1] / (2 * camera_zoom[1]), b = -t;
    const float n = near_plane, f = far_plane;
    std::fill(m, m + 16, 0.0f);
    m[0] = 2 / (r - l);
    m[5] = 2 / (t - b);
    m[10] = -2 / (f - n);
    m[12] = -(r + l) / (r - l);
    m[13] = -(t + b) / (t - b);
    m[14] = -(f + n) / (f - n);
    m[15] = 1;
}

void View2d::camera_matrix(float m[16]) const {
    float cx, cy;
    camera(cx, cy);
    std::fill(m, m + 16, 0.0f);
    m[0] = m[5] = m[10] = m[15] = 1;
    m[12] = -cx, m[13] = -cy;
}

void View2d::apply(RenderDevice& device) const {
    float projection[16], camera[16];
    projection_matrix(projection);
    camera_matrix(camera);
    const float rect[4] = {viewport_position[0], viewport_position[1], viewport_size[0], viewport_size[1]};
    device.set_view(projection, camera, rect);
    device.view_size[0] = canvas_size[0];
    device.view_size[1] = canvas_size[1];
}

Pass2d::Pass2d(RenderDevice& device, const View2d* view) : batch_(device.quad_batch()) {
    device.begin_pass();
    if (view) view->apply(device);
}

Pass2d::~Pass2d() { batch_.end(); }

}  // namespace me
