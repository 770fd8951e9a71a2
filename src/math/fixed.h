// 16.16 fixed-point arithmetic. A fixed-point value is a signed 32-bit integer whose low 16
// bits are the fraction; every operation is exact integer arithmetic with 64-bit intermediates
// and keeps the low 32 bits of its result, so every machine computes the same values.
#pragma once

#include <cmath>
#include <cstdint>

namespace me {

using fixed_t = int32_t;

constexpr int32_t kFixedOne = 65536;

// The low 32 bits of a (64-bit) value, sign-extended: how a script integer becomes a
// fixed-point value or any other signed 32-bit quantity.
constexpr int32_t low32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

constexpr fixed_t fixed_from_int(int64_t n) { return int32_t(uint32_t(uint64_t(n)) << 16); }

constexpr int32_t fixed_to_int(fixed_t x) { return x >> 16; }

inline float fixed_to_float(fixed_t x) { return float(x) * (1.0f / 65536.0f); }

// f × 65536 truncated toward zero, low 32 bits. Values beyond the 64-bit range are multiples
// of 2^40 and so have zero low bits; NaN gives 0.
inline fixed_t fixed_from_float(float f) {
    float scaled = f * 65536.0f;
    if (!(std::fabs(scaled) < 9.2233720368547758e18f)) return 0;
    return low32(int64_t(scaled));
}

// (a × b) >> 16 on the exact 64-bit product; rounds toward minus infinity.
constexpr fixed_t fixed_mul(fixed_t a, fixed_t b) { return low32((int64_t(a) * int64_t(b)) >> 16); }

// (a × 65536) ÷ b with truncation toward zero. The caller rejects b = 0. The dividend has at
// most 48 significant bits, so the quotient always fits in 64 bits.
constexpr fixed_t fixed_div(fixed_t a, fixed_t b) { return low32((int64_t(a) << 16) / int64_t(b)); }

// a + ((b − a) × t) >> 16, with b − a wrapping on 32 bits.
constexpr fixed_t fixed_lerp(fixed_t a, fixed_t b, fixed_t t) {
    int32_t d = int32_t(uint32_t(b) - uint32_t(a));
    int32_t p = low32((int64_t(d) * int64_t(t)) >> 16);
    return int32_t(uint32_t(p) + uint32_t(a));
}

// Sign (−1, 0, 1) of the exact dot product u.x·v.x + u.y·v.y. Comparing one product with the
// negated other keeps the test exact where the plain 64-bit sum would overflow (both products
// 2^62).
constexpr int fixed2_dot_product_sign(fixed_t ux, fixed_t uy, fixed_t vx, fixed_t vy) {
    int64_t p = int64_t(ux) * int64_t(vx);
    int64_t q = -(int64_t(uy) * int64_t(vy));  // products lie in [−2^62 + 2^31, 2^62]: no overflow
    return (p > q) - (p < q);
}

// floor(sqrt(s · 65536)) by the bit-by-bit method over the 80-bit number s · 65536: 40 steps of
// two bits each, the first 32 taking the bits of s from the top, the last 8 taking zeros.
constexpr uint64_t fixed_sqrt_scaled(uint64_t s) {
    uint64_t remainder = 0, root = 0;
    for (int step = 0; step < 40; ++step) {
        uint64_t pair = step < 32 ? (s >> (62 - 2 * step)) & 3u : 0u;
        remainder = (remainder << 2) | pair;
        root <<= 1;
        if (remainder >= 2 * root + 1) {
            remainder -= 2 * root + 1;
            ++root;
        }
    }
    return root;
}

// Length of the fixed-point 3-vector: each square is brought down to 16.16 before the sum.
constexpr fixed_t fixed_length3(fixed_t x, fixed_t y, fixed_t z) {
    int64_t s = ((int64_t(x) * x) >> 16) + ((int64_t(y) * y) >> 16) + ((int64_t(z) * z) >> 16);
    return low32(int64_t(fixed_sqrt_scaled(uint64_t(s))));
}

}  // namespace me
