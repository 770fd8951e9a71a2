#include "scene2d/emitter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/format.h"
#include "core/log.h"
#include "render/quad_batch.h"
#include "render/render_types.h"
#include "render/texture.h"
#include "resources/resource_type.h"
#include "scene2d/scene.h"

namespace me {

ClassInfo Emitter::class_info("Emitter", "Emitter", &EngineObject::class_info);
ClassInfo Emitter2D::class_info("Emitter2D", "Emitter2D", &Emitter::class_info);
ClassInfo SceneEmitter::class_info("SceneEmitter", "SceneEmitter", &Emitter2D::class_info);

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
// A schedule that would pulse more often than this in one advance (a huge time step) drops the
// backlog instead of spinning through it.
constexpr int32_t kMaxPulsesPerAdvance = 1 << 20;

float lerp(float a, float b, float t) { return a + (b - a) * t; }

// The batch's colour (bytes R, G, B, A; each component × 255 truncated, clamped to 0..255),
// inline for the particle loop.
inline uint32_t unit_byte(float v) {
    // Branch-free: NaN and negatives give 0 (max keeps 0 unless 0 < b).
    const float b = std::min(std::max(0.0f, v * 255.0f), 255.0f);
    return uint32_t(b);
}
[[maybe_unused]] inline uint32_t pack_unit_color(float r, float g, float b, float a) {
    const uint8_t bytes[4] = {uint8_t(unit_byte(r)), uint8_t(unit_byte(g)), uint8_t(unit_byte(b)), uint8_t(unit_byte(a))};
    uint32_t packed;
    std::memcpy(&packed, bytes, 4);
    return packed;
}

// The colour runs of a particle, packed: red, green, blue and occlusion each at its run's
// value start + (end − start) × t (1 where the run is off), the colour times the alpha a and the
// occlusion times a, as pack_unit_color packs them. Four lanes at once where SSE2 is there.
class ColorRuns {
public:
    ColorRuns(const SceneEmitterResource& r, bool color_run, bool occlusion_run) {
        for (int i = 0; i < 3; ++i) {
            on_[i] = color_run;
            from_[i] = r.color_run[0][i], span_[i] = r.color_run[1][i] - r.color_run[0][i];
        }
        on_[3] = occlusion_run;
        from_[3] = r.occlusion_run[0], span_[3] = r.occlusion_run[1] - r.occlusion_run[0];
#if defined(__SSE2__)
        from4_ = _mm_loadu_ps(from_), span4_ = _mm_loadu_ps(span_);
        on4_ = _mm_castsi128_ps(_mm_set_epi32(on_[3] ? -1 : 0, on_[2] ? -1 : 0, on_[1] ? -1 : 0, on_[0] ? -1 : 0));
#endif
    }
    uint32_t pack(float t, float a) const {
#if defined(__SSE2__)
        __m128 run = _mm_add_ps(from4_, _mm_mul_ps(span4_, _mm_set1_ps(t)));
        run = _mm_or_ps(_mm_and_ps(on4_, run), _mm_andnot_ps(on4_, _mm_set1_ps(1.0f)));
        __m128 c = _mm_mul_ps(_mm_mul_ps(run, _mm_set1_ps(a)), _mm_set1_ps(255.0f));
        // max(c, 0) keeps 0 for NaN, as unit_byte does.
        c = _mm_min_ps(_mm_max_ps(c, _mm_setzero_ps()), _mm_set1_ps(255.0f));
        __m128i i = _mm_cvttps_epi32(c);
        i = _mm_packs_epi32(i, i);
        i = _mm_packus_epi16(i, i);
        return uint32_t(_mm_cvtsi128_si32(i));
#else
        float v[4];
        for (int i = 0; i < 4; ++i) v[i] = on_[i] ? from_[i] + span_[i] * t : 1.0f;
        return pack_unit_color(v[0] * a, v[1] * a, v[2] * a, a * v[3]);
#endif
    }

private:
    float from_[4], span_[4];
    bool on_[4];
#if defined(__SSE2__)
    __m128 from4_, span4_, on4_;
#endif
};

}  // namespace

// --- Schedule ------------------------------------------------------------------------------------

Emitter::Emitter(const EmitterResource* schedule) : schedule_(schedule) { random.seed_from_time(); }

void Emitter::start() {
    duration = schedule_->duration.draw(random);
    pulse_count = schedule_->pulse_count.draw(random);
    pulses_emitted = 0;
    flags = 0;
    const float d = schedule_->initial_delay.draw(random);
    time = -d;
    pulse_timer = d;
}

bool Emitter::finished() const {
    return (flags & kStopped) || (duration > 0 && time >= duration) ||
           (pulse_count >= 0 && pulses_emitted >= pulse_count);
}

