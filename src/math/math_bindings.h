#pragma once

namespace me {
// The global fixed-point and vector functions.
void register_math_bindings();
// The classes RandomGenerator and PerlinNoise, and System.get_random_int / get_random_float.
void register_random_bindings();
}  // namespace me
