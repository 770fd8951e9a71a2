// Decoding a 2048 × 2048 RGBA PNG through the engine's decoder, compared in the same run with
// libpng's own decode of the same file into a plain buffer (png_read_image into row pointers).
// The engine decodes straight into the final buffer, so with the flags a texture uses
// (power-of-two extension and premultiplication) it should stay within 1.3 times libpng.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <png.h>

#include "bench/png_reference.h"
#include "bench/support.h"
#include "image/image.h"

using namespace me;
using namespace bench;

namespace {

constexpr int kSide = 2048;
constexpr int kRuns = 9;

}  // namespace

int main() {
    std::vector<uint8_t> file = make_png(kSide);
    std::printf("image_decode: %dx%d RGBA PNG, %zu bytes, median of %d runs\n", kSide, kSide, file.size(), kRuns);

    struct Variant {
        const char* name;
        DecodeFlags flags;
    };
    const Variant variants[] = {
        {"engine, no flags", DecodeFlags::none},
        {"engine, extend + premultiply (texture default)", DecodeFlags::extend_pow2 | DecodeFlags::premultiply},
        {"engine, extend + premultiply + 16-bit 4444", DecodeFlags::extend_pow2 | DecodeFlags::premultiply | DecodeFlags::to_16bit},
    };
    constexpr int kVariants = sizeof variants / sizeof variants[0];
    std::vector<double> reference_times;
    std::vector<double> times[kVariants];
    std::vector<uint8_t> plain;
    Image image;
    // Interleaved, so that a busy moment of the shared machine hits every candidate alike.
    for (int run = 0; run < kRuns; ++run) {
        // A fresh buffer each time, as the engine's decoder allocates one for every picture.
        std::vector<uint8_t> fresh;
        Clock::time_point start = Clock::now();
        libpng_decode(file, fresh);
        reference_times.push_back(microseconds_since(start));
        plain = std::move(fresh);
        for (int v = 0; v < kVariants; ++v) {
            start = Clock::now();
            if (!image.decode_png(file.data(), file.size(), variants[v].flags)) return 1;
            times[v].push_back(microseconds_since(start));
        }
    }
    // The engine's plain decode must be the same picture as libpng's.
    if (!image.decode_png(file.data(), file.size(), DecodeFlags::none) || size_t(image.capacity()) != plain.size() ||
        std::memcmp(image.pixels(), plain.data(), plain.size()) != 0) {
        std::printf("image_decode: pictures differ\n");
        return 1;
    }
    double reference = median(reference_times);
    std::printf("  %-50s %8.2f ms\n", "libpng into a plain buffer", reference / 1000.0);
    for (int v = 0; v < kVariants; ++v) {
        double t = median(times[v]);
        std::printf("  %-50s %8.2f ms  ratio %.3f\n", variants[v].name, t / 1000.0, t / reference);
    }
    return 0;
}
