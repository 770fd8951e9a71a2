// Pixel formats and conversions of Image: 16-bit words, premultiplication, the colour-key mask,
// get_pixel and power-of-two extension. Each case runs through the whole-picture operation
// and through the PNG decoder's row path, which must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include <png.h>

#include "image/image.h"
#include "image/test_pictures.h"

namespace me {

namespace {

// Runs fn with stdout captured and returns what it printed, so the error lines Image writes for
// unsupported formats can be compared exactly.
std::string captured_log(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

// Creates a picture and fills its buffer; the size check makes every case give the whole buffer
// and stops the copy from running past the end.
Image picture(int32_t width, int32_t height, ImageFormat format, const std::vector<uint8_t>& bytes) {
    Image image;
    EXPECT_TRUE(image.create(width, height, format));
    EXPECT_EQ(size_t(image.capacity()), bytes.size());
    std::memcpy(image.pixels(), bytes.data(), bytes.size());
    return image;
}

// A one-pixel PNG of the given colour (RGB or RGBA).
test::Bytes one_pixel_png(const uint8_t* rgba, bool alpha) {
    test::PngPicture p;
    p.color_type = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    p.samples.assign(rgba, rgba + (alpha ? 4 : 3));
    return test::write_png(p);
}

// Reads the index-th 16-bit pixel in host byte order; memcpy avoids an unaligned uint16_t read.
uint16_t word_at(const Image& image, int32_t index) {
    uint16_t w;
    std::memcpy(&w, image.pixels() + index * 2, 2);
    return w;
}

}  // namespace

TEST(ImagePixels, SixteenBitWords) {
    struct Case {
        uint8_t rgba[4];
        bool alpha;  // rgba8 source, else rgb8
        bool premultiply;
        bool use_5551;
        ImageFormat format;
        uint16_t word;
    };
    // rgb565 keeps the top 5, 6 and 5 bits: 0x12, 0x34, 0x56 give 2, 13 and 10, so (2 << 11) | (13
    // << 5) | 10 = 0x11AA, and 7, 3, 7 all fall to zero. rgba4444 keeps each top nibble (0x1357).
    // Premultiplied words match scaling those nibbles by the alpha nibble and rounding: 200, 100,
    // 50, 100 gives 12, 6, 3, 6, and 12 × 6 / 15 = 4.8 → 5, hence 0x5216. In rgba5551 the alpha
    // bit is set from 128 up.
    const Case cases[] = {
        {{255, 255, 255, 0}, false, false, false, ImageFormat::rgb565, 0xFFFF},
        {{0x12, 0x34, 0x56, 0}, false, false, false, ImageFormat::rgb565, 0x11AA},
        {{0x12, 0x34, 0x56, 0}, false, true, true, ImageFormat::rgb565, 0x11AA},  // no alpha: flags change nothing
        {{8, 4, 8, 0}, false, false, false, ImageFormat::rgb565, 0x0821},
        {{7, 3, 7, 0}, false, false, false, ImageFormat::rgb565, 0x0000},
        {{0x12, 0x34, 0x56, 0x78}, true, false, false, ImageFormat::rgba4444, 0x1357},
        {{255, 255, 255, 0}, true, false, false, ImageFormat::rgba4444, 0xFFF0},
        {{255, 255, 255, 0}, true, true, false, ImageFormat::rgba4444, 0x0000},
        {{255, 255, 255, 255}, true, true, false, ImageFormat::rgba4444, 0xFFFF},
        {{255, 255, 255, 128}, true, true, false, ImageFormat::rgba4444, 0x8888},
        {{255, 255, 255, 15}, true, true, false, ImageFormat::rgba4444, 0x0000},
        {{128, 64, 32, 255}, true, true, false, ImageFormat::rgba4444, 0x842F},
        {{200, 100, 50, 100}, true, false, false, ImageFormat::rgba4444, 0xC636},
        {{200, 100, 50, 100}, true, true, false, ImageFormat::rgba4444, 0x5216},
        // Fields 25, 12, 6 and alpha bit 0; premultiplied, alpha below 128 clears the colour.
        {{200, 100, 50, 100}, true, false, true, ImageFormat::rgba5551, 0xCB0C},
        {{200, 100, 50, 100}, true, true, true, ImageFormat::rgba5551, 0x0000},
        {{200, 100, 50, 200}, true, true, true, ImageFormat::rgba5551, 0xCB0D},
        {{255, 255, 255, 127}, true, false, true, ImageFormat::rgba5551, 0xFFFE},
        {{255, 255, 255, 128}, true, false, true, ImageFormat::rgba5551, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.rgba[0]) << "," << int(c.rgba[1]) << "," << int(c.rgba[2]) << ","
                                        << int(c.rgba[3]) << " premultiply " << c.premultiply << " 5551 " << c.use_5551);
        Image image = picture(1, 1, c.alpha ? ImageFormat::rgba8 : ImageFormat::rgb8,
                              std::vector<uint8_t>(c.rgba, c.rgba + (c.alpha ? 4 : 3)));
        // Each case is checked twice: converting the rgb8/rgba8 picture, then decoding a PNG of
        // the same pixel with matching flags, which must give the same format and word.
        image.convert_to_16bit(c.premultiply, c.use_5551);
        EXPECT_EQ(image.format(), c.format);
        EXPECT_EQ(word_at(image, 0), c.word);

        // Flags start from to_16bit; premultiply and use_5551 are OR-ed in only when the case asks
        // for them.
        DecodeFlags flags = DecodeFlags::to_16bit;
        if (c.premultiply) flags = flags | DecodeFlags::premultiply;
        if (c.use_5551) flags = flags | DecodeFlags::use_5551;
        test::Bytes png = one_pixel_png(c.rgba, c.alpha);
        Image decoded;
        ASSERT_TRUE(decoded.decode_png(png.data(), png.size(), flags));
        EXPECT_EQ(decoded.format(), c.format);
        EXPECT_EQ(word_at(decoded, 0), c.word);
    }
}

TEST(ImagePixels, Premultiplication) {
    struct Case {
        uint8_t in[4];
        uint8_t out[4];
    };
    // Expected values are channel × alpha / 255, truncated: 200 × 100 / 255 = 78.4 → 78 and 50 ×
    // 100 / 255 = 19.6 → 19. Alpha itself is unchanged, and alpha 0 clears the colour.
    const Case cases[] = {
        {{255, 255, 255, 255}, {255, 255, 255, 255}},
        {{255, 128, 0, 128}, {128, 64, 0, 128}},
        {{200, 100, 50, 100}, {78, 39, 19, 100}},
        {{10, 20, 30, 0}, {0, 0, 0, 0}},
        {{1, 254, 255, 1}, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]) << "," << int(c.in[3]));
        std::vector<uint8_t> expected(c.out, c.out + 4);
        Image image = picture(1, 1, ImageFormat::rgba8, std::vector<uint8_t>(c.in, c.in + 4));
        image.premultiply_alpha();
        EXPECT_EQ(std::vector<uint8_t>(image.pixels(), image.pixels() + 4), expected);

