// Fixed-point arithmetic against independent references over many values: the bit-by-bit
// square root against a floating-point estimate corrected to the exact floor, the dot-product
// sign against 128-bit arithmetic, and float conversion at the ends of the range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "math/fixed.h"

namespace me {
namespace {

uint64_t reference_isqrt(unsigned __int128 n) {
    auto r = uint64_t(std::sqrt(static_cast<long double>(n)));
    while (static_cast<unsigned __int128>(r) * r > n) --r;
    while (static_cast<unsigned __int128>(r + 1) * (r + 1) <= n) ++r;
    return r;
}

TEST(FixedSqrt, MatchesTheExactFloorRoot) {
    std::mt19937_64 rng(7);
    const uint64_t max_s = uint64_t(3) << 46;  // the largest sum of three squares in 16.16
    std::vector<uint64_t> values = {0, 1, 2, 3, 4, 65535, 65536, max_s, max_s - 1, uint64_t(1) << 46};
    for (uint64_t r = 1; r < 3000; ++r) {  // perfect squares of s·65536 and their neighbours
        values.push_back(r * r);
        values.push_back(r * r - 1);
    }
    for (int i = 0; i < 20000; ++i) values.push_back(rng() % (max_s + 1));
    for (uint64_t s : values)
        ASSERT_EQ(fixed_sqrt_scaled(s), reference_isqrt(static_cast<unsigned __int128>(s) << 16)) << "s = " << s;
}

TEST(FixedLength3, SquaresAreTruncatedBeforeTheRoot) {
    struct Case {
        int32_t x, y, z, expected;
    } cases[] = {
        {196608, 262144, 0, 327680},
        {0, 0, 0, 0},
        {1, 0, 0, 0},
        {-1, -1, -1, 0},
        {256, 0, 0, 256},
        {-65536, 0, 0, 65536},
        // 2^31·√3 does not fit: the low 32 bits come back
        {INT32_MIN, INT32_MIN, INT32_MIN, low32(int64_t(reference_isqrt(static_cast<unsigned __int128>(3) << 62)))},
    };
    for (const Case& c : cases) EXPECT_EQ(fixed_length3(c.x, c.y, c.z), c.expected) << c.x << " " << c.y << " " << c.z;
}

TEST(FixedDotSign, ExactOverTheWholeRange) {
    std::mt19937 rng(11);
    const int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -65536, -1, 0, 1, 65536, INT32_MAX};
    auto check = [](int32_t ux, int32_t uy, int32_t vx, int32_t vy) {
        __int128 sum = static_cast<__int128>(int64_t(ux) * vx) + static_cast<__int128>(int64_t(uy) * vy);
        int expected = sum > 0 ? 1 : (sum < 0 ? -1 : 0);
        ASSERT_EQ(fixed2_dot_product_sign(ux, uy, vx, vy), expected) << ux << " " << uy << " " << vx << " " << vy;
    };
    for (int32_t a : extremes)
        for (int32_t b : extremes)
            for (int32_t c : extremes)
                for (int32_t d : extremes) check(a, b, c, d);
    for (int i = 0; i < 100000; ++i) check(int32_t(rng()), int32_t(rng()), int32_t(rng()), int32_t(rng()));
}

TEST(FixedFromFloat, KeepsTheLowBitsAndNeverTrapsOnExtremes) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float f;
        int32_t expected;
    } cases[] = {
        {-1.5f, -98304},
        {2.0f, 131072},
        {1.0f / 131072.0f, 0},  // half a raw unit truncates to 0
        {-1.0f / 131072.0f, 0},
        {32767.984375f, 2147482624},  // the largest float below 32768
        {32768.0f, INT32_MIN},  // wraps like fixed_from_int(32768)
        {40000.0f, low32(int64_t(40000) * 65536)},
        {1.0e12f, low32(int64_t(1.0e12f * 65536.0f))},
        {1.0e30f, 0},  // a multiple of 2^40
        {-1.0e30f, 0},
        {inf, 0},
        {-inf, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(fixed_from_float(c.f), c.expected) << c.f;
}

TEST(FixedArithmetic, RoundingAndWrapping) {
    EXPECT_EQ(fixed_mul(-1, 1), -1);
    EXPECT_EQ(fixed_mul(INT32_MIN, INT32_MIN), low32((int64_t(1) << 62) >> 16));
    EXPECT_EQ(fixed_div(-65536, 196608), -21845);  // toward zero, not toward minus infinity
    EXPECT_EQ(fixed_div(INT32_MIN, -1), 0);          // 2^47: low 32 bits are zero
    EXPECT_EQ(fixed_div(INT32_MIN, 1), 0);
    EXPECT_EQ(fixed_div(1, INT32_MIN), 0);
    EXPECT_EQ(fixed_lerp(INT32_MIN, INT32_MAX, 65536), INT32_MAX);
    EXPECT_EQ(fixed_lerp(INT32_MAX, INT32_MIN, 65536), INT32_MIN);
    EXPECT_EQ(fixed_lerp(5, 9, 0), 5);
    EXPECT_EQ(fixed_from_int(-32768), INT32_MIN);
    EXPECT_EQ(fixed_to_int(INT32_MIN), -32768);
    EXPECT_EQ(low32(int64_t(1) << 32 | 5), 5);
    EXPECT_EQ(low32(0x80000000LL), INT32_MIN);
}

}  // namespace
}  // namespace me
