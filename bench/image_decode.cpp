// Decoding a 2048 × 2048 RGBA PNG through the engine's decoder, compared in the same run with
// libpng's own decode of the same file into a plain buffer (png_read_image into row pointers).
// The engine decodes straight into the final buffer, so with the flags a texture uses
// (power-of-two extension and premultiplication) it should stay within 1.3 times libpng.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <png.h>

#include "bench/support.h"
#include "image/image.h"

using namespace me;
using namespace bench;

namespace {

constexpr int kSide = 2048;
constexpr int kRuns = 9;

[[noreturn]] void png_failed(png_structp, png_const_charp message) {
    std::fprintf(stderr, "libpng: %s\n", message);
    std::exit(1);
}

void append(png_structp png, png_bytep data, size_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}
void flush(png_structp) {}

// Game-art-like content: smooth gradients, flat shapes with hard edges, a transparent border
// and some noise, so that the file compresses about as well as a real sprite sheet.
std::vector<uint8_t> make_png() {
    std::vector<uint8_t> pixels(size_t(kSide) * kSide * 4);
    uint32_t noise = 1;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            uint8_t* p = &pixels[(size_t(y) * kSide + x) * 4];
            noise = noise * 1664525u + 1013904223u;
            int cell = ((x / 128) + (y / 128)) % 3;
            bool inside = (x % 128 - 64) * (x % 128 - 64) + (y % 128 - 64) * (y % 128 - 64) < 50 * 50;
            p[0] = uint8_t(inside ? 40 + cell * 80 : x / 8);
            p[1] = uint8_t(inside ? 200 - cell * 60 : y / 8);
            p[2] = uint8_t(((x + y) / 16) ^ ((noise >> 29) & 3));
            p[3] = uint8_t(inside ? 255 : (x % 128 < 8 || y % 128 < 8) ? 0 : 160 + ((noise >> 28) & 7));
        }
    std::vector<uint8_t> file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &file, append, flush);
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kSide; ++y) png_write_row(png, &pixels[size_t(y) * kSide * 4]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return file;
}

struct Source {
    const std::vector<uint8_t>* file;
    size_t at;
};

void read_bytes(png_structp png, png_bytep out, size_t size) {
    auto* s = static_cast<Source*>(png_get_io_ptr(png));
    if (size > s->file->size() - s->at) png_error(png, "end of data");
    std::memcpy(out, s->file->data() + s->at, size);
    s->at += size;
}

// libpng alone: the whole picture into one plain buffer.
void libpng_decode(const std::vector<uint8_t>& file, std::vector<uint8_t>& out) {
    Source source{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_read_fn(png, &source, read_bytes);
    png_read_info(png, info);
    png_read_update_info(png, info);
    size_t stride = png_get_rowbytes(png, info);
    out.resize(stride * png_get_image_height(png, info));
    std::vector<png_bytep> rows(png_get_image_height(png, info));
    for (size_t y = 0; y < rows.size(); ++y) rows[y] = out.data() + y * stride;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
}

}  // namespace

int main() {
    std::vector<uint8_t> file = make_png();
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
