// The generator's draws at the ends of their ranges and the noise table, on the pure C++ types.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "math/perlin.h"
#include "math/random.h"

namespace me {
namespace {

// A state whose next word is `word`: with x = 0 the step reduces to w ^ (w >> 19).
RandomState state_giving(uint32_t word) {
    RandomState s;
    s.x = s.y = s.z = 0;
    s.w = word ^ (word >> 19);  // inverts w ^ (w >> 19), as (w >> 19) >> 19 is 0
    return s;
}

TEST(RandomDraws, MultiplyHighMapping) {
    struct Case {
        uint32_t word;
        int32_t min, max, expected;
    } cases[] = {
        {0x7FFFFFFFu, 0, 1, 0},
        {0x80000000u, 0, 1, 1},
        {0xFFFFFFFFu, 0, 9, 9},
        {0u, 0, 9, 0},
        {0x12345678u, INT32_MIN, INT32_MAX, int32_t(uint32_t(INT32_MIN) + 0x12345678u)},  // n = 2^32
        {0xFFFFFFFFu, 7, 7, 7},
        // max below min: n wraps to 2^32 − 4, the result wraps to 32 bits
        {0xFFFFFFFFu, 10, 5, int32_t(uint32_t(10) + uint32_t((uint64_t(0xFFFFFFFFu) * 0xFFFFFFFCull) >> 32))},
    };
    for (const Case& c : cases) {
        RandomState s = state_giving(c.word);
        EXPECT_EQ(s.random_int(c.min, c.max), c.expected) << std::hex << c.word;
    }
}

TEST(RandomDraws, UnitIncludesBothEnds) {
    RandomState lo = state_giving(0), hi = state_giving(0xFFFFFFFFu), mid = state_giving(0x80000000u);
    EXPECT_EQ(lo.random_unit(), 0.0f);
    EXPECT_EQ(hi.random_unit(), 1.0f);
    EXPECT_EQ(mid.random_unit(), 0.5f);
    RandomState f = state_giving(0xFFFFFFFFu);
    EXPECT_EQ(f.random_float(-2.0f, 6.0f), 6.0f);
}

TEST(RandomSeeding, ZeroWordsAreReplaced) {
    RandomState s;
    s.seed_from_word(0);
    EXPECT_EQ(s.x, 123456789u);
    EXPECT_EQ(s.y, 362436069u);
    EXPECT_EQ(s.z, 521288629u);
    EXPECT_EQ(s.w, 88675123u);
    s.seed_from_word(0x80000000u);  // w = s × 129 wraps to 0x80000000, nothing replaced
    EXPECT_EQ(s.y, 0x80000000u + 0x10000000u);
    EXPECT_EQ(s.z, 0x80000000u + 0x04000000u);
    EXPECT_EQ(s.w, 0x80000000u);
}

TEST(Perlin, TableIsARepeatedPermutation) {
    for (uint32_t seed : {0u, 1u, 12345u, 0xFFFFFFFFu}) {
        PerlinTable t;
        t.build(seed);
        int seen[256] = {};
        for (int i = 0; i < 256; ++i) {
            ++seen[t.perm[i]];
            ASSERT_EQ(t.perm[i + 256], t.perm[i]);
        }
        for (int i = 0; i < 256; ++i) ASSERT_EQ(seen[i], 1) << "seed " << seed << " value " << i;
    }
}

TEST(Perlin, SeedWordAdvancesThroughTheShuffle) {
    PerlinTable t;
    t.build(0);
    uint32_t s = 0;
    for (int i = 0; i < 256; ++i) s = s * 214013u + 2531011u;
    EXPECT_EQ(t.seed, s);
}

TEST(Perlin, ZeroAtWholeNumbersAndBeyondThePrecisionOfFloats) {
    PerlinTable t;
    t.build(3);
    for (int i = -600; i <= 600; ++i) ASSERT_EQ(t.noise1(float(i)), 0.0f) << i;
    EXPECT_EQ(t.noise1(1.0e10f), 0.0f);
    EXPECT_EQ(t.noise1(-1.0e10f), 0.0f);
    EXPECT_EQ(t.noise1(std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_EQ(t.noise1(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    // the last representable half-step below 2^23 still goes through the formula
    EXPECT_EQ(t.noise1(8388607.5f), t.noise1(float(8388607 & 255) + 0.5f));
}

}  // namespace
}  // namespace me
