// Checks shared by the PNG and JPEG fuzz targets: what every decoded picture must satisfy.
#pragma once

#include <cstdlib>
#include <cstring>

#include "image/image.h"

namespace me::fuzz {

inline void require(bool condition) {
    if (!condition) std::abort();
}

// A failed decode leaves nothing behind.
inline void check_empty(const Image& image) {
    require(image.empty() && image.width() == 0 && image.height() == 0 && image.image_width() == 0 &&
            image.image_height() == 0 && image.capacity() == 0);
}

// Sizes within the limit, the buffer as the flags ask, the edges repeated.
inline void check_decoded(const Image& image, DecodeFlags flags) {
    int32_t w = image.image_width(), h = image.image_height();
    require(w >= 1 && h >= 1 && w <= kMaxImageSide && h <= kMaxImageSide);
    bool extend = has_flag(flags, DecodeFlags::extend_pow2);
    require(image.width() == (extend ? next_power_of_two(w) : w));
    require(image.height() == (extend ? next_power_of_two(h) : h));
    require(is_16bit(image.format()) == has_flag(flags, DecodeFlags::to_16bit));
    if (image.format() == ImageFormat::rgba5551) require(has_flag(flags, DecodeFlags::use_5551));
    int32_t bpp = bytes_per_pixel(image.format());
    size_t stride = size_t(image.row_bytes());
    require(size_t(image.capacity()) == stride * size_t(image.height()));
    const uint8_t* p = image.pixels();
    for (int32_t y = 0; y < image.height(); ++y) {
        const uint8_t* row = p + size_t(y) * stride;
        if (y >= h) {
            require(std::memcmp(row, p + size_t(h - 1) * stride, stride) == 0);
            continue;
        }
        for (int32_t x = w; x < image.width(); ++x)
            require(std::memcmp(row + size_t(x) * bpp, row + size_t(w - 1) * bpp, size_t(bpp)) == 0);
    }
}

// The one-pass decode with flags equals the plain decode followed by the whole-picture
// operations; those operations are exercised on the way.
inline void check_against_plain(const Image& direct, Image& plain, DecodeFlags flags) {
    check_decoded(plain, DecodeFlags::none);
    if (has_flag(flags, DecodeFlags::extend_pow2)) require(plain.extend_to_power_of_two());
    if (has_flag(flags, DecodeFlags::to_16bit))
        plain.convert_to_16bit(has_flag(flags, DecodeFlags::premultiply), has_flag(flags, DecodeFlags::use_5551));
    else if (has_flag(flags, DecodeFlags::premultiply))
        plain.premultiply_alpha();
    require(plain.format() == direct.format() && plain.width() == direct.width() && plain.height() == direct.height() &&
            plain.image_width() == direct.image_width() && plain.image_height() == direct.image_height());
    require(std::memcmp(plain.pixels(), direct.pixels(), size_t(direct.capacity())) == 0);
}

// The colour-key mask leaves no key-coloured pixel and keeps the sizes.
inline void check_mask(Image& image) {
    if (is_16bit(image.format())) return;
    int32_t w = image.width(), h = image.height(), iw = image.image_width(), ih = image.image_height();
    image.apply_mask_color();
    require(image.format() == ImageFormat::rgba8 && image.width() == w && image.height() == h &&
            image.image_width() == iw && image.image_height() == ih);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint32_t pixel = image.get_pixel(x, y);
            require((pixel & 0xFFFFFF) != 0xFF00FF || pixel == 0);
        }
}

}  // namespace me::fuzz
