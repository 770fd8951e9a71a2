#include "math/random_bindings.h"

#include <new>

#include "math/fixed.h"
#include "math/math_bindings.h"
#include "script/binding.h"

namespace me {

ClassInfo RandomGeneratorObject::class_info("RandomGeneratorObject", "RandomGenerator", &GameObject::class_info);
ClassInfo PerlinNoiseObject::class_info("PerlinNoiseObject", "PerlinNoise", &GameObject::class_info);

namespace {


SQInteger argument_count(HSQUIRRELVM v) { return sq_gettop(v) - 1; }

// --- RandomGenerator -----------------------------------------------------------------------------

// RandomGenerator(), RandomGenerator(s), RandomGenerator(a, b, c, d): time seed, one seed
// word, or the four state words.
SQInteger random_generator_constructor(HSQUIRRELVM v) {
    RandomState seeded;
    SQInteger count = argument_count(v);
    if (count == 0) {
        seeded.seed_from_time();
    } else {
        SQInteger w[4] = {};
        if (!get_integer(v, 2, w[0])) return SQ_ERROR;
        if (count == 1) {
            seeded.seed_from_word(uint32_t(low32(w[0])));
        } else {
            for (int i = 1; i < 4; ++i)
                if (!get_integer(v, 2 + i, w[i])) return SQ_ERROR;
            seeded.seed_from_words(uint32_t(low32(w[0])), uint32_t(low32(w[1])), uint32_t(low32(w[2])),
                                   uint32_t(low32(w[3])));
        }
    }
    return construct_game_object<RandomGeneratorObject>(v,
                                            [&](RandomGeneratorObject& o) { o.state = seeded; });
}

SQInteger random_generator_get_random_int(HSQUIRRELVM v) {
    auto* self = get_self<RandomGeneratorObject>(v);
    return self ? push_random_int(v, self->state, 2) : SQ_ERROR;
}

SQInteger random_generator_get_random_float(HSQUIRRELVM v) {
    auto* self = get_self<RandomGeneratorObject>(v);
    return self ? push_random_float(v, self->state, 2) : SQ_ERROR;
}

// get_seed(i): 1 → y, 2 → z, 3 → w, anything else → x.
SQInteger random_generator_get_seed(HSQUIRRELVM v) {
    auto* self = get_self<RandomGeneratorObject>(v);
    if (!self) return SQ_ERROR;
    SQInteger i;
    if (!get_integer(v, 2, i)) return SQ_ERROR;
    const RandomState& s = self->state;
    uint32_t word;
    switch (low32(i)) {
        case 1: word = s.y; break;
        case 2: word = s.z; break;
        case 3: word = s.w; break;
        default: word = s.x; break;
    }
    sq_pushinteger(v, SQInteger(word));
    return 1;
}

// set_seed(a, b, c, d): the state words as given, zeros included.
SQInteger random_generator_set_seed(HSQUIRRELVM v) {
    auto* self = get_self<RandomGeneratorObject>(v);
    if (!self) return SQ_ERROR;
    SQInteger w[4];
    for (int i = 0; i < 4; ++i)
        if (!get_integer(v, 2 + i, w[i])) return SQ_ERROR;
    RandomState& s = self->state;
    s.x = uint32_t(low32(w[0]));
    s.y = uint32_t(low32(w[1]));
    s.z = uint32_t(low32(w[2]));
    s.w = uint32_t(low32(w[3]));
    return 0;
}

// --- PerlinNoise ---------------------------------------------------------------------------------

// PerlinNoise() seeds the table with the time seed, PerlinNoise(s) with s.
SQInteger perlin_noise_constructor(HSQUIRRELVM v) {
    uint32_t seed;
    if (argument_count(v) == 0) {
        seed = RandomState::time_seed();
    } else {
        SQInteger s;
        if (!get_integer(v, 2, s)) return SQ_ERROR;
        seed = uint32_t(low32(s));
    }
    return construct_game_object<PerlinNoiseObject>(v, [&](PerlinNoiseObject& o) { o.table.build(seed); });
}

SQInteger system_get_random_int(HSQUIRRELVM v) { return push_random_int(v, global_random(), 2); }
SQInteger system_get_random_float(HSQUIRRELVM v) { return push_random_float(v, global_random(), 2); }

SQInteger perlin_noise_noise1(HSQUIRRELVM v) {
    auto* self = get_self<PerlinNoiseObject>(v);
    if (!self) return SQ_ERROR;
    float x;
    if (!get_float(v, 2, x)) return SQ_ERROR;
    sq_pushfloat(v, self->table.noise1(x));
    return 1;
}

}  // namespace

SQInteger push_random_int(HSQUIRRELVM v, RandomState& r, SQInteger first) {
    SQInteger min, max;
    if (!get_integer(v, first, min) || !get_integer(v, first + 1, max)) return SQ_ERROR;
    sq_pushinteger(v, SQInteger(r.random_int(low32(min), low32(max))));
    return 1;
}

SQInteger push_random_float(HSQUIRRELVM v, RandomState& r, SQInteger first) {
    if (sq_gettop(v) < first) {
        sq_pushfloat(v, r.random_unit());
        return 1;
    }
    float min, max;
    if (!get_float(v, first, min) || !get_float(v, first + 1, max)) return SQ_ERROR;
    if (min > max) return sq_throwerror(v, "Expecting get_random_float( min, max ), min must be < max.");
    sq_pushfloat(v, r.random_float(min, max));
    return 1;
}

void register_random_bindings() {
    ScriptValue generator = bind_class(RandomGeneratorObject::class_info, SQInteger(sizeof(RandomGeneratorObject)),
                                       "A seeded xorshift128 random generator of its own.");
    register_functions(generator, {
        {"constructor", random_generator_constructor,
         "(), (seed) or (a, b, c, d): a generator seeded from the clock, from one seed word, or with the four state words."},
        {"get_random_int", random_generator_get_random_int,
         "(min, max) → integer: a number in [min, max] drawn from this generator."},
        {"get_random_float", random_generator_get_random_float,
         "() or (min, max) → float: a number in [0, 1], or in [min, max], drawn from this generator; min > max throws."},
        {"get_seed", random_generator_get_seed, "(i) → integer: state word i (0 to 3; another index gives word 0)."},
        {"set_seed", random_generator_set_seed, "(a, b, c, d): sets the four state words as given."},
    });

    ScriptValue noise = bind_class(PerlinNoiseObject::class_info, SQInteger(sizeof(PerlinNoiseObject)),
                                   "One-dimensional Perlin noise over a seeded table.");
    register_function(noise, "constructor", perlin_noise_constructor,
                      "() or (seed): a noise table seeded from the clock or from the seed.");
    register_function(noise, "noise1", perlin_noise_noise1, "(x) → float: smooth noise at x, 0 at every whole number.");
    register_functions(get_or_create_root_table("System"), {
                                                               {"get_random_int", system_get_random_int,
                                                                "(min, max) → integer: a number in [min, max] drawn from the engine's global generator."},
                                                               {"get_random_float", system_get_random_float,
                                                                "() or (min, max) → float: a number in [0, 1], or in [min, max], from the global generator; min > max throws \"Expecting get_random_float( min, max ), min must be < max.\"."},
                                                           });
}

}  // namespace me
