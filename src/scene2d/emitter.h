// Particle emitters. A resource of kind "emitter" (scene2d/emitter_resource.h) describes an
// effect. A running emitter keeps the schedule's state (Emitter), and the scene's one moves,
// fades and draws its particles through the quad batch (SceneEmitter). Scene objects of the
// emitter kind show one.
#pragma once

#include <cstdint>
#include <vector>

#include "core/array.h"
#include "core/object.h"
#include "math/random.h"
#include "scene2d/emitter_resource.h"
#include "scene2d/sprite.h"

namespace me {

class QuadBatch;
class SceneObject;
class SceneContent;

// The running schedule of an emitter.
class Emitter : public EngineObject {
    ME_DECLARE_CLASS()
public:
    enum : int32_t { kStopped = 0x2 };

    explicit Emitter(const EmitterResource* schedule);

    // Draws duration, pulse count and initial delay anew.
    void start();
    // Advances the schedule by dt seconds; the number of particles to emit now.
    int32_t advance(float dt);
    bool finished() const;
    void stop() { flags |= kStopped; }

    // The emitter's own generator (seeded from the clock when made); tests seed it.
    RandomState random;
    float duration = 0;
    int32_t pulse_count = 0;
    int32_t pulses_emitted = 0;
    float time = 0;
    float pulse_timer = 0;
    int32_t flags = 0;

protected:
    const EmitterResource* schedule_;
};

class Emitter2D : public Emitter {
    ME_DECLARE_CLASS()
public:
    using Emitter::Emitter;
};

struct Particle {
    float x, y;
    float vx, vy;
    float alpha;
    float gravity;
    float angle;  // turns
    float turn_cos, turn_sin;  // of angle × 2π, turned along with it (no trigonometry per draw)
    float scale_x, scale_y;
    float age, life;
    float inverse_life;  // 1 / life (0 for no life), for the runs
    const Sprite* sprite;  // held by the resource
    int32_t frame;
    float frame_time;
};

// The particles of one scene object's emitter.
class SceneEmitter : public Emitter2D {
    ME_DECLARE_CLASS()
public:
    // More live particles than this are not emitted (each is 80 bytes): an effect that asks for
    // more would only exhaust memory.
    static constexpr int32_t kMaxParticles = 1 << 18;

    explicit SceneEmitter(Ref<SceneEmitterResource> resource);

    // Emits what the schedule asks for at world position (x, y), then ages, moves and animates
    // every particle and drops the ones whose life is over.
    void update(float dt, float x, float y);
    // Adds every visible particle to the batch, in list order, in scene coordinates.
    void draw(QuadBatch& batch) const;
    // Emission is over and the last particle is gone (or there is no resource).
    bool done() const { return !resource_ || (finished() && particles_.empty()); }

    int32_t particle_count() const { return int32_t(particles_.size()); }
    const Particle& particle(int32_t i) const { return particles_[size_t(i)]; }
    const SceneEmitterResource* resource() const { return resource_.get(); }

private:
    void emit(int32_t n, float x, float y);

    Ref<SceneEmitterResource> resource_;
    // In emission order; removal keeps the order. The storage only grows, so a steady effect
    // allocates nothing per frame.
    std::vector<Particle> particles_;
    bool capped_logged_ = false;
};

// The content a scene object of the emitter kind plugs in.
Ref<SceneContent> make_emitter_content(Ref<SceneEmitter> emitter);
// The emitter a scene object shows, or null.
SceneEmitter* object_emitter(const SceneObject& o);

// Looks `name` up among the emitter resources and makes the object show a new emitter of it
// (kind 5). Not found or not a scene emitter: the object shows nothing (kind 0). False then.
bool set_object_emitter(SceneObject& o, const char* name);

}  // namespace me
