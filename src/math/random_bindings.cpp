/*
 * Exposes the xorshift generator and the Perlin table as the script classes RandomGenerator and
 * PerlinNoise, and adds System.get_random_int and get_random_float on the engine's global
 * generator. The constructors first read their seed arguments into a local RandomState or seed
 * word, and only then does construct_game_object fill the new object through a callback. The draw
 * helpers are shared between the generator methods and the System functions, so both give the same
 * ranges and error texts. Every script integer is cut to its low 32 bits before it is used as a
 * seed, bound or index.
 */
#include "math/random_bindings.h"

#include <new>

#include "math/fixed.h"
#include "math/math_bindings.h"
#include "script/binding_kit.h"

namespace me {

ClassInfo RandomGeneratorObject::class_info("RandomGeneratorObject", "RandomGenerator", &GameObject::class_info);
ClassInfo PerlinNoiseObject::class_info("PerlinNoiseObject", "PerlinNoise", &GameObject::class_info);

namespace {


// Slot 1 is the receiver, so this counts only the script's arguments.
SQInteger argument_count(HSQUIRRELVM v) { return sq_gettop(v) - 1; }

// --- RandomGenerator -----------------------------------------------------------------------------

// RandomGenerator(), RandomGenerator(s), RandomGenerator(a, b, c, d): time seed, one seed
// word, or the four state words.
SQInteger random_generator_constructor(HSQUIRRELVM v) {
    // Built on the stack, so a failed argument read returns SQ_ERROR before any object is
    // constructed.
    RandomState seeded;
    SQInteger count = argument_count(v);
    if (count == 0) {
        seeded.seed_from_time();
    } else {
        SQInteger w[4] = {};
        if (!get_integer(v, 2, w[0])) return SQ_ERROR;
        if (count == 1) {
            // One word is spread over four, with zero words replaced by the defaults: s = 8 gives
            // 8, 9, 8 and 1032.
            seeded.seed_from_word(uint32_t(low32(w[0])));
        } else {
            for (int i = 1; i < 4; ++i)
                if (!get_integer(v, 2 + i, w[i])) return SQ_ERROR;
            // Zero words are still replaced by their defaults here, unlike set_seed.
            seeded.seed_from_words(uint32_t(low32(w[0])), uint32_t(low32(w[1])), uint32_t(low32(w[2])),
                                   uint32_t(low32(w[3])));
        }
    }
    // The callback copies the prepared state into the newly constructed object.
    return construct_game_object<RandomGeneratorObject>(v,
                                            [&](RandomGeneratorObject& o) { o.state = seeded; });
}

// The draws shared by RandomGenerator and System: min and max integers for random_int; no
// argument for random_unit, else min and max numbers for random_float, min greater than max
// refused.
SQInteger random_int_between(RandomState& r, SQInteger min, SQInteger max) {
    // Example: min = 1 and max = 6 give n = 6, so word × 6 >> 32 lies in 0..5 before 1 is added.
    // The full int32 range gives n = 2^32, so every word maps to itself.
    return SQInteger(r.random_int(low32(min), low32(max)));
}

float random_float_between(RandomState& r, Optional<float> min, Optional<float> max) {
    if (!min.present) return r.random_unit();
    // A min without a max is refused; min equal to max is allowed and returns min.
    if (!max.present) script_error("Expecting float.");
    if (min.value > max.value) script_error("Expecting get_random_float( min, max ), min must be < max.");
    return r.random_float(min.value, max.value);
}

SQInteger random_generator_get_random_int(RandomGeneratorObject& g, SQInteger min, SQInteger max) {
    return random_int_between(g.state, min, max);
}

float random_generator_get_random_float(RandomGeneratorObject& g, Optional<float> min, Optional<float> max) {
    return random_float_between(g.state, min, max);
}

// get_seed(i): 1 → y, 2 → z, 3 → w, anything else → x.
SQInteger random_generator_get_seed(RandomGeneratorObject& g, SQInteger i) {
    const RandomState& s = g.state;
    // The index is truncated first, so 2^32 + 1 reads y.
    switch (low32(i)) {
        case 1: return s.y;
        case 2: return s.z;
        case 3: return s.w;
        default: return s.x;
    }
}

// set_seed(a, b, c, d): the state words as given, zeros included.
void random_generator_set_seed(RandomGeneratorObject& g, SQInteger a, SQInteger b, SQInteger c, SQInteger d) {
    RandomState& s = g.state;
    // The words are stored unchanged, zeros included, bypassing the default substitution done by
    // seed_from_words.
    s.x = uint32_t(low32(a));
    s.y = uint32_t(low32(b));
    s.z = uint32_t(low32(c));
    s.w = uint32_t(low32(d));
}

// --- PerlinNoise ---------------------------------------------------------------------------------

// PerlinNoise() seeds the table with the time seed, PerlinNoise(s) with s.
SQInteger perlin_noise_constructor(HSQUIRRELVM v) {
    uint32_t seed;
    if (argument_count(v) == 0) {
        // The clock seed goes straight into the table without passing through a RandomState, so
        // equal seeds give identical tables.
        seed = RandomState::time_seed();
    } else {
        SQInteger s;
        if (!get_integer(v, 2, s)) return SQ_ERROR;
        seed = uint32_t(low32(s));
    }
    // The table is shuffled inside the callback, before the script receives the object.
    return construct_game_object<PerlinNoiseObject>(v, [&](PerlinNoiseObject& o) { o.table.build(seed); });
}

// These draws advance the shared global generator, so they interleave with every other user of
// global_random.
SQInteger system_get_random_int(SQInteger min, SQInteger max) { return random_int_between(global_random(), min, max); }
float system_get_random_float(Optional<float> min, Optional<float> max) {
    return random_float_between(global_random(), min, max);
}

float perlin_noise_noise1(PerlinNoiseObject& p, float x) { return p.table.noise1(x); }

}  // namespace

void register_random_bindings() {
    ScriptValue generator = bind_class(RandomGeneratorObject::class_info, SQInteger(sizeof(RandomGeneratorObject)),
                                       "A seeded xorshift128 random generator of its own.");
    using K = Bind<RandomGeneratorObject>;
    register_functions(generator, {
        FunctionEntry("constructor", random_generator_constructor,
         arguments<Optional<SQInteger>, Optional<SQInteger>, Optional<SQInteger>, Optional<SQInteger>>,
         "(), (seed) or (a, b, c, d): a generator seeded from the clock, from one seed word, or with the four state words."),
        K::call<random_generator_get_random_int>("get_random_int",
         "(min, max) → integer: a number in [min, max] drawn from this generator."),
        K::call<random_generator_get_random_float>("get_random_float",
         "() or (min, max) → float: a number in [0, 1], or in [min, max], drawn from this generator; min > max throws."),
        K::call<random_generator_get_seed>("get_seed", "(i) → integer: state word i (0 to 3; another index gives word 0)."),
        K::call<random_generator_set_seed>("set_seed", "(a, b, c, d): sets the four state words as given."),
    });

    ScriptValue noise = bind_class(PerlinNoiseObject::class_info, SQInteger(sizeof(PerlinNoiseObject)),
                                   "One-dimensional Perlin noise over a seeded table.");
    // Takes one optional integer, matching the constructor's zero-or-one seed.
    register_function(noise, "constructor", perlin_noise_constructor, arguments<Optional<SQInteger>>,
                      "() or (seed): a noise table seeded from the clock or from the seed.");
    register_functions(noise, {Bind<PerlinNoiseObject>::call<perlin_noise_noise1>(
                                  "noise1", "(x) → float: smooth noise at x, 0 at every whole number.")});
    // The System table is also filled by other registrations, so it is fetched if it already
    // exists rather than replaced.
    register_functions(get_or_create_root_table("System"), {
                                                               bind_function<system_get_random_int>("get_random_int",
                                                                "(min, max) → integer: a number in [min, max] drawn from the engine's global generator."),
                                                               bind_function<system_get_random_float>("get_random_float",
                                                                "() or (min, max) → float: a number in [0, 1], or in [min, max], from the global generator; min > max throws \"Expecting get_random_float( min, max ), min must be < max.\"."),
                                                           });
}

}  // namespace me
