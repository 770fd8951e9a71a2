// Cameras: projection of known points, screen-to-eye round trips, viewport fitting and the
// derived field-of-view angle, against values computed here in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "render/camera.h"
#include "support/test_vm.h"

namespace me {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Clip coordinates of a camera-space point through the camera's projection.
void project(Camera& c, Vec3 e, double clip[4]) {
    const float* m = c.projection();
    const double p[4] = {e.x, e.y, e.z, 1};
    for (int r = 0; r < 4; ++r) {
        clip[r] = 0;
        for (int k = 0; k < 4; ++k) clip[r] += double(m[k * 4 + r]) * p[k];
    }
}

TEST(Camera, KnownPointsProjectAndMapBackFromTheScreen) {
    Camera c;
    c.set_viewport_position(0, 0);
    c.set_viewport_size(800, 600);
    // Default 60° angles: the viewport's centre is straight ahead, its top-right corner is
    // tan(30°) right and up per unit of depth.
    Vec3 centre = c.screen_to_eye(400, 300, 10);
    EXPECT_NEAR(centre.x, 0, 1e-5);
    EXPECT_NEAR(centre.y, 10, 1e-5);
    EXPECT_NEAR(centre.z, 0, 1e-5);
    Vec3 corner = c.screen_to_eye(800, 0, 1);
    EXPECT_NEAR(corner.x, std::tan(kPi / 6), 1e-5);
    EXPECT_NEAR(corner.y, 1, 1e-6);
    EXPECT_NEAR(corner.z, std::tan(kPi / 6), 1e-5);

    // A point straight ahead at the near plane lands at depth −1, at the far plane at +1.
    for (auto [depth, ndc_z] : {std::pair{0.1f, -1.0}, std::pair{1000.0f, 1.0}}) {
        double clip[4];
        project(c, {0, depth, 0}, clip);
        EXPECT_NEAR(clip[2] / clip[3], ndc_z, 1e-4);
        EXPECT_NEAR(clip[3], depth, 1e-4);  // w is the distance ahead
    }
}

// Over many viewports, angles and points: projecting a camera-space point to a screen pixel
// (computed here independently) and mapping the pixel back at the point's depth returns it.
TEST(Camera, ProjectionAndScreenToEyeRoundTrip) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int round = 0; round < 500; ++round) {
        Camera c;
        double vx = unit(random) * 300, vy = unit(random) * 300, w = 50 + unit(random) * 1000, h = 50 + unit(random) * 1000;
        double fx = 0.02 + unit(random) * 0.4, fy = 0.02 + unit(random) * 0.4;
        c.set_viewport_position(float(vx), float(vy));
        c.set_viewport_size(float(w), float(h));
        c.set_fov_angles(float(fx), float(fy));
        c.set_near_plane(float(0.05 + unit(random)));
        c.set_far_plane(float(50 + unit(random) * 500));
        double y = c.near_plane + unit(random) * 40;
        double tx = std::tan(fx * kPi), ty = std::tan(fy * kPi);
        // Anywhere in the view, edges included.
        double nx = unit(random) * 2 - 1, ny = unit(random) * 2 - 1;
        if (round < 4) nx = round & 1 ? 1 : -1, ny = round & 2 ? 1 : -1;
        Vec3 e{float(nx * y * tx), float(y), float(ny * y * ty)};
        double clip[4];
        project(c, e, clip);
        EXPECT_NEAR(clip[0] / clip[3], nx, 1e-4) << round;
        EXPECT_NEAR(clip[1] / clip[3], ny, 1e-4) << round;
        double sx = vx + (nx + 1) * w / 2, sy = vy + (1 - ny) * h / 2;
        Vec3 back = c.screen_to_eye(float(sx), float(sy), float(y));
        double tolerance = 1e-4 * (1 + y * (tx + ty));
        EXPECT_NEAR(back.x, e.x, tolerance) << round;
        EXPECT_NEAR(back.y, e.y, 1e-5 * y) << round;
        EXPECT_NEAR(back.z, e.z, tolerance) << round;
    }
}

