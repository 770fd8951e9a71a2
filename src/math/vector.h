// Floating-point 2- and 3-vectors and quaternions for presentation code (cameras, effects).
// Single precision throughout; not meant to be bit-identical across machines, so nothing on
// the deterministic game-state path uses them. Coordinates: +X right, +Y forward, +Z up;
// angles in turns.
#pragma once

#include <cmath>

namespace me {

struct Vec2 {
    float x = 0, y = 0;
};
struct Vec3 {
    float x = 0, y = 0, z = 0;
};
// x, y, z vector part, w scalar part.
struct Quat {
    float x = 0, y = 0, z = 0, w = 1;
};
// Red, green, blue and alpha, 0..1.
struct Color {
    float r = 1, g = 1, b = 1, a = 1;
};

constexpr float kTwoPi = 6.28318530717958647692f;
// Lengths up to this are treated as zero by the safe normalizations.
constexpr float kSafeNormalizeEpsilon = 1.0f / 65536.0f;

inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

inline float length(Vec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }
inline float length(Vec3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

inline Vec2 safe_normalize(Vec2 v) {
    float len = length(v);
    if (!(len > kSafeNormalizeEpsilon)) return {};
    return {v.x / len, v.y / len};
}
inline Vec3 safe_normalize(Vec3 v) {
    float len = length(v);
    if (!(len > kSafeNormalizeEpsilon)) return {};
    return {v.x / len, v.y / len, v.z / len};
}

// v rotated by q = (u, w): v(w² − u·u) + u·2(u·v) + (u × v)·2w. q is used as given.
inline Vec3 rotate(const Quat& q, Vec3 v) {
    Vec3 u{q.x, q.y, q.z};
    return v * (q.w * q.w - dot(u, u)) + u * (2.0f * dot(u, v)) + cross(u, v) * (2.0f * q.w);
}

inline Vec3 forward_vector(const Quat& q) { return rotate(q, {0, 1, 0}); }
inline Vec3 right_vector(const Quat& q) { return rotate(q, {1, 0, 0}); }
inline Vec3 up_vector(const Quat& q) { return rotate(q, {0, 0, 1}); }

// Hamilton product p ⊗ q.
inline Quat operator*(const Quat& p, const Quat& q) {
    return {p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y, p.w * q.y + p.y * q.w + p.z * q.x - p.x * q.z,
            p.w * q.z + p.z * q.w + p.x * q.y - p.y * q.x, p.w * q.w - (p.x * q.x + p.y * q.y + p.z * q.z)};
}

// yaw turns about the up axis, pitch about the right axis, roll about the forward axis:
// Qz(yaw) ⊗ (Qx(pitch) ⊗ Qy(roll)).
inline Quat quaternion_from_euler_angles(float yaw, float pitch, float roll) {
    float a = yaw * 0.5f * kTwoPi, b = pitch * 0.5f * kTwoPi, c = roll * 0.5f * kTwoPi;
    Quat qz{0, 0, std::sin(a), std::cos(a)};
    Quat qx{std::sin(b), 0, 0, std::cos(b)};
    Quat qy{0, std::sin(c), 0, std::cos(c)};
    return qz * (qx * qy);
}

// The rotation (without roll) whose forward vector is f. f should have unit length; its z is
// clamped to [−1, 1] so that rounding just past unit length still gives a straight up or down
// pitch instead of NaN.
inline Quat quaternion_from_forward_vector(Vec3 f) {
    float yaw = std::atan2(-f.x, f.y) / kTwoPi;
    float z = f.z > 1.0f ? 1.0f : (f.z < -1.0f ? -1.0f : f.z);
    float pitch = std::asin(z) / kTwoPi;
    return quaternion_from_euler_angles(yaw, pitch, 0);
}

}  // namespace me
