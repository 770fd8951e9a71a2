// Script classes `RandomGenerator` and `PerlinNoise`.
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

}  // namespace me
