// A 3D viewpoint for scripts: a viewport on the screen, a position and orientation in the
// world and a perspective projection from two field-of-view angles (in turns) and the near
// and far planes. The camera's own space has +X right, +Y forward (the viewing direction) and
// +Z up. Derived matrices are rebuilt on demand behind valid flags.
#pragma once

#include "core/object.h"
#include "math/vector.h"

namespace me {

class Camera : public EngineObject {
    ME_DECLARE_CLASS()
public:
    void set_viewport_position(float x, float y);
    void set_viewport_size(float w, float h);
    // Keeps the viewport's proportions, fills the screen in one direction and centres it in the
    // other. A zero viewport (or screen) leaves the camera unchanged.
    void fit_viewport_to_screen(float screen_w, float screen_h);
    void set_canvas_size(float w, float h) { canvas_size[0] = w, canvas_size[1] = h; }
    // An angle not greater than zero is derived from the other and the viewport's proportions
    // (unchanged when the viewport is zero).
    void set_fov_angles(float x, float y);
    void set_near_plane(float n);
    void set_far_plane(float f);

    // The point in camera space `depth` units ahead under the screen pixel (sx, sy). A zero
    // viewport gives the point straight ahead.
    Vec3 screen_to_eye(float sx, float sy, float depth);

    // Column-major camera space to clip space (projection · axis change).
    const float* projection();
    const float* screen_to_ndc();
    // Column-major world to camera space: the inverse of the rigid transform (position,
    // orientation normalized), in the camera's own axes.
    void view_matrix(float out[16]) const;
    // World to clip space: projection · view.
    void view_projection(float out[16]);

    float viewport_position[2] = {0, 0};
    float viewport_size[2] = {0, 0};
    Vec3 position;
    Quat orientation;
    int projection_kind = 0;
    float canvas_size[2] = {0, 0};
    float fov_angles[2] = {1.0f / 6.0f, 1.0f / 6.0f};
    float near_plane = 0.1f;
    float far_plane = 1000.0f;
    float half_extent[2] = {0, 0};

private:
    void build_projection();
    void build_screen();
    float projection_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float screen_to_ndc_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    bool projection_valid_ = false;
    bool screen_valid_ = false;
};

// Column-major 4 × 4 product out = a · b (out may not alias).
void multiply_matrices(const float a[16], const float b[16], float out[16]);
// Column-major matrix of the rigid transform (rotation q, normalized, then translation t).
void rigid_matrix(const Quat& q, Vec3 t, float out[16]);

}  // namespace me
