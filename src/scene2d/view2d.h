// A 2D view: a canvas (the virtual resolution) with a camera position and zoom, shown in a
// viewport rectangle of the screen. Scenes, clips and widget layers draw in a 2D pass through
// one; scripts convert pointer positions with it. Also the 2D pass itself.
#pragma once

#include "core/object.h"

namespace me {

class QuadBatch;
class RenderDevice;

class View2d : public EngineObject {
    ME_DECLARE_CLASS()
public:
    void set_viewport_size(float w, float h) { viewport_size[0] = w, viewport_size[1] = h; }
    void set_viewport_position(float x, float y) { viewport_position[0] = x, viewport_position[1] = y; }
    void set_canvas_size(float w, float h) { canvas_size[0] = w, canvas_size[1] = h; }
    void set_camera_position(float x, float y) {
        camera_position[0] = x, camera_position[1] = y;
        camera_set = true;
    }
    void set_camera_zoom(float x, float y) { camera_zoom[0] = x, camera_zoom[1] = y; }
    // Letter- or pillar-boxes the viewport into the screen, keeping its aspect ratio.
    void fit_viewport_to_screen(float screen_w, float screen_h);
    void center_viewport_on_screen(float screen_w, float screen_h);

    // The canvas point at the viewport's centre.
    void camera(float& cx, float& cy) const;
    void canvas_to_screen(float x, float y, float& sx, float& sy) const;
    void screen_to_canvas(float sx, float sy, float& x, float& y) const;
    // Column-major orthographic projection and camera matrices.
    void projection_matrix(float out[16]) const;
    void camera_matrix(float out[16]) const;
    // Makes this view the device's projection, camera and viewport; the canvas size becomes
    // the size repeating sprites tile.
    void apply(RenderDevice& device) const;

    float viewport_position[2] = {0, 0};
    float viewport_size[2] = {0, 0};
    float canvas_size[2] = {0, 0};
    bool camera_set = false;
    float camera_position[2] = {0, 0};
    float camera_zoom[2] = {1, 1};
    float near_plane = -1, far_plane = 1;
};

// A 2D drawing pass, the one way 2D drawing opens and closes: while it lives, the device has
// begun a pass (the screen cleared when it is the frame's first and the clear flag is set, the
// quad batch emptied and back on its own render state) and shows `view`, or the screen in
// pixels without one; its end draws what the batch still holds and lets go of its texture.
class Pass2d {
public:
    Pass2d(RenderDevice& device, const View2d* view);
    ~Pass2d();
    Pass2d(const Pass2d&) = delete;
    Pass2d& operator=(const Pass2d&) = delete;

    QuadBatch& batch() const { return batch_; }

private:
    QuadBatch& batch_;
};

}  // namespace me
