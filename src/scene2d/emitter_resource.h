// The emitter resource, kind "emitter": an emission schedule (EmitterResource), a box area
// (Emitter2DResource) and the particles (SceneEmitterResource), read from the definition
// table. Plain data once loaded; the running emitters that use it are in scene2d/emitter.h.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/object.h"
#include "math/random.h"
#include "resources/resource_object.h"
#include "scene2d/sprite.h"

namespace me {

// A value drawn as base + u × width, u uniform in [0, 1].
struct FloatRange {
    float base = 0, width = 0;
    float draw(RandomState& r) const { return base + r.random_unit() * width; }
};
// A value drawn between min and max.
struct FloatInterval {
    float min = 0, max = 0;
    float draw(RandomState& r) const { return r.random_float(min, max); }
};
struct IntInterval {
    int32_t min = 0, max = 0;
    int32_t draw(RandomState& r) const { return r.random_int(min, max); }
};

// The emission schedule.
class EmitterResource : public ResourceObject {
    ME_DECLARE_CLASS()
public:
    bool load() override;

    int32_t maximum_particle_count = 0;  // kept for the game; the scene emitter is not limited by it
    FloatInterval initial_delay{0, 0};
    FloatInterval duration{-1, -1};  // ≤ 0: unlimited
    IntInterval pulse_count{-1, -1};  // negative: unlimited
    FloatInterval pulse_delay{1, 1};
    IntInterval pulse_particle_count{1, 1};

protected:
    const char* name_text() const { return name.is_string() ? name.string() : ""; }
};

// Adds the emission area: a box around a centre.
class Emitter2DResource : public EmitterResource {
    ME_DECLARE_CLASS()
public:
    bool load() override;

    float area_center[2] = {0, 0};
    float area_size[2] = {0, 0};
};

// Adds the particles: sprites, motion, and the runs of colour, alpha, scale and occlusion over
// a particle's life.
class SceneEmitterResource : public Emitter2DResource {
    ME_DECLARE_CLASS()
public:
    enum : int32_t { kAlphaRun = 0x2, kScaleRun = 0x4, kOcclusionRun = 0x8, kColorRun = 0x20 };

    bool load() override;

    Array<Ref<Sprite>> sprites;
    FloatRange direction;  // turns; 0 points to −y
    FloatRange speed;      // units per second
    FloatRange gravity;    // units per second², along +y
    FloatRange particle_duration;  // "duration", seconds; base ≤ 0: the animated sprite's duration
    FloatRange angle;      // turns
    float rotation_speed = 0;  // turns per second
    FloatRange alpha;      // no "alpha" key: 0, an invisible particle
    float alpha_run[2] = {1, 1};
    float scale_run[2][2] = {{1, 1}, {1, 1}};
    float occlusion_run[2] = {1, 1};
    float color_run[2][3] = {{1, 1, 1}, {1, 1, 1}};
    int32_t run_flags = 0;

private:
    bool load_particle();
};

}  // namespace me