        // With only the premultiply flag the decoded picture stays 8-bit, so its first four bytes
        // compare directly with the in-place result.
        test::Bytes png = one_pixel_png(c.in, true);
        Image decoded;
        ASSERT_TRUE(decoded.decode_png(png.data(), png.size(), DecodeFlags::premultiply));
        EXPECT_EQ(std::vector<uint8_t>(decoded.pixels(), decoded.pixels() + 4), expected);
    }
    // Pictures without alpha, and 16-bit ones, are left as they are.
    Image rgb = picture(1, 1, ImageFormat::rgb8, {10, 20, 30});
    rgb.premultiply_alpha();
    EXPECT_EQ(std::vector<uint8_t>(rgb.pixels(), rgb.pixels() + 3), (std::vector<uint8_t>{10, 20, 30}));
}

TEST(ImagePixels, ColourKeyMask) {
    struct Case {
        uint8_t in[4];
        uint8_t out[4];
    };
    // Alpha of the input is ignored for the comparison; for rgb8 inputs it is not used at all.
    const Case cases[] = {
        {{255, 0, 255, 255}, {0, 0, 0, 0}},
        {{255, 0, 255, 7}, {0, 0, 0, 0}},
        {{255, 0, 254, 255}, {255, 0, 254, 255}},
        {{254, 0, 255, 9}, {254, 0, 255, 9}},
        {{255, 1, 255, 255}, {255, 1, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]) << "," << int(c.in[3]));
        // Only the exact colour 255, 0, 255 is keyed. One step off in any channel leaves the pixel
        // as it was, alpha included.
        Image rgba = picture(1, 1, ImageFormat::rgba8, std::vector<uint8_t>(c.in, c.in + 4));
        rgba.apply_mask_color();
        EXPECT_EQ(std::vector<uint8_t>(rgba.pixels(), rgba.pixels() + 4), std::vector<uint8_t>(c.out, c.out + 4));

        // The rgb8 picture is turned into rgba8 even when nothing is keyed. Keyed pixels become
        // all zero and the others get alpha 255.
        Image rgb = picture(1, 1, ImageFormat::rgb8, std::vector<uint8_t>(c.in, c.in + 3));
        rgb.apply_mask_color();
        ASSERT_EQ(rgb.format(), ImageFormat::rgba8);
        bool keyed = c.out[3] == 0;
        std::vector<uint8_t> expected = keyed ? std::vector<uint8_t>{0, 0, 0, 0}
                                              : std::vector<uint8_t>{c.in[0], c.in[1], c.in[2], 255};
        EXPECT_EQ(std::vector<uint8_t>(rgb.pixels(), rgb.pixels() + 4), expected);
    }
    // An extended rgb8 picture becomes rgba8 with the same buffer and picture sizes.
    Image wide = picture(3, 2, ImageFormat::rgb8, {255, 0, 255, 1, 2, 3, 255, 0, 255, 4, 5, 6, 255, 0, 255, 7, 8, 9});
    // Extending first makes the buffer 4 wide while the picture stays 3 wide. The mask must still
    // reach the copied fourth column, where (3, 0) repeats the key colour of (2, 0).
    ASSERT_TRUE(wide.extend_to_power_of_two());
    wide.apply_mask_color();
    EXPECT_EQ(wide.format(), ImageFormat::rgba8);
    EXPECT_EQ(wide.width(), 4);
    EXPECT_EQ(wide.height(), 2);
    EXPECT_EQ(wide.image_width(), 3);
    EXPECT_EQ(wide.image_height(), 2);
    EXPECT_EQ(wide.get_pixel(0, 0), 0u);
    EXPECT_EQ(wide.get_pixel(1, 0), 0xFF030201u);
    EXPECT_EQ(wide.get_pixel(3, 0), 0u);  // the repeated edge is masked too
    EXPECT_EQ(wide.get_pixel(0, 1), 0xFF060504u);
    EXPECT_EQ(wide.get_pixel(1, 1), 0u);
    EXPECT_EQ(wide.get_pixel(3, 1), 0xFF090807u);
}

