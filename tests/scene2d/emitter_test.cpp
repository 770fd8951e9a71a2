// Particle emitters: the pulse schedule, where particles start, how long they live and how they
// move, drawing, and the scene object that shows them (definitions: emitter_resource_test.cpp).
// Random draws come from seeded generators, so every case checks ranges over many seeds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "math/random.h"
#include "render/quad_batch.h"
#include "render/render_device.h"
#include "render/texture.h"
#include "resources/resource_type.h"
#include "scene2d/emitter.h"
#include "scene2d/emitter_fixture.h"
#include "scene2d/scene.h"
#include "support/capturing_device.h"
#include "support/test_vm.h"

namespace me {

namespace {

TEST_F(EmitterFixture, PulsesFollowTheScheduleAndEndIt) {
    // The default schedule: the first pulse at once, then one a second; 2 s in quarter steps
    // pulse in the steps ending at 0.25, 1.0 (a timer of exactly 0 is due) and 2.0.
    auto e = run("{ particle = { sprite = \"dot\", duration = 100 } }");
    ASSERT_TRUE(e);
    std::vector<int> emitted;
    for (int i = 0; i < 8; ++i) emitted.push_back(e->advance(0.25f));
    EXPECT_EQ(emitted, (std::vector<int>{1, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_FALSE(e->finished());
    e->stop();
    EXPECT_TRUE(e->finished());
    EXPECT_EQ(e->advance(5), 0);

    // One burst of 5 to 10 after the initial delay, then finished: over many seeds.
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        e = run("{ initial_delay = 0.5, pulse_count = 1, pulse_particle_count = [5, 10], "
                "particle = { sprite = \"dot\", duration = 100 } }",
                seed);
        int before = 0;
        for (int i = 0; i < 4; ++i) before += e->advance(0.1f);  // 0.4 s: still waiting
        ASSERT_EQ(before, 0);
        ASSERT_FALSE(e->finished());
        const int burst = e->advance(0.2f);
        ASSERT_GE(burst, 5) << seed;
        ASSERT_LE(burst, 10) << seed;
        ASSERT_TRUE(e->finished());
        ASSERT_EQ(e->advance(10), 0);
    }

    // A duration ends emission; a rate of 10 emits ten pulses a second until then.
    e = run("{ duration = 1, pulse_rate = 10, particle = { sprite = \"dot\", duration = 100 } }");
    int total = 0;
    for (int i = 0; i < 200; ++i) total += e->advance(0.01f);
    EXPECT_TRUE(e->finished());
    EXPECT_GE(total, 10);
    EXPECT_LE(total, 11);

    // A huge step neither spins nor overflows.
    e = run("{ pulse_delay = 0, pulse_particle_count = 2000000000, particle = { sprite = \"dot\" } }");
    EXPECT_EQ(e->advance(1e9f), INT32_MAX);
}

TEST_F(EmitterFixture, ParticlesStartInTheAreaLiveTheirRangeAndFollowTheirDirection) {
    const float px = 100, py = 50;
    for (uint32_t seed = 1; seed <= 100; ++seed) {
        auto e = run("{ pulse_particle_count = 20, pulse_count = 1, area = { type = \"box\", center = [10, -5], "
                     "size = [40, 8] }, particle = { sprite = \"dot\", duration = [0.5, 1.5], alpha = 1 } }",
                     seed);
        e->update(0.001f, px, py);
        ASSERT_EQ(e->particle_count(), 20);
        for (int i = 0; i < e->particle_count(); ++i) {
            const Particle& p = e->particle(i);
            // Speed 0, gravity 0: where they were put.
            ASSERT_GE(p.x, px + 10 - 20) << seed;
            ASSERT_LE(p.x, px + 10 + 20) << seed;
            ASSERT_GE(p.y, py - 5 - 4) << seed;
            ASSERT_LE(p.y, py - 5 + 4) << seed;
            ASSERT_GE(p.life, 0.5f) << seed;
            ASSERT_LE(p.life, 1.5f) << seed;
        }
        // Each one is gone once its life is over, and none before.
        for (int step = 0; step < 32; ++step) {
            const int before = e->particle_count();
            int due = 0;  // particles whose life ends within the next step
            for (int i = 0; i < before; ++i) due += e->particle(i).age + 0.05f >= e->particle(i).life;
            e->update(0.05f, px, py);
            ASSERT_EQ(e->particle_count(), before - due) << seed << " step " << step;
        }
        ASSERT_EQ(e->particle_count(), 0) << seed;
        ASSERT_TRUE(e->done());
    }

    // "direction" 90 with "spread" 20: every velocity points between 80° and 100° (to the right).
    for (uint32_t seed = 1; seed <= 50; ++seed) {
        auto e = run("{ pulse_particle_count = 30, pulse_count = 1, particle = { sprite = \"dot\", duration = 10, "
                     "direction = 90, spread = 20, speed = [50, 60] } }",
                     seed);
        e->update(0.01f, 0, 0);
        ASSERT_EQ(e->particle_count(), 30);
        for (int i = 0; i < 30; ++i) {
            const Particle& p = e->particle(i);
            const float degrees = std::atan2(p.vx, -p.vy) * 180 / float(M_PI);
            ASSERT_GE(degrees, 80 - 1e-3f) << seed;
            ASSERT_LE(degrees, 100 + 1e-3f) << seed;
            const float speed = std::hypot(p.vx, p.vy);
            ASSERT_GE(speed, 50 - 1e-3f);
            ASSERT_LE(speed, 60 + 1e-3f);
            ASSERT_NEAR(p.x, p.vx * 0.01f, 1e-4f);  // moved one step along it
        }
    }
}

TEST_F(EmitterFixture, GravitySpinAndScaleRunsMoveParticlesTheComputedAmount) {
    auto e = run("{ pulse_count = 1, particle = { sprite = \"dot\", duration = 10, gravity = 40, speed = 30, "
                 "direction = 90, rotation_speed = 90, scale_run = [1, [3, 5]] } }");
    const float dt = 0.125f;  // exact in binary: the sums below are exact too
    for (int n = 1; n <= 16; ++n) {
        e->update(dt, 0, 0);
        ASSERT_EQ(e->particle_count(), 1);
        const Particle& p = e->particle(0);
        // vy grows by g·dt each step before y moves: y = g·dt²·n(n+1)/2.
        EXPECT_NEAR(p.y, 40 * dt * dt * n * (n + 1) / 2, 1e-3f) << n;
        EXPECT_NEAR(p.x, 30 * dt * n, 1e-3f) << n;
        EXPECT_NEAR(p.angle, 0.25f * dt * n, 1e-5f) << n;
        const float k = dt * n / 10;
        EXPECT_NEAR(p.scale_x, 1 + 2 * k, 1e-5f) << n;
        EXPECT_NEAR(p.scale_y, 1 + 4 * k, 1e-5f) << n;
    }
}

TEST_F(EmitterFixture, AnimatedParticlesLiveAsLongAsTheirAnimation) {
    auto e = run("{ pulse_count = 1, particle = { sprite = \"blink\", duration = 0, alpha = 1 } }");
    e->update(0.1f, 0, 0);
    ASSERT_EQ(e->particle_count(), 1);
    EXPECT_FLOAT_EQ(e->particle(0).life, 0.5f);
    EXPECT_EQ(e->particle(0).frame, 0);
    e->update(0.2f, 0, 0);  // 0.3 s: the second frame
    ASSERT_EQ(e->particle_count(), 1);
    EXPECT_EQ(e->particle(0).frame, 1);
    e->update(0.15f, 0, 0);  // 0.45 s
    EXPECT_EQ(e->particle_count(), 1);
    e->update(0.1f, 0, 0);  // 0.55 s: the animation has ended and so has the particle
    EXPECT_EQ(e->particle_count(), 0);
    EXPECT_TRUE(e->done());
}

TEST_F(EmitterFixture, DrawingMakesOneQuadPerVisibleParticle) {
    auto triangles = [](const SceneEmitter& e) {
        g_render->begin_frame();
        g_render->begin_pass();
        QuadBatch& batch = g_render->quad_batch();
        batch.begin();
        e.draw(batch);
        batch.end();
        g_render->end_frame();
        g_render->begin_frame();
        return g_render->triangles_last_frame();
    };
    struct Case {
        const char* particle;
        int quads;
    } cases[] = {
        {"sprite = \"dot\", duration = 10, alpha = 1", 1500},
        {"sprite = \"dot\", duration = 10", 0},  // no alpha: invisible, nothing drawn
        {"sprite = \"dot\", duration = 10, alpha = 1, alpha_run = [0, 0]", 0},
        {"sprite = [\"dot\", \"blink\"], duration = 10, alpha = 1, angle = [0, 360]", 1500},
    };
    for (const Case& c : cases) {
        auto e = run(std::string("{ pulse_count = 1, pulse_particle_count = 1500, particle = { ") + c.particle + " } }");
        e->update(0.01f, 5, 5);
        ASSERT_EQ(e->particle_count(), 1500);
        EXPECT_EQ(triangles(*e), c.quads * 2) << c.particle;
    }
}

// Particles are drawn in list order, each visible one as exactly the quad of its sprite under
// its matrix and colour, skipped ones leaving nothing behind, and the batch is flushed only when
// full or when the texture changes: checked over seeds, with about half the particles faded out
// by their alpha run, two textures mixed and more quads than the batch holds.
TEST_F(EmitterFixture, DrawnQuadsAreTheVisibleParticlesInOrderWithTheirColours) {
    Ref<Texture> other(new Texture());
    other->gl_name = 77;
    other->texel_u = other->texel_v = 1.0f / 64;
    CapturingDevice device;
    ASSERT_TRUE(device.initialize());
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        auto e = run("{ pulse_count = 1, pulse_particle_count = 3000, area = { type = \"box\", size = [100, 50] },"
                     "  particle = { sprite = [\"dot\", \"dot_c\"], duration = [1.2, 3], alpha = [0.5, 1],"
                     "    alpha_run = [2, -2], color_run = [[255, 64, 0], [0, 128, 255]], occlusion_run = [1, 0.25],"
                     "    scale_run = [1, 3], angle = [0, 360], rotation_speed = 30, speed = [5, 20] } }",
                     seed);
        ASSERT_TRUE(e);
        // The second sprite shows a texture of its own, so runs of the two interleave.
        const float white[4] = {1, 1, 1, 1};
        Ref<Sprite> own(new Sprite());
        own->make_from_rect(other.get(), 8, 8, 16, 8, 2, 3, white);
        const_cast<SceneEmitterResource*>(e->resource())->sprites[1] = own;
        e->update(1.0f, 10, 20);
        ASSERT_EQ(e->particle_count(), 3000);

        device.draws.clear();
        QuadBatch& batch = device.quad_batch();
        batch.begin();
        e->draw(batch);
        batch.end();

        const SceneEmitterResource& r = *e->resource();
        std::vector<std::pair<uint32_t, QuadVertex>> want;
        for (int32_t i = 0; i < e->particle_count(); ++i) {
            const Particle& p = e->particle(i);
            const float t = p.age * p.inverse_life;
            const float a = p.alpha * (r.alpha_run[0] + (r.alpha_run[1] - r.alpha_run[0]) * t);
            if (!(a > 0)) continue;
            float rgb[3];
            for (int k = 0; k < 3; ++k) rgb[k] = r.color_run[0][k] + (r.color_run[1][k] - r.color_run[0][k]) * t;
            const float occlusion = r.occlusion_run[0] + (r.occlusion_run[1] - r.occlusion_run[0]) * t;
            const Sprite& s = *p.sprite;
            const Transform2d m = {p.scale_x * p.turn_cos, p.scale_x * p.turn_sin, -p.scale_y * p.turn_sin,
                                p.scale_y * p.turn_cos, p.x, p.y};
            QuadVertex q[4];
            QuadBatch::Writer(m).sprite(q, s.pivot[0], s.pivot[1], s.size[0], s.size[1],
                                         pack_color(rgb[0] * a, rgb[1] * a, rgb[2] * a, a * occlusion), s.uv);
            for (const QuadVertex& v : q) want.push_back({s.texture->gl_name, v});
        }
        ASSERT_GT(want.size(), 4u * 500) << "some particles are visible";
        ASSERT_LT(want.size(), 4u * 2500) << "some are faded out";

        size_t at = 0;
        for (size_t d = 0; d < device.draws.size(); ++d) {
            const CapturingDevice::Draw& draw = device.draws[d];
            ASSERT_LE(draw.vertices.size(), 4u * QuadBatch::kMaxQuads);
            if (d > 0 && draw.texture == device.draws[d - 1].texture) {
                EXPECT_EQ(device.draws[d - 1].vertices.size(), 4u * QuadBatch::kMaxQuads)
                    << "a flush with the same texture only when the batch is full";
            }
            for (const QuadVertex& v : draw.vertices) {
                ASSERT_LT(at, want.size()) << "more vertices drawn than visible particles";
                const auto& [texture, w] = want[at];
                ASSERT_EQ(draw.texture, texture) << "seed " << seed << " vertex " << at;
                ASSERT_TRUE(v.x == w.x && v.y == w.y && v.color == w.color && v.u == w.u && v.v == w.v)
                    << "seed " << seed << " vertex " << at << ": " << v.x << "," << v.y << " " << v.color << " vs "
                    << w.x << "," << w.y << " " << w.color;
                ++at;
            }
        }
        EXPECT_EQ(at, want.size()) << "seed " << seed;
    }
    device.shutdown();
}

TEST_F(EmitterFixture, SceneObjectsShowEmittersAndAutoDestroyOnlyAfterTheLastParticle) {
    script("g_emitter_defs.puff <- { pulse_count = 1, pulse_particle_count = 3, "
           "particle = { sprite = \"dot\", duration = 1, alpha = 1 } };"
           "g_emitter_defs.broken <- { particle = { sprite = [] } };");
    Ref<Scene> scene(new Scene());
    Ref<SceneObject> o(new SceneObject());
    o->set_scene(scene.get());
    o->set_position(30, 40);
    ASSERT_TRUE(set_object_emitter(*o, "puff"));
    EXPECT_EQ(o->kind, SceneObject::kEmitter);
    ASSERT_TRUE(object_emitter(*o));
    o->auto_destroy = true;
    scene->update(0.1f);
    SceneEmitter* e = object_emitter(*o);
    ASSERT_EQ(e->particle_count(), 3);
    EXPECT_EQ(e->particle(0).x, 30);  // at the object's world position
    EXPECT_EQ(e->particle(0).y, 40);
    EXPECT_TRUE(e->finished());  // nothing more to emit, but its particles still show
    for (int i = 0; i < 8; ++i) scene->update(0.1f);
    EXPECT_TRUE(o->enabled);
    EXPECT_EQ(e->particle_count(), 3);
    scene->update(0.15f);  // 1.05 s: the last particle is gone
    EXPECT_EQ(e->particle_count(), 0);
    EXPECT_FALSE(o->enabled);

    // Stopping ends the emission; the particles live on.
    Ref<SceneObject> s(new SceneObject());
    s->set_scene(scene.get());
    ASSERT_TRUE(set_object_emitter(*s, "puff"));
    s->auto_destroy = true;
    scene->update(0.1f);
    s->stop();
    EXPECT_TRUE(object_emitter(*s)->finished());
    scene->update(0.1f);
    EXPECT_TRUE(s->enabled);

    // Unknown or broken emitters leave the object showing nothing.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(set_object_emitter(*s, "nothing"));
    EXPECT_EQ(s->kind, SceneObject::kNone);
    EXPECT_FALSE(object_emitter(*s));
    EXPECT_FALSE(set_object_emitter(*s, "broken"));
    EXPECT_EQ(s->kind, SceneObject::kNone);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Can't load emitter 'nothing', def not found."), std::string::npos) << out;
    EXPECT_NE(out.find("Unable to load emitter 'broken'."), std::string::npos) << out;
}

}  // namespace

}  // namespace me