int32_t Emitter::advance(float dt) {
    if (finished()) return 0;
    float step = dt;
    if (duration > 0 && step > duration - time) step = duration - time;
    time += dt;
    pulse_timer -= step;
    int64_t n = 0;
    for (int32_t pulses = 0; pulse_timer <= 0; ++pulses) {
        if (pulses == kMaxPulsesPerAdvance) {
            pulse_timer = schedule_->pulse_delay.draw(random);
            break;
        }
        const int32_t count = schedule_->pulse_particle_count.draw(random);
        if (count > 0) n += count;
        ++pulses_emitted;
        pulse_timer += schedule_->pulse_delay.draw(random);
        if (pulse_count >= 0 && pulses_emitted >= pulse_count) break;
    }
    return n > INT32_MAX ? INT32_MAX : int32_t(n);
}

// --- Particles -----------------------------------------------------------------------------------

SceneEmitter::SceneEmitter(Ref<SceneEmitterResource> resource)
    : Emitter2D(resource.get()), resource_(std::move(resource)) {}

void SceneEmitter::emit(int32_t n, float x, float y) {
    const SceneEmitterResource& r = *resource_;
    if (n <= 0 || r.sprites.empty()) return;
    const int32_t room = kMaxParticles - int32_t(particles_.size());
    if (n > room) {
        if (!capped_logged_) {
            log_warning(format("Emitter '%1' has %2 particles alive; it emits no more until some are gone.",
                               r.name.is_string() ? r.name.string() : "", kMaxParticles));
            capped_logged_ = true;
        }
        n = room;
    }
    RandomState& g = global_random();
    const int32_t sprite_count = r.sprites.count();
    for (int32_t i = 0; i < n; ++i) {
        Particle p;
        const float ux = random.random_unit();
        const float uy = random.random_unit();
        p.x = x + r.area_center[0] + r.area_size[0] * (ux - 0.5f);
        p.y = y + r.area_center[1] + r.area_size[1] * (uy - 0.5f);
        const float theta = r.direction.draw(g) * kTwoPi;
        const float s = r.speed.draw(g);
        p.vx = std::sin(theta) * s;
        p.vy = -std::cos(theta) * s;
        p.alpha = r.alpha.draw(g);
        p.gravity = r.gravity.draw(g);
        p.angle = r.angle.draw(g);
        p.turn_cos = std::cos(p.angle * kTwoPi);
        p.turn_sin = std::sin(p.angle * kTwoPi);
        p.scale_x = p.scale_y = 1;
        p.age = 0;
        p.frame = 0;
        p.frame_time = 0;
        p.sprite = sprite_count == 1 ? r.sprites[0].get() : r.sprites[g.random_int(0, sprite_count - 1)].get();
        p.life = r.particle_duration.base <= 0 ? p.sprite->duration : r.particle_duration.draw(g);
        p.inverse_life = p.life > 0 ? 1 / p.life : 0;
        particles_.push_back(p);
    }
}

void SceneEmitter::update(float dt, float x, float y) {
    if (!resource_) return;
    emit(advance(dt), x, y);
    const SceneEmitterResource& r = *resource_;
    const bool scale_run = (r.run_flags & SceneEmitterResource::kScaleRun) != 0;
    // One turn for every particle this step: its cosine and sine once, then a rotation of each
    // particle's pair (renormalised, so rounding never shrinks or grows the sprites).
    const float spin = r.rotation_speed * dt;
    const bool spinning = spin != 0;
    const float spin_cos = spinning ? std::cos(spin * kTwoPi) : 1, spin_sin = spinning ? std::sin(spin * kTwoPi) : 0;
    size_t kept = 0;
    for (size_t i = 0, n = particles_.size(); i < n; ++i) {
        Particle& p = particles_[i];
        p.age += dt;
        if (!(p.age < p.life)) continue;  // its life is over (or was never a number)
        const Sprite& s = *p.sprite;
        if (s.is_animated() && !s.frames.empty()) {
            const int32_t count = s.frame_count();
            p.frame_time += dt;
            // Zero-time frames or a huge step could keep this going: a few rounds are plenty.
            for (int32_t guard = 0;; ++guard) {
                const float t = s.frames[p.frame].time;
                if (!(p.frame_time >= t)) break;
                if (p.frame + 1 >= count && !s.loop) break;  // stays on its last frame
                if (guard > count * 4 + 64) {
                    p.frame_time = 0;
                    break;
                }
                p.frame_time -= t;
                p.frame = p.frame + 1 >= count ? 0 : p.frame + 1;
            }
        }
        p.vy += p.gravity * dt;
        p.x += p.vx * dt;
        p.y += p.vy * dt;
        if (scale_run) {
            const float k = p.age / p.life;
            p.scale_x = lerp(r.scale_run[0][0], r.scale_run[1][0], k);
            p.scale_y = lerp(r.scale_run[0][1], r.scale_run[1][1], k);
        }
        if (spinning) {
            p.angle += spin;
            const float c = p.turn_cos * spin_cos - p.turn_sin * spin_sin;
            const float sn = p.turn_sin * spin_cos + p.turn_cos * spin_sin;
            const float k = 1.5f - 0.5f * (c * c + sn * sn);
            p.turn_cos = c * k, p.turn_sin = sn * k;
        }
        if (kept != i) particles_[kept] = p;
        ++kept;
    }
    particles_.resize(kept);
}