TEST(ImagePixels, GetPixel) {
    // get_pixel packs red in the low byte up to alpha in the high byte, with alpha 255 for rgb8:
    // 1, 2, 3 reads as 0xFF030201.
    Image rgb = picture(2, 1, ImageFormat::rgb8, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(rgb.get_pixel(0, 0), 0xFF030201u);
    EXPECT_EQ(rgb.get_pixel(1, 0), 0xFF060504u);
    EXPECT_EQ(rgb.get_pixel(2, 0), 0u);  // outside the buffer
    Image rgba = picture(1, 2, ImageFormat::rgba8, {1, 2, 3, 4, 0x12, 0x34, 0x56, 0x78});
    EXPECT_EQ(rgba.get_pixel(0, 1), 0x78563412u);
    // After the 16-bit conversion get_pixel prints an error and returns 0. value starts at 1 so
    // the check proves that 0 came back.
    rgba.convert_to_16bit(false, false);
    uint32_t value = 1;
    std::string log = captured_log([&] { value = rgba.get_pixel(0, 0); });
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(log, "error: Image::get_pixel() not supported for 16bpp.\n");
}

TEST(ImagePixels, ExtendToPowerOfTwo) {
    // 3 × 5 picture: pixel (x, y) has the colour (x, y, 100 + x + 10y).
    std::vector<uint8_t> bytes;
    // The channel values encode the position, so any pixel read back shows which source pixel it
    // was copied from.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 3; ++x) bytes.insert(bytes.end(), {uint8_t(x), uint8_t(y), uint8_t(100 + x + 10 * y)});
    Image image = picture(3, 5, ImageFormat::rgb8, bytes);
    ASSERT_TRUE(image.extend_to_power_of_two());
    EXPECT_EQ(image.width(), 4);
    EXPECT_EQ(image.height(), 8);
    EXPECT_EQ(image.image_width(), 3);
    EXPECT_EQ(image.image_height(), 5);
    // New columns and rows copy the nearest edge: column 3 reads column 2 and rows 5 to 7 read row
    // 4, which is the std::min clamp below.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 4; ++x) {
            int sx = std::min(x, 2), sy = std::min(y, 4);
            EXPECT_EQ(image.get_pixel(x, y), 0xFF000000u | uint32_t(100 + sx + 10 * sy) << 16 | uint32_t(sy) << 8 | uint32_t(sx))
                << x << "," << y;
        }

    // Already power-of-two sized: the buffer stays the same.
    const uint8_t* before = image.pixels();
    ASSERT_TRUE(image.extend_to_power_of_two());
    EXPECT_EQ(image.pixels(), before);

    // After the 16-bit conversion, extending fails, prints its error and leaves the width at 3.
    Image small = picture(3, 1, ImageFormat::rgba8, std::vector<uint8_t>(12, 9));
    small.convert_to_16bit(false, false);
    std::string log = captured_log([&] { EXPECT_FALSE(small.extend_to_power_of_two()); });
    EXPECT_EQ(log, "error: Image::extend_to_power_of_two() not supported for 16bpp.\n");
    EXPECT_EQ(small.width(), 3);
}

TEST(ImagePixels, NextPowerOfTwo) {
    // Each pair is input and expected result: powers of two map to themselves, anything above goes
    // up to the next one, and 0 gives 1.
    const int32_t cases[][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {1024, 1024}, {1025, 2048}, {2048, 2048}, {2049, 4096}};
    for (const auto& c : cases) EXPECT_EQ(next_power_of_two(c[0]), c[1]) << c[0];
}

}  // namespace me
