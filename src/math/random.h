// The engine's pseudo-random generator (xorshift128) and its draws.
#pragma once

#include <cstdint>

namespace me {

struct RandomState {
    static constexpr uint32_t kZeroX = 123456789u, kZeroY = 362436069u, kZeroZ = 521288629u, kZeroW = 88675123u;

    uint32_t x = kZeroX, y = kZeroY, z = kZeroZ, w = kZeroW;

    uint32_t next_word() {
        uint32_t t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        w = w ^ (w >> 19) ^ t ^ (t >> 8);
        return w;
    }
    // min + high 32 bits of word × n, n = (max − min) + 1 in 33 bits.
    int32_t random_int(int32_t min, int32_t max) {
        uint64_t n = uint64_t(uint32_t(max) - uint32_t(min)) + 1u;
        uint64_t r = (uint64_t(next_word()) * n) >> 32;
        return int32_t(uint32_t(min) + uint32_t(r));
    }
    // A float in [0, 1], both ends included.
    float random_unit() {
        uint64_t r = (uint64_t(next_word()) * 16777217u) >> 32;
        return float(uint32_t(r)) * (1.0f / 16777216.0f);
    }
    float random_float(float min, float max) { return min + random_unit() * (max - min); }

    void seed_from_word(uint32_t s) { seed_from_words(s, s + (s >> 3), s + (s >> 5), s * 129u); }
    void seed_from_words(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        x = a ? a : kZeroX;
        y = b ? b : kZeroY;
        z = c ? c : kZeroZ;
        w = d ? d : kZeroW;
    }
    // The time seed: sum of the local time's fields × 1234567123 + 7654321.
    static uint32_t time_seed();
    void seed_from_time() { seed_from_word(time_seed()); }
};

// The engine's global generator, seeded from the local time when it is created at start-up.
extern RandomState* g_random;
void create_global_random();
RandomState& global_random();

}  // namespace me
