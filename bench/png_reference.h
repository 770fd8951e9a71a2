// The picture the picture benchmarks decode, and libpng's own decode of it: the peer the
// engine's decoder is measured against.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bench {

[[noreturn]] inline void png_failed(png_structp, png_const_charp message) {
    std::fprintf(stderr, "libpng: %s\n", message);
    std::exit(1);
}

// A side × side RGBA PNG with game-art-like content: gradients, flat discs with hard edges, a
// transparent grid and a little noise, so that it compresses about as well as a sprite sheet.
inline std::vector<uint8_t> make_png(int side) {
    std::vector<uint8_t> row(size_t(side) * 4), file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &file,
        [](png_structp p, png_bytep data, size_t size) {
            auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            out->insert(out->end(), data, data + size);
        },
        [](png_structp) {});
    png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    uint32_t noise = 1;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            uint8_t* p = &row[size_t(x) * 4];
            noise = noise * 1664525u + 1013904223u;
            int cell = ((x / 128) + (y / 128)) % 3;
            bool inside = (x % 128 - 64) * (x % 128 - 64) + (y % 128 - 64) * (y % 128 - 64) < 50 * 50;
            p[0] = uint8_t(inside ? 40 + cell * 80 : x / 8);
            p[1] = uint8_t(inside ? 200 - cell * 60 : y / 8);
            p[2] = uint8_t(((x + y) / 16) ^ ((noise >> 29) & 3));
            p[3] = uint8_t(inside ? 255 : (x % 128 < 8 || y % 128 < 8) ? 0 : 160 + ((noise >> 28) & 7));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return file;
}

// libpng alone: the whole picture into one plain buffer through row pointers.
inline void libpng_decode(const std::vector<uint8_t>& file, std::vector<uint8_t>& out) {
    struct Source {
        const std::vector<uint8_t>* file;
        size_t at;
    } source{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_read_fn(png, &source, [](png_structp p, png_bytep dest, size_t size) {
        auto* s = static_cast<Source*>(png_get_io_ptr(p));
        if (size > s->file->size() - s->at) png_error(p, "end of data");
        std::memcpy(dest, s->file->data() + s->at, size);
        s->at += size;
    });
    png_read_info(png, info);
    png_read_update_info(png, info);
    size_t stride = png_get_rowbytes(png, info);
    out.resize(stride * png_get_image_height(png, info));
    std::vector<png_bytep> rows(png_get_image_height(png, info));
    for (size_t y = 0; y < rows.size(); ++y) rows[y] = out.data() + y * stride;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
}

}  // namespace bench
