// Script classes `RandomGenerator` and `PerlinNoise`, and the argument handling of random
// draws shared with the `System` random functions.
#pragma once

#include <squirrel.h>

#include "core/object.h"
#include "math/perlin.h"
#include "math/random.h"

namespace me {

// A generator with its own state, seeded by the script that made it.
class RandomGeneratorObject : public GameObject {
    ME_DECLARE_CLASS()
public:
    RandomState state;
};

class PerlinNoiseObject : public GameObject {
    ME_DECLARE_CLASS()
public:
    PerlinTable table;
};

// Draw functions reading their arguments from stack index `first` on (2 for a method or a
// function in a table) and pushing the result:
// - min, max integers ("Expecting integer.") → random_int(min, max);
// - no argument → random_unit(); min, max numbers ("Expecting float.") → random_float(min, max),
//   with min greater than max refused ("Expecting get_random_float( min, max ), min must be < max.").
SQInteger push_random_int(HSQUIRRELVM v, RandomState& r, SQInteger first);
SQInteger push_random_float(HSQUIRRELVM v, RandomState& r, SQInteger first);

}  // namespace me