void SceneEmitter::draw(QuadBatch& batch) const {
    if (!resource_) return;
    const SceneEmitterResource& r = *resource_;
    const int32_t runs = r.run_flags;
    const bool alpha_run = (runs & SceneEmitterResource::kAlphaRun) != 0;
    const bool color_run = (runs & SceneEmitterResource::kColorRun) != 0;
    const bool occlusion_run = (runs & SceneEmitterResource::kOcclusionRun) != 0;
    // The runs' ends in locals: the vertex writes below could otherwise alias them.
    const float alpha_from = r.alpha_run[0], alpha_to = r.alpha_run[1];
    const ColorRuns color_runs(r, color_run, occlusion_run);

    // Quads are reserved a run at a time; what a run does not use (particles skipped, a texture
    // change) is given back before the batch is used otherwise, so no quad is left unwritten.
    QuadVertex* v = nullptr;
    int room = 0;
    const Texture* run_texture = nullptr;
    // The last sprite drawn, resolved: particles of one effect mostly share it.
    const Sprite* last = nullptr;
    const Sprite* shown = nullptr;
    // The drawn sprite's edges relative to its pivot and its texture corners, kept in locals so
    // that the vertex writes need not reload them.
    const Sprite* corners_of = nullptr;
    float left = 0, top = 0, right = 0, bottom = 0;
    float uv[8] = {};
    const size_t count = particles_.size();
    for (size_t i = 0; i < count; ++i) {
        const Particle& p = particles_[i];
        const float t = p.age * p.inverse_life;
        float a = p.alpha;
        if (alpha_run) a *= lerp(alpha_from, alpha_to, t);
        if (!(a > 0)) continue;  // draws nothing at all

        const Sprite* s = p.sprite;
        if (s->is_animated()) {
            SpritePlayer at;
            at.frame = p.frame;
            s = s->shown(at);
        } else if (s == last) {
            s = shown;
        } else {
            last = s;
            shown = s = (s->invisible || !s->texture) ? nullptr : s;
        }
        if (!s || s->invisible || !s->texture) continue;
        const Texture* texture = s->texture.get();
        if (room == 0 || texture != run_texture) {
            if (room) batch.give_back(room);
            v = batch.reserve_run(texture, int(std::min<size_t>(count - i, QuadBatch::kMaxQuads)), room);
            run_texture = texture;
            if (!v) {
                run_texture = nullptr;
                continue;
            }
        }
        if (s != corners_of) {
            corners_of = s;
            const float px = s->pivot[0], py = s->pivot[1];
            left = -px, top = -py, right = s->size[0] - px, bottom = s->size[1] - py;
            std::memcpy(uv, s->uv, sizeof uv);
        }
        const QuadBatch::Writer writer({p.scale_x * p.turn_cos, p.scale_x * p.turn_sin, -p.scale_y * p.turn_sin,
                                        p.scale_y * p.turn_cos, p.x, p.y});
        writer.rect(v, left, top, right, bottom, color_runs.pack(t, a), uv);
        v += 4;
        --room;
    }
    if (room) batch.give_back(room);
}

// --- Scene objects -------------------------------------------------------------------------------

namespace {

class EmitterContent : public SceneContent {
    ME_DECLARE_CLASS()
public:
    explicit EmitterContent(Ref<SceneEmitter> e) : emitter(std::move(e)) {}
    void update(SceneObject& o, float dt) override {
        const Transform2d& w = o.world();
        emitter->update(dt, w.tx, w.ty);
    }
    void draw(SceneObject&, QuadBatch& batch, const float[4], float) override { emitter->draw(batch); }
    void stop() override { emitter->stop(); }
    bool finished() const override { return emitter->done(); }
    bool draws_under() const override { return true; }
    bool draws_when_transparent() const override { return true; }

    Ref<SceneEmitter> emitter;
};

}  // namespace

ClassInfo EmitterContent::class_info("EmitterContent", "EmitterContent", &RefCountedObject::class_info);

Ref<SceneContent> make_emitter_content(Ref<SceneEmitter> emitter) {
    return Ref<SceneContent>(new EmitterContent(std::move(emitter)));
}

SceneEmitter* object_emitter(const SceneObject& o) {
    if (o.kind != SceneObject::kEmitter) return nullptr;
    EmitterContent* c = cast<EmitterContent>(o.content.get());
    return c ? c->emitter.get() : nullptr;
}

bool set_object_emitter(SceneObject& o, const char* name) {
    Ref<ResourceObject> r = get_resource(resource_types::emitter, name);
    if (!r) {
        o.set_content(SceneObject::kNone, {});
        return false;
    }
    SceneEmitterResource* resource = cast<SceneEmitterResource>(r.get());
    if (!resource) {
        log_error(format("Emitter '%1' is not emitter compatible with SceneObject.", name));
        o.set_content(SceneObject::kNone, {});
        return false;
    }
    Ref<SceneEmitter> emitter(new SceneEmitter(Ref<SceneEmitterResource>(resource)));
    emitter->start();
    o.set_content(SceneObject::kEmitter, make_emitter_content(std::move(emitter)));
    return true;
}

}  // namespace me
