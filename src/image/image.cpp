/*
 * Pixel-format helpers, the Image buffer operations, and RowWriter, which decoders use to place
 * rows. Image owns one buffer of width × height pixels holding an image_width × image_height
 * picture at its top left. extend_to_power_of_two() and the rgb8 colour-key mask build a new Image
 * and move it over *this. RowWriter::begin() creates the target image from the decode flags. Each
 * decoded row is then written through row(y) and completed by end_row(y), which converts or
 * premultiplies it and repeats its last pixel. Finally, finish() repeats the last row down to the
 * bottom of the buffer.
 */
#include "image/image.h"

#include <cstring>
#include <new>
#include <utility>

#include "core/log.h"
#include "image/image_rows.h"

namespace me {

// The 0 returned for an unknown value makes create() refuse it.
int32_t bytes_per_pixel(ImageFormat format) {
    switch (format) {
        case ImageFormat::rgb8: return 3;
        case ImageFormat::rgba8: return 4;
        case ImageFormat::rgb565:
        case ImageFormat::rgba4444:
        case ImageFormat::rgba5551: return 2;
    }
    return 0;
}

// Doubles from 1 until n is reached: 300 gives 512, and 256 stays 256.
int32_t next_power_of_two(int32_t n) {
    int32_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// Keeps the top 5, 6 and 5 bits: r = 255 gives 31, and g = 128 gives 32.
uint16_t pixel_to_565(uint8_t r, uint8_t g, uint8_t b) {
    return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

uint16_t pixel_to_4444(uint8_t r, uint8_t g, uint8_t b, uint8_t a, bool premultiply) {
    if (!premultiply) return uint16_t((r >> 4) << 12 | (g >> 4) << 8 | (b & 0xF0) | (a >> 4));
    // 0x111112 / 2^28 is about 1/240 = 1/(15 × 16): colour × alpha nibble / 15, placed
    // straight into each field by the shift.
    uint32_t alpha = a / 16u;
    // Worked case: a = 128 gives nibble 8 and k = 0x888890, and r = 255 then yields red nibble 8,
    // which is 15 × 8 / 15.
    uint32_t k = alpha * 0x111112u;
    return uint16_t(((r * k) >> 16 & 0xF000) | ((g * k) >> 20 & 0x0F00) | ((b * k) >> 24 & 0x00F0) | alpha);
}

uint16_t pixel_to_5551(uint8_t r, uint8_t g, uint8_t b, uint8_t a, bool premultiply) {
    // Alpha is the top bit of a. With premultiplication, a = 127 gives a word of 0, while a ≥ 128
    // keeps the colour bits.
    uint16_t alpha = a >> 7;
    if (premultiply && !alpha) return 0;
    return uint16_t((r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1 | alpha);
}

namespace {

bool is_power_of_two(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

// An rgb8 source always becomes 565 whatever `to` says; an RGBA source picks 5551 or 4444 by `to`.
uint16_t convert_pixel(const uint8_t* p, ImageFormat from, ImageFormat to, bool premultiply) {
    if (from == ImageFormat::rgb8) return pixel_to_565(p[0], p[1], p[2]);
    if (to == ImageFormat::rgba5551) return pixel_to_5551(p[0], p[1], p[2], p[3], premultiply);
    return pixel_to_4444(p[0], p[1], p[2], p[3], premultiply);
}

ImageFormat format_16bit(ImageFormat from, bool use_5551) {
    if (from == ImageFormat::rgb8) return ImageFormat::rgb565;
    return use_5551 ? ImageFormat::rgba5551 : ImageFormat::rgba4444;
}

// Continues a row of `filled` pixels to `width` pixels with copies of its last pixel.
void repeat_last_pixel(uint8_t* row, int32_t filled, int32_t width, int32_t bpp) {
    // filled must be at least 1, since its last pixel is read.
    const uint8_t* last = row + size_t(filled - 1) * bpp;
    for (int32_t x = filled; x < width; ++x) std::memcpy(row + size_t(x) * bpp, last, size_t(bpp));
}

}  // namespace

Image& Image::operator=(Image&& other) noexcept {
    if (this == &other) return *this;
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    image_width_ = std::exchange(other.image_width_, 0);
    image_height_ = std::exchange(other.image_height_, 0);
    format_ = std::exchange(other.format_, ImageFormat::rgb8);
    pixels_ = std::move(other.pixels_);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
}

void Image::clear() {
    pixels_.reset();
    width_ = height_ = image_width_ = image_height_ = capacity_ = 0;
    format_ = ImageFormat::rgb8;
}

bool Image::create(int32_t width, int32_t height, ImageFormat format) {
    return create(width, height, format, width, height);
}

bool Image::create(int32_t width, int32_t height, ImageFormat format, int32_t image_width, int32_t image_height) {
    clear();
    int32_t bpp = bytes_per_pixel(format);
    // Computed in 64 bits before the limit check, so 50000 × 50000 × 4 is refused rather than
    // wrapping.
    int64_t bytes = int64_t(width) * height * bpp;
    if (width <= 0 || height <= 0 || bpp == 0 || bytes > INT32_MAX || image_width <= 0 || image_height <= 0 ||
        image_width > width || image_height > height) {
        log_error("Invalid image size or format.");
        return false;
    }
    // nothrow new, so an allocation failure is logged and returned as false.
    pixels_.reset(new (std::nothrow) uint8_t[size_t(bytes)]);
    if (!pixels_) {
        log_error("Out of memory for an image.");
        return false;
    }
    width_ = width;
    height_ = height;
    image_width_ = image_width;
    image_height_ = image_height;
    format_ = format;
    capacity_ = int32_t(bytes);
    return true;
}

bool Image::extend_to_power_of_two() {
    // Nothing to do for an empty image or for one whose sides are already powers of two.
    if (empty() || (is_power_of_two(width_) && is_power_of_two(height_))) return true;
    if (is_16bit(format_)) {
        log_error("Image::extend_to_power_of_two() not supported for 16bpp.");
        return false;
    }
    Image bigger;
    if (!bigger.create(next_power_of_two(width_), next_power_of_two(height_), format_, image_width_, image_height_))
        return false;
    int32_t bpp = bytes_per_pixel(format_);
    size_t old_stride = size_t(row_bytes());
    size_t stride = size_t(bigger.row_bytes());
    // Rows inside the old height are copied and padded with their last pixel. Each row below that
    // copies the one above it, so the old last row repeats down: a 3 × 3 buffer becomes 4 × 4 with
    // row 3 a copy of row 2.
    for (int32_t y = 0; y < bigger.height_; ++y) {
        uint8_t* dst = bigger.pixels() + size_t(y) * stride;
        if (y < height_) {
            std::memcpy(dst, pixels() + size_t(y) * old_stride, old_stride);
            repeat_last_pixel(dst, width_, bigger.width_, bpp);
        } else {
            // Row y − 1 is already final here, and y ≥ height_ ≥ 1 keeps it inside the buffer.
            std::memcpy(dst, dst - stride, stride);
        }
    }
    *this = std::move(bigger);
    return true;
}

uint32_t Image::get_pixel(int32_t x, int32_t y) const {
    if (is_16bit(format_)) {
        log_error("Image::get_pixel() not supported for 16bpp.");
        return 0;
    }
    if (empty() || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    int32_t bpp = bytes_per_pixel(format_);
    const uint8_t* p = pixels() + (size_t(y) * width_ + x) * bpp;
    uint32_t a = format_ == ImageFormat::rgba8 ? p[3] : 255u;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | a << 24;
}

void Image::apply_mask_color() {
    if (empty()) return;
    size_t count = size_t(width_) * height_;
    if (format_ == ImageFormat::rgba8) {
        uint8_t* p = pixels();
        for (size_t i = 0; i < count; ++i, p += 4)
            if (p[0] == 255 && p[1] == 0 && p[2] == 255) std::memset(p, 0, 4);
    } else if (format_ == ImageFormat::rgb8) {
        // The picture keeps its image size inside the same buffer size.
        Image masked;
        // If the new buffer cannot be made, the rgb8 image is left as it was.
        if (!masked.create(width_, height_, ImageFormat::rgba8, image_width_, image_height_)) return;
        const uint8_t* s = pixels();
        uint8_t* d = masked.pixels();
        for (size_t i = 0; i < count; ++i, s += 3, d += 4) {
            if (s[0] == 255 && s[1] == 0 && s[2] == 255) {
                std::memset(d, 0, 4);
            } else {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d[3] = 255;
            }
        }
        *this = std::move(masked);
    }
}

void Image::premultiply_alpha() {
    if (empty() || format_ != ImageFormat::rgba8) return;
    size_t count = size_t(width_) * height_;
    uint8_t* p = pixels();
    for (size_t i = 0; i < count; ++i, p += 4) premultiply_pixel(p);
}

void Image::convert_to_16bit(bool premultiply, bool use_5551) {
    if (empty() || is_16bit(format_)) return;
    // In place: pixel i is written at byte 2i after it was read from byte 3i or 4i.
    ImageFormat to = format_16bit(format_, use_5551);
    int32_t bpp = bytes_per_pixel(format_);
    size_t count = size_t(width_) * height_;
    const uint8_t* s = pixels();
    uint8_t* d = pixels();
    for (size_t i = 0; i < count; ++i, s += bpp, d += 2) {
        uint16_t word = convert_pixel(s, format_, to, premultiply);
        std::memcpy(d, &word, 2);
    }
    // The buffer keeps its size: a 4 × 4 rgba8 image of 64 bytes now uses 32 of them, and
    // capacity() still reports 64.
    format_ = to;
}

// --- RowWriter -----------------------------------------------------------------------------------

bool RowWriter::begin(Image& image, int32_t width, int32_t height, ImageFormat decoded, DecodeFlags flags) {
    // begin() must succeed before row(), end_row() or finish() are called, since they read the
    // fields and the image set here.
    image_ = &image;
    width_ = width;
    height_ = height;
    premultiply_ = has_flag(flags, DecodeFlags::premultiply);
    convert_ = has_flag(flags, DecodeFlags::to_16bit);
    decoded_bpp_ = bytes_per_pixel(decoded);
    out_format_ = convert_ ? format_16bit(decoded, has_flag(flags, DecodeFlags::use_5551)) : decoded;
    out_bpp_ = bytes_per_pixel(out_format_);
    // With conversion, each row is staged in scratch_ before end_row() packs it, and widths above
    // kMaxImageSide are refused.
    if (convert_ && width > kMaxImageSide) {  // the decoders refuse such pictures before
        log_error("Image too wide for 16-bit conversion.");
        return false;
    }
    bool extend = has_flag(flags, DecodeFlags::extend_pow2);
    int32_t buffer_width = extend ? next_power_of_two(width) : width;
    int32_t buffer_height = extend ? next_power_of_two(height) : height;
    // The picture is width × height inside a buffer that extension may make larger.
    if (!image.create(buffer_width, buffer_height, out_format_, width, height)) return false;
    stride_ = image.row_bytes();
    return true;
}

uint8_t* RowWriter::row(int32_t y) {
    // With conversion, the decoder writes decoded pixels into scratch_; otherwise it writes
    // straight into the image row.
    return convert_ ? scratch_ : image_->pixels() + size_t(y) * stride_;
}

void RowWriter::end_row(int32_t y) {
    uint8_t* dst = image_->pixels() + size_t(y) * stride_;
    if (convert_) {
        const uint8_t* s = scratch_;
        uint8_t* d = dst;
        // The decoded format is recovered from its size: 3 bytes means rgb8, and anything else
        // means rgba8.
        ImageFormat decoded = decoded_bpp_ == 3 ? ImageFormat::rgb8 : ImageFormat::rgba8;
        for (int32_t x = 0; x < width_; ++x, s += decoded_bpp_, d += 2) {
            uint16_t word = convert_pixel(s, decoded, out_format_, premultiply_);
            std::memcpy(d, &word, 2);
        }
    } else if (premultiply_ && decoded_bpp_ == 4) {
        uint8_t* p = dst;
        for (int32_t x = 0; x < width_; ++x, p += 4) premultiply_pixel(p);
    }
    // Pads the row to the buffer width; when width_ equals that width, nothing is copied.
    repeat_last_pixel(dst, width_, image_->width(), out_bpp_);
}

void RowWriter::finish() {
    uint8_t* pixels = image_->pixels();
    // Copies row height_ − 1, so this runs after the last row has been ended; the loop copies
    // nothing without vertical extension.
    const uint8_t* last = pixels + size_t(height_ - 1) * stride_;
    for (int32_t y = height_; y < image_->height(); ++y) std::memcpy(pixels + size_t(y) * stride_, last, size_t(stride_));
}

}  // namespace me
