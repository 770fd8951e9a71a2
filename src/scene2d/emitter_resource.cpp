/*
 * Reads an emitter definition table into three layered resources: the base load fills the emission
 * schedule, the 2D load adds a box area, and the scene load adds sprites, motion ranges and runs
 * over a particle's life. Each load calls its parent's load first and stops if that fails, so
 * later fields are only read once earlier steps have passed. Script values go through the helpers
 * below. The interval readers keep a field's current value when the shape is unusable, while the
 * range reader gives zero. Angles are stored in turns, colours in 0..1.
 */
#include "scene2d/emitter_resource.h"

#include <cstring>

#include "core/format.h"
#include "core/log.h"
#include "resources/resource_type.h"

namespace me {

ClassInfo EmitterResource::class_info("EmitterResource", "EmitterResource", &ResourceObject::class_info, nullptr,
                                      &resource_types::emitter);
ClassInfo Emitter2DResource::class_info("Emitter2DResource", "Emitter2DResource", &EmitterResource::class_info,
                                        nullptr, &resource_types::emitter);
// Only this class gets a factory lambda; the two base class infos pass nullptr in that slot.
ClassInfo SceneEmitterResource::class_info(
    "SceneEmitterResource", "SceneEmitterResource", &Emitter2DResource::class_info,
    []() -> ResourceObject* { return new SceneEmitterResource(); }, &resource_types::emitter);

namespace {

// Degrees times this gives turns, so 90 degrees becomes 0.25.
constexpr float kTurnsPerDegree = 1.0f / 360.0f;
// Floor for the seconds between pulses; a zero or tiny delay would make pulses fire without pause.
constexpr float kMinimumPulseDelay = 0.001f;

// Saturating conversion of a script number to a 32-bit integer (NaN is 0).
bool value_int(const ScriptValue& value, int32_t& out) {
    if (value.type() == OT_INTEGER) {
        // Script integers are 64-bit here, so they are clamped before narrowing: 5000000000
        // becomes INT32_MAX.
        const SQInteger n = value.handle()._unVal.nInteger;
        out = n < INT32_MIN ? INT32_MIN : n > INT32_MAX ? INT32_MAX : int32_t(n);
        return true;
    }
    float f;
    if (!value_number(value, f)) return false;
    // NaN is the only value not equal to itself.
    if (!(f == f)) f = 0;
    // Truncates toward zero after clamping, so 3.9 gives 3 and -1e10 gives INT32_MIN.
    out = f <= float(INT32_MIN) ? INT32_MIN : f >= float(INT32_MAX) ? INT32_MAX : int32_t(f);
    return true;
}

// The first two elements of an array as numbers.
bool two_numbers(const ScriptValue& value, float& a, float& b) {
    return array_size(value) >= 2 && value_number(array_element(value, 0), a) &&
           value_number(array_element(value, 1), b);
}

// A number v gives (v, v); an array of at least two numbers (a, max(a, b)); anything else keeps
// `out`. With `non_negative` the minimum is raised to 0 first.
void read_float_interval(const ScriptValue& value, FloatInterval& out, bool non_negative = false) {
    float a, b;
    if (value_number(value, a)) {
        // The negated test also turns NaN into 0, which a plain `a < 0` would let through.
        if (non_negative && !(a >= 0)) a = 0;
        out = {a, a};
    } else if (two_numbers(value, a, b)) {
        if (non_negative && !(a >= 0)) a = 0;
        // A reversed pair collapses: [5, 2] gives (5, 5), and with `non_negative` [-1, 3] gives
        // (0, 3).
        out = {a, b > a ? b : a};
    }
}

void read_int_interval(const ScriptValue& value, IntInterval& out) {
    int32_t a, b;
    if (value_int(value, a)) {
        out = {a, a};
    } else if (array_size(value) >= 2 && value_int(array_element(value, 0), a) &&
               value_int(array_element(value, 1), b)) {
        // Same collapsing rule as the float version: [4, 1] gives (4, 4).
        out = {a, b > a ? b : a};
    }
}

// A number v gives (v, 0); an array of at least two numbers (a, b − a); otherwise (0, 0).
FloatRange read_float_range(const ScriptValue& value) {
    float a, b;
    if (value_number(value, a)) return {a, 0};
    // The width may be negative: [30, 10] gives base 30 and width -20, so draws fall between 10
    // and 30.
    if (two_numbers(value, a, b)) return {a, b - a};
    return {};
}

FloatRange degrees_to_turns(FloatRange r) { return {r.base * kTurnsPerDegree, r.width * kTurnsPerDegree}; }

// A run entry: a number used for every component, or an array of exactly n numbers.
bool run_entry(const ScriptValue& value, float* out, int n) {
    float f;
    if (value_number(value, f)) {
        // A single number fills every component: 128 for a colour gives (128, 128, 128).
        for (int i = 0; i < n; ++i) out[i] = f;
        return true;
    }
    if (array_size(value) != n) return false;
    for (int i = 0; i < n; ++i)
        if (!value_number(array_element(value, i), out[i])) return false;
    return true;
}

// A [start, end] run of entries of n components; false when the value has another shape.
bool read_run(const ScriptValue& value, float* start, float* end, int n) {
    return array_size(value) == 2 && run_entry(array_element(value, 0), start, n) &&
           run_entry(array_element(value, 1), end, n);
}

}  // namespace

// --- Resources -----------------------------------------------------------------------------------

bool EmitterResource::load() {
    const ScriptValue& d = definition;
    int32_t max_count = 0;
    // The count is only stored when the key converts, so an absent or non-numeric key keeps the
    // default.
    if (value_int(definition_value(d, "maximum_particle_count"), max_count)) maximum_particle_count = max_count;
    read_float_interval(definition_value(d, "initial_delay"), initial_delay, true);
    read_float_interval(definition_value(d, "duration"), duration);
    read_int_interval(definition_value(d, "pulse_count"), pulse_count);
    bool present = false;
    // A rate per second is turned into a delay range: rate [2, 4] gives delays (0.25, 0.5), since
    // the fastest rate gives the shortest delay.
    const ScriptValue rate_value = definition_value(d, "pulse_rate", &present);
    if (present) {
        FloatInterval rate{0, 0};
        read_float_interval(rate_value, rate);
        // Rates at or below 1/65536 per second, including 0, are ignored so the inversion never
        // divides by zero.
        if (rate.min > 1.0f / 65536) pulse_delay = {1 / rate.max, 1 / rate.min};
    }
    // Read after pulse_rate, so an explicit pulse_delay wins when both keys are given.
    read_float_interval(definition_value(d, "pulse_delay"), pulse_delay);
    // Example: pulse_rate 2000 gives a delay of 0.0005, which is raised to 0.001 here; max then
    // follows min if it fell below.
    if (!(pulse_delay.min >= kMinimumPulseDelay)) pulse_delay.min = kMinimumPulseDelay;
    if (!(pulse_delay.max >= pulse_delay.min)) pulse_delay.max = pulse_delay.min;
    read_int_interval(definition_value(d, "pulse_particle_count"), pulse_particle_count);
    return true;
}

bool Emitter2DResource::load() {
    if (!EmitterResource::load()) return false;
    bool present = false;
    const ScriptValue area = definition_value(definition, "area", &present);
    // Without an area, centre and size stay (0, 0).
    if (!present || area.is_null()) return true;  // a point at the object's position
    const char* type = definition_string(area, "type");
    // Only "box" is accepted; a missing type is logged as an empty name.
    if (!type || std::strcmp(type, "box") != 0) {
        log_error(format("Invalid 2D emitter area type '%1'.", type ? type : ""));
        return false;
    }
    definition_numbers(area, "center", area_center, 2);
    definition_numbers(area, "size", area_size, 2);
    // Zero, negative and NaN sizes all become 0.
    for (float& s : area_size)
        if (!(s > 0)) s = 0;
    return true;
}

bool SceneEmitterResource::load() {
    // Short-circuit: particles are read only after the schedule and area loaded.
    const bool ok = Emitter2DResource::load() && load_particle();
    if (!ok) {
        // load_particle can fail after appending some sprites, so the list is emptied to leave no
        // partial set.
        sprites.clear();
        log_error(format("Unable to load emitter '%1'.", name_text()));
    }
    return ok;
}

bool SceneEmitterResource::load_particle() {
    const char* name = name_text();
    const ScriptValue p = definition_value(definition, "particle");

    sprites.clear();
    const ScriptValue sprite_value = definition_value(p, "sprite");
    Array<ScriptValue> names;
    // Either one sprite name or a non-empty array of names; any other element type rejects the
    // whole list.
    if (sprite_value.is_string()) {
        names.append(sprite_value);
    } else if (sprite_value.type() == OT_ARRAY) {
        const SQInteger n = array_size(sprite_value);
        if (n < 1) {
            log_error(format("Emitter %1: Invalid number of sprites.", name));
            return false;
        }
        for (SQInteger i = 0; i < n; ++i) {
            ScriptValue e = array_element(sprite_value, i);
            if (!e.is_string()) {
                log_error(format("Emitter %1: Invalid sprites.", name));
                return false;
            }
            names.append(e);
        }
    } else {
        log_error(format("Emitter %1: Invalid sprites.", name));
        return false;
    }
    for (const ScriptValue& n : names) {
        Ref<ResourceObject> r = get_resource(resource_types::sprite, n);
        Sprite* s = cast<Sprite>(r.get());
        // Returns with the sprites loaded so far still in the list; load() clears them.
        if (!s || !s->ensure_loaded()) return false;  // the cache has said why
        sprites.append(Ref<Sprite>(s));
    }

    direction = degrees_to_turns(read_float_range(definition_value(p, "direction")));
    const float spread = definition_number(p, "spread", 0) * kTurnsPerDegree;
    // The spread is centred on the direction. Example: direction 90 with spread 30 gives base
    // 0.2083 turns and width 0.0833, so draws fall between 75 and 105 degrees.
    direction.base -= spread / 2;
    direction.width += spread;
    speed = read_float_range(definition_value(p, "speed"));
    gravity = read_float_range(definition_value(p, "gravity"));
    angle = degrees_to_turns(read_float_range(definition_value(p, "angle")));
    rotation_speed = definition_number(p, "rotation_speed", 0) * kTurnsPerDegree;
    alpha = read_float_range(definition_value(p, "alpha"));

    particle_duration = read_float_range(definition_value(p, "duration"));
    FloatRange& duration = particle_duration;
    // Example: [2, 1] gives base 2 and width -1, which is logged and reduced to a fixed 2 seconds.
    if (duration.base > 0 && duration.width < 0) {
        log_error(format("Emitter %1: Invalid particle duration range.", name));
        duration.width = 0;
    }
    if (!(duration.base > 0)) {
        duration.width = 0;
        bool animated = true;
        // At least one sprite is always present here, so an empty list cannot pass this check.
        for (const Ref<Sprite>& s : sprites)
            if (!s->is_animated() || !(s->duration > 0)) animated = false;
        if (!animated) {
            log_error(format("Emitter %1: Negative particle duration requires all sprites to be animated.", name));
            // Falls back to a fixed one-second life.
            duration.base = 1;
        }
    }

    // Cleared first so a reload does not keep flags from an earlier definition.
    run_flags = 0;
    bool present = false;
    ScriptValue run = definition_value(p, "alpha_run", &present);
    if (present && !run.is_null()) {
        float v;
        if (value_number(run, v)) {
            // A single number scales the alpha range without setting a run: alpha 0.8 with
            // alpha_run 0.5 gives 0.4.
            alpha.base *= v;
            alpha.width *= v;
        } else if (array_size(run) == 2 && two_numbers(run, alpha_run[0], alpha_run[1])) {
            run_flags |= kAlphaRun;
        } else {
            log_error(format("Emitter %1: Only alpha_run=[start,end] supported for now.", name));
            return false;
        }
    }
    run = definition_value(p, "color_run", &present);
    if (present && !run.is_null()) {
        float start[3], end[3];
        if (!read_run(run, start, end, 3)) {
            log_error(format("Emitter %1: Only color_run=[start,end] supported for now.", name));
            return false;
        }
        // Definitions give colours in 0..255.
        for (int i = 0; i < 3; ++i) color_run[0][i] = start[i] / 255, color_run[1][i] = end[i] / 255;
        run_flags |= kColorRun;
    }
    run = definition_value(p, "scale_run", &present);
    if (present && !run.is_null()) {
        // Reads straight into the fields, so a failed read may leave them partly written; the load
        // fails in that case.
        if (!read_run(run, scale_run[0], scale_run[1], 2)) {
            log_error(format("Emitter %1: Only scale_run=[start,end] supported for now.", name));
            return false;
        }
        run_flags |= kScaleRun;
    }
    run = definition_value(p, "occlusion_run", &present);
    if (present && !run.is_null()) {
        float v;
        if (value_number(run, v)) {
            // A single number holds occlusion constant over the life but still sets the flag.
            occlusion_run[0] = occlusion_run[1] = v;
        } else if (array_size(run) != 2 || !two_numbers(run, occlusion_run[0], occlusion_run[1])) {
            log_error(format("Emitter %1: Only occlusion_run=[start,end] supported for now.", name));
            return false;
        }
        run_flags |= kOcclusionRun;
    }
    return true;
}
}  // namespace me