// The view transform undoes the camera's placement: a world point placed at camera-space e
// relative to the camera projects like e itself.
TEST(Camera, ViewProjectionUndoesPositionAndOrientation) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0, 1);
    for (int round = 0; round < 200; ++round) {
        Camera c;
        c.set_viewport_size(640, 480);
        c.position = {unit(random) * 20 - 10, unit(random) * 20 - 10, unit(random) * 20 - 10};
        c.orientation = quaternion_from_euler_angles(unit(random), unit(random) - 0.5f, unit(random));
        float scale = 0.5f + unit(random) * 2;  // not unit length: the view normalizes it
        c.orientation = {c.orientation.x * scale, c.orientation.y * scale, c.orientation.z * scale, c.orientation.w * scale};
        Vec3 e{unit(random) * 4 - 2, 1 + unit(random) * 20, unit(random) * 4 - 2};
        Quat q{c.orientation.x / scale, c.orientation.y / scale, c.orientation.z / scale, c.orientation.w / scale};
        Vec3 world = c.position + rotate(q, e);
        float vp[16];
        c.view_projection(vp);
        double direct[4];
        project(c, e, direct);
        for (int r = 0; r < 4; ++r) {
            double v = vp[12 + r];
            v += double(vp[r]) * world.x + double(vp[4 + r]) * world.y + double(vp[8 + r]) * world.z;
            EXPECT_NEAR(v, direct[r], 1e-3 * (1 + std::fabs(direct[r]))) << round << " row " << r;
        }
    }
}

TEST(Camera, ViewportFittingAndDerivedAngles) {
    Camera c;
    c.set_viewport_size(800, 600);
    c.fit_viewport_to_screen(1920, 1080);
    EXPECT_FLOAT_EQ(c.viewport_size[0], 1440);
    EXPECT_FLOAT_EQ(c.viewport_size[1], 1080);
    EXPECT_FLOAT_EQ(c.viewport_position[0], 240);
    EXPECT_FLOAT_EQ(c.viewport_position[1], 0);

    Camera d;
    d.set_viewport_size(800, 600);
    d.set_fov_angles(0.25f, 0);
    EXPECT_NEAR(d.fov_angles[1], 2 * std::atan(0.75) / (2 * kPi), 1e-6);
    EXPECT_NEAR(d.fov_angles[1], 0.2048, 1e-4);
    d.set_fov_angles(-1, 0.2048f);
    EXPECT_NEAR(d.fov_angles[0], 0.25, 1e-4);

    // A zero viewport leaves the camera as it was instead of dividing by zero.
    Camera z;
    z.fit_viewport_to_screen(1920, 1080);
    z.set_fov_angles(0.25f, 0);
    EXPECT_EQ(z.viewport_size[0], 0);
    EXPECT_FLOAT_EQ(z.fov_angles[0], 0.25f);
    Vec3 ahead = z.screen_to_eye(10, 10, 3);
    EXPECT_FLOAT_EQ(ahead.y, 3);
    EXPECT_FLOAT_EQ(ahead.x, 0);
}

TEST(Camera, ScriptClass) {
    ensure_test_vm();
    bool ok = false;
    ScriptValue r = run_test_script(R"(
        local c = ::Camera();
        local out = [c.get_near_plane(), c.get_far_plane()];
        out.extend(c.get_position());
        out.extend(c.get_orientation());
        c.set_orientation([0, 0, 2, 2]);
        out.extend(c.get_orientation());
        c.set_viewport_position(0, 0);
        c.set_viewport_size([800, 600]);
        out.extend(c.screen_to_eye([800, 0], 1));
        c.set_near_plane(2);
        c.set_position(1, 2, 3);
        out.extend(c.get_position());
        out.append(c.get_near_plane());
        local errors = [];
        foreach (f in [@() c.set_near_plane("x"), @() c.set_near_plane(1, 2), @() c.set_viewport_position([1, 2]),
                       @() ::Camera.get_far_plane.call(::View2d())]) {
            try { f(); errors.append("none"); } catch (e) { errors.append(e); }
        }
        local s = "";
        foreach (v in out) s += format("%.4f ", v.tofloat());
        return s + "| " + errors[0] + " | " + errors[3] + " | " + (errors[1] != "none") + " " + (errors[2] != "none");
    )",
                                    &ok);
    ASSERT_TRUE(ok) << (r.is_string() ? r.string() : "");
    EXPECT_STREQ(r.string(),
                 "0.1000 1000.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 1.0000 0.0000 0.0000 2.0000 2.0000 "
                 "0.5774 1.0000 0.5774 1.0000 2.0000 3.0000 2.0000 | Expecting float. | Expecting Camera | true true");
}

}  // namespace

}  // namespace me
