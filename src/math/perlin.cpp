#include "math/perlin.h"

#include <cmath>
#include <utility>

namespace me {

namespace {

// First components of the twelve gradient directions (±1,±1,0), (±1,0,±1), (0,±1,±1): only
// they matter in one dimension.
constexpr float kGradientX[12] = {1, -1, 1, -1, 1, -1, 1, -1, 0, 0, 0, 0};

}  // namespace

void PerlinTable::build(uint32_t s) {
    for (int i = 0; i < 256; ++i) perm[i] = uint8_t(i);
    for (int i = 0; i < 256; ++i) {
        s = s * 214013u + 2531011u;
        std::swap(perm[i], perm[(s >> 16) & 0xFF]);
    }
    for (int i = 256; i < 512; ++i) perm[i] = perm[i - 256];
    seed = s;
}

float PerlinTable::noise1(float x) const {
    // From 2^23 on every float is a whole number, where the noise is 0; this also keeps the
    // cell index below within range and turns infinities and NaN into 0.
    if (!(std::fabs(x) < 8388608.0f)) return 0.0f;
    // The cell: x truncated, or x − 1 truncated for negative x (a negative whole number thus
    // lands one cell low with f = 1, which gives the same 0).
    int32_t i0 = x >= 0 ? int32_t(x) : int32_t(x - 1.0f);
    float f = x - float(i0);
    int b = i0 & 255;
    float g0 = kGradientX[perm[b] % 12];
    float g1 = kGradientX[perm[b + 1] % 12];
    float n0 = g0 * f;
    float n1 = g1 * (f - 1.0f);
    float fade = f * f * f * ((6.0f * f - 15.0f) * f + 10.0f);
    return n0 + fade * (n1 - n0);
}

}  // namespace me
