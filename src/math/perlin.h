// One-dimensional Perlin gradient noise over a seeded permutation table.
#pragma once

#include <cstdint>

namespace me {

struct PerlinTable {
    // Entries 256..511 repeat entries 0..255, so a cell and its right-hand neighbour never
    // need wrapping.
    uint8_t perm[512];
    // The seed word after the shuffle.
    uint32_t seed = 0;

    // Shuffles the identity permutation with the linear congruential sequence
    // S ← S × 214013 + 2531011 started from `s`.
    void build(uint32_t s);
    // Smooth noise at x; 0 at every whole number.
    float noise1(float x) const;
};

}  // namespace me
