/*
 * Builds the camera's matrices. Setters store the viewport, angles and planes and clear a valid
 * flag; projection() and screen_to_ndc() rebuild their cached matrix only while that flag is
 * false. screen_to_eye combines both to turn a pixel and a depth into a camera-space point.
 * view_projection multiplies the cached projection by a view matrix built fresh from position and
 * orientation on each call. All matrices are column-major float[16].
 */
#include "render/camera.h"

#include <algorithm>
#include <cmath>

namespace me {

ClassInfo Camera::class_info("Camera", "Camera", &EngineObject::class_info);

namespace {
constexpr double kPi = 3.14159265358979323846;
}

void multiply_matrices(const float a[16], const float b[16], float out[16]) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            float s = 0;
            // Element (row r, column c) lives at c * 4 + r, so this sums row r of a times column c
            // of b.
            for (int k = 0; k < 4; ++k) s += a[k * 4 + r] * b[c * 4 + k];
            out[c * 4 + r] = s;
        }
}

void rigid_matrix(const Quat& q_in, Vec3 t, float out[16]) {
    float len = std::sqrt(q_in.x * q_in.x + q_in.y * q_in.y + q_in.z * q_in.z + q_in.w * q_in.w);
    // A zero quaternion cannot be normalized and falls back to Quat{}.
    Quat q = len > 0 ? Quat{q_in.x / len, q_in.y / len, q_in.z / len, q_in.w / len} : Quat{};
    Vec3 x = rotate(q, {1, 0, 0}), y = rotate(q, {0, 1, 0}), z = rotate(q, {0, 0, 1});
    // Columns 0 to 2 hold the rotated axes and column 3 the translation.
    const float m[16] = {x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, t.x, t.y, t.z, 1};
    std::copy(m, m + 16, out);
}

void Camera::set_viewport_position(float x, float y) {
    viewport_position[0] = x, viewport_position[1] = y;
    screen_valid_ = false;
}

void Camera::set_viewport_size(float w, float h) {
    viewport_size[0] = w, viewport_size[1] = h;
    screen_valid_ = false;
}

void Camera::fit_viewport_to_screen(float sw, float sh) {
    float w = viewport_size[0], h = viewport_size[1];
    if (!(w > 0) || !(h > 0) || !(sw > 0) || !(sh > 0)) return;
    float s = std::min(sw / w, sh / h);
    viewport_size[0] = w * s, viewport_size[1] = h * s;
    viewport_position[0] = (sw - w * s) * 0.5f, viewport_position[1] = (sh - h * s) * 0.5f;
    screen_valid_ = false;
}

void Camera::set_fov_angles(float x, float y) {
    float w = viewport_size[0], h = viewport_size[1];
    bool proportions = w > 0 && h > 0;
    // Angles are full angles in turns, so tan(x * kPi) is the tangent of the half angle. Example:
    // x = 1/4 in an 800 by 600 viewport gives tan = 1, times 0.75, so y = 2 atan(0.75) / 2π ≈
    // 0.205 turns.
    if (y <= 0 && proportions) y = float(2.0 * std::atan(std::tan(x * kPi) * h / w) / (2.0 * kPi));
    if (x <= 0 && proportions) x = float(2.0 * std::atan(std::tan(y * kPi) * w / h) / (2.0 * kPi));
    fov_angles[0] = x, fov_angles[1] = y;
    projection_valid_ = false;
}

void Camera::set_near_plane(float n) {
    near_plane = n;
    projection_valid_ = false;
}

void Camera::set_far_plane(float f) {
    far_plane = f;
    projection_valid_ = false;
}

void Camera::build_projection() {
    float tx = float(std::tan(fov_angles[0] * kPi)), ty = float(std::tan(fov_angles[1] * kPi));
    float n = near_plane, f = far_plane;
    float p[16] = {};
    p[0] = 1 / tx;
    p[5] = 1 / ty;
    // With p[11] = -1 setting w = -z, eye depth z = -n lands at -1 in NDC and z = -f at +1.
    p[10] = -(n + f) / (f - n);
    p[11] = -1;
    p[14] = -2 * n * f / (f - n);
    // Camera space (x right, y forward, z up) to GL eye space (x right, y up, looking down −z).
    const float c[16] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    multiply_matrices(p, c, projection_);
    // Kept for screen_to_eye. With the default 1/6 turn, tx is tan(π/6) ≈ 0.577, so p[0] ≈ 1.732.
    half_extent[0] = tx, half_extent[1] = ty;
    projection_valid_ = true;
}

void Camera::build_screen() {
    float vx = viewport_position[0], vy = viewport_position[1], w = viewport_size[0], h = viewport_size[1];
    float a = 2 / w, b = -2 / h;
    float m[16] = {};
    // Maps the viewport's left edge to -1 and its right edge to +1, its top to +1 and its bottom
    // to -1. Example: vx 0 and w 800 give a = 0.0025 and m[12] = -1, so pixel 400 maps to 0.
    m[0] = a, m[5] = b, m[10] = 1, m[12] = -vx * a - 1, m[13] = 1 - vy * b, m[15] = 1;
    std::copy(m, m + 16, screen_to_ndc_);
    screen_valid_ = true;
}

const float* Camera::projection() {
    if (!projection_valid_) build_projection();
    return projection_;
}

const float* Camera::screen_to_ndc() {
    if (!screen_valid_) build_screen();
    return screen_to_ndc_;
}

Vec3 Camera::screen_to_eye(float sx, float sy, float depth) {
    float ndc_x = 0, ndc_y = 0;
    if (viewport_size[0] != 0 && viewport_size[1] != 0) {
        const float* m = screen_to_ndc();
        ndc_x = m[0] * sx + m[4] * sy + m[12];
        ndc_y = m[1] * sx + m[5] * sy + m[13];
    }
    // Called for its side effect: it refreshes half_extent when the projection is stale. Example:
    // ndc_x 1, depth 10 and tx 0.577 give x ≈ 5.77.
    projection();
    return {depth * half_extent[0] * ndc_x, depth, depth * half_extent[1] * ndc_y};
}

void Camera::view_matrix(float out[16]) const {
    // Inverse of the rigid transform: rotation transposed, translation −Rᵀ·t.
    float m[16];
    rigid_matrix(orientation, {}, m);
    float r[16] = {m[0], m[4], m[8], 0, m[1], m[5], m[9], 0, m[2], m[6], m[10], 0, 0, 0, 0, 1};
    r[12] = -(r[0] * position.x + r[4] * position.y + r[8] * position.z);
    r[13] = -(r[1] * position.x + r[5] * position.y + r[9] * position.z);
    r[14] = -(r[2] * position.x + r[6] * position.y + r[10] * position.z);
    std::copy(r, r + 16, out);
}

void Camera::view_projection(float out[16]) {
    float view[16];
    view_matrix(view);
    multiply_matrices(projection(), view, out);
}

}  // namespace me
