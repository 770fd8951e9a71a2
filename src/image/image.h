// The CPU-side picture that textures are made from: PNG and JPEG decoding from memory, pixel
// formats and their conversions, power-of-two extension, the colour-key mask and
// premultiplication. Nothing here touches the GL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace me {

enum class ImageFormat : int32_t {
    rgb8 = 0,      // bytes R, G, B
    rgba8 = 1,     // bytes R, G, B, A
    rgb565 = 2,    // 16-bit word, R 15-11, G 10-5, B 4-0
    rgba4444 = 3,  // 16-bit word, R 15-12, G 11-8, B 7-4, A 3-0
    rgba5551 = 4,  // 16-bit word, R 15-11, G 10-6, B 5-1, A 0
};

// Bytes per pixel of a format; 0 for a value outside the enumeration.
int32_t bytes_per_pixel(ImageFormat format);
inline bool is_16bit(ImageFormat format) {
    return format == ImageFormat::rgb565 || format == ImageFormat::rgba4444 || format == ImageFormat::rgba5551;
}

// What a decoder does to the picture on its way into the buffer.
enum class DecodeFlags : uint32_t {
    none = 0,
    extend_pow2 = 1,  // buffer of power-of-two width and height, edges repeated
    premultiply = 2,  // colour of RGBA pixels multiplied by alpha
    to_16bit = 4,     // rgb8 → rgb565, rgba8 → rgba4444 ...
    use_5551 = 8,     // ... or rgba5551
};
constexpr DecodeFlags operator|(DecodeFlags a, DecodeFlags b) { return DecodeFlags(uint32_t(a) | uint32_t(b)); }
constexpr bool has_flag(DecodeFlags flags, DecodeFlags f) { return (uint32_t(flags) & uint32_t(f)) != 0; }

// The largest picture width and height a texture accepts. Decoders check the size given in a
// file's header against it before they allocate anything.
constexpr int32_t kMaxImageSide = 2048;

// The smallest power of two not below `n` (1 for 0 and below). `n` is at most 2^30.
int32_t next_power_of_two(int32_t n);

// A 16-bit word from one 8-bit pixel (8 bits dropped from the low end).
uint16_t pixel_to_565(uint8_t r, uint8_t g, uint8_t b);
uint16_t pixel_to_4444(uint8_t r, uint8_t g, uint8_t b, uint8_t a, bool premultiply);
uint16_t pixel_to_5551(uint8_t r, uint8_t g, uint8_t b, uint8_t a, bool premultiply);
// Multiplies the colour of one RGBA pixel by its alpha (k = A × 0x10102, c ← (c × k) >> 24).
inline void premultiply_pixel(uint8_t* p) {
    uint32_t k = uint32_t(p[3]) * 0x10102u;
    p[0] = uint8_t((p[0] * k) >> 24);
    p[1] = uint8_t((p[1] * k) >> 24);
    p[2] = uint8_t((p[2] * k) >> 24);
}

// A picture in memory: rows top to bottom, no padding. The buffer (width × height) may be
// larger than the picture that was decoded (image_width × image_height) after power-of-two
// extension. Moved, never copied. Every operation that fails logs an error.
class Image {
public:
    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    Image(Image&& other) noexcept { *this = std::move(other); }
    Image& operator=(Image&& other) noexcept;

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t image_width() const { return image_width_; }
    int32_t image_height() const { return image_height_; }
    ImageFormat format() const { return format_; }
    uint8_t* pixels() { return pixels_.get(); }
    const uint8_t* pixels() const { return pixels_.get(); }
    int32_t capacity() const { return capacity_; }  // bytes held by the buffer
    bool empty() const { return !pixels_; }
    int32_t row_bytes() const { return width_ * bytes_per_pixel(format_); }

    // Frees the buffer; every size becomes 0.
    void clear();
    // A buffer of width × height pixels (contents undefined) whose picture is the whole buffer,
    // or only image_width × image_height of it. Fails (logged) for a size that does not fit.
    bool create(int32_t width, int32_t height, ImageFormat format);
    bool create(int32_t width, int32_t height, ImageFormat format, int32_t image_width, int32_t image_height);

    // Decoders. On failure the image is left empty.
    bool decode_png(const uint8_t* data, size_t size, DecodeFlags flags);
    // JPEG pictures decode to rgb8. The flags act as for PNG (premultiplication changes
    // nothing on a picture without alpha); with none the buffer is exactly the picture.
    bool decode_jpeg(const uint8_t* data, size_t size, DecodeFlags flags = DecodeFlags::none);

    // Extends the buffer to power-of-two sizes, repeating each row's last pixel and the last
    // row. The image size stays. 8-bit formats only.
    bool extend_to_power_of_two();
    // R in bits 0-7, G 8-15, B 16-23, A 24-31 (255 for rgb8). 8-bit formats only; 0 when the
    // format is 16-bit or the position lies outside the buffer.
    uint32_t get_pixel(int32_t x, int32_t y) const;
    // Pixels of colour (255, 0, 255) become (0, 0, 0, 0); an rgb8 picture becomes rgba8.
    void apply_mask_color();
    // Premultiplies an rgba8 picture; other formats are left alone.
    void premultiply_alpha();
    // rgb8 → rgb565, rgba8 → rgba4444 (or rgba5551); other formats are left alone.
    void convert_to_16bit(bool premultiply, bool use_5551);

private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t image_width_ = 0;
    int32_t image_height_ = 0;
    ImageFormat format_ = ImageFormat::rgb8;
    std::unique_ptr<uint8_t[]> pixels_;
    int32_t capacity_ = 0;
};

}  // namespace me
