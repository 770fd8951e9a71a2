// PNG and JPEG decoding from memory: every PNG colour type and bit depth, tRNS, the flags'
// one-pass row path against the whole-picture operations, size limits checked from the
// header, and broken files.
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

using test::Bytes;

// Runs `fn` under googletest's stdout capture and returns the text, so each case can match the
// decoder's error line exactly.
std::string captured_log(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

// Copies `row_bytes() × height()` bytes, the whole stored buffer including any bytes past the
// picture in each row, so any padding must match too.
Bytes buffer_of(const Image& image) {
    return Bytes(image.pixels(), image.pixels() + size_t(image.row_bytes()) * image.height());
}

// What decoding with `flags` must give: the plain decode followed by the whole-picture
// operations the flags stand for.
Image reference_decode(const Image& plain_source, DecodeFlags flags) {
    // Both images are created with the same size and format, so copying `capacity()` bytes fills
    // the new one exactly. The order matters: extending comes first. The 16-bit conversion then
    // takes premultiplication and the 5551 choice as arguments, and premultiply alone is applied
    // only when there is no 16-bit conversion.
    Image image;
    EXPECT_TRUE(image.create(plain_source.width(), plain_source.height(), plain_source.format()));
    std::memcpy(image.pixels(), plain_source.pixels(), size_t(plain_source.capacity()));
    if (has_flag(flags, DecodeFlags::extend_pow2)) {
        EXPECT_TRUE(image.extend_to_power_of_two());
    }
    if (has_flag(flags, DecodeFlags::to_16bit))
        image.convert_to_16bit(has_flag(flags, DecodeFlags::premultiply), has_flag(flags, DecodeFlags::use_5551));
    else if (has_flag(flags, DecodeFlags::premultiply))
        image.premultiply_alpha();
    return image;
}

// Storage size and picture size are compared separately, because `extend_pow2` makes width/height
// larger than image_width/image_height.
void expect_same_picture(const Image& got, const Image& want) {
    EXPECT_EQ(got.format(), want.format());
    EXPECT_EQ(got.width(), want.width());
    EXPECT_EQ(got.height(), want.height());
    EXPECT_EQ(got.image_width(), want.image_width());
    EXPECT_EQ(got.image_height(), want.image_height());
    EXPECT_EQ(buffer_of(got), buffer_of(want));
}

// Which tRNS chunk a variant gets: none, one alpha value per palette entry, or one colour that is
// drawn transparent.
enum class Trns { none, palette_alpha, colour };

struct PngVariant {
    const char* name;
    int color_type;
    int bit_depth;
    Trns trns;
};

// Every bit depth the PNG format allows for each colour type: palette 1–8, grey 1–16, and
// grey+alpha, RGB and RGBA at 8 and 16.
const PngVariant kPngVariants[] = {
    {"palette 1 bit", PNG_COLOR_TYPE_PALETTE, 1, Trns::none},
    {"palette 2 bits", PNG_COLOR_TYPE_PALETTE, 2, Trns::none},
    {"palette 4 bits", PNG_COLOR_TYPE_PALETTE, 4, Trns::none},
    {"palette 8 bits", PNG_COLOR_TYPE_PALETTE, 8, Trns::none},
    {"palette 2 bits + tRNS", PNG_COLOR_TYPE_PALETTE, 2, Trns::palette_alpha},
    {"palette 8 bits + tRNS", PNG_COLOR_TYPE_PALETTE, 8, Trns::palette_alpha},
    {"grey 1 bit", PNG_COLOR_TYPE_GRAY, 1, Trns::none},
    {"grey 2 bits", PNG_COLOR_TYPE_GRAY, 2, Trns::none},
    {"grey 4 bits", PNG_COLOR_TYPE_GRAY, 4, Trns::none},
    {"grey 8 bits", PNG_COLOR_TYPE_GRAY, 8, Trns::none},
    {"grey 16 bits", PNG_COLOR_TYPE_GRAY, 16, Trns::none},
    {"grey 4 bits + tRNS", PNG_COLOR_TYPE_GRAY, 4, Trns::colour},
    {"grey 8 bits + tRNS", PNG_COLOR_TYPE_GRAY, 8, Trns::colour},
    {"grey 16 bits + tRNS", PNG_COLOR_TYPE_GRAY, 16, Trns::colour},
    {"grey+alpha 8 bits", PNG_COLOR_TYPE_GRAY_ALPHA, 8, Trns::none},
    {"grey+alpha 16 bits", PNG_COLOR_TYPE_GRAY_ALPHA, 16, Trns::none},
    {"RGB 8 bits", PNG_COLOR_TYPE_RGB, 8, Trns::none},
    {"RGB 16 bits", PNG_COLOR_TYPE_RGB, 16, Trns::none},
    {"RGB 8 bits + tRNS", PNG_COLOR_TYPE_RGB, 8, Trns::colour},
    {"RGB 16 bits + tRNS", PNG_COLOR_TYPE_RGB, 16, Trns::colour},
    {"RGBA 8 bits", PNG_COLOR_TYPE_RGB_ALPHA, 8, Trns::none},
    {"RGBA 16 bits", PNG_COLOR_TYPE_RGB_ALPHA, 16, Trns::none},
};

test::PngPicture make_variant(const PngVariant& v, uint32_t seed, int width, int height) {
    test::PngPicture p = test::random_png_picture(seed, width, height, v.color_type, v.bit_depth);
    int channels = test::png_channels(v.color_type);
    if (v.trns == Trns::palette_alpha) {
        // Fewer alpha entries than palette entries: the rest stay opaque.
        size_t entries = p.palette.size() / 3;
        // One alpha entry fewer than the palette has, but at least one. A 4-entry palette gets 3
        // alphas and its last entry stays opaque.
        for (size_t i = 0; i + 1 < entries || i == 0; ++i) p.trns.push_back(uint8_t(i * 97 + seed));
    } else if (v.trns == Trns::colour) {
        // The first pixel's colour is transparent; the last pixel repeats it exactly, and with
        // 16 bits the second one differs from it in the low byte only (and stays opaque).
        p.has_trns_color = true;
        // The transparent colour is the first pixel's samples, so at least the first and last
        // pixels must come out with alpha 0.
        for (int c = 0; c < channels; ++c) p.trns_color[c] = p.samples[size_t(c)];
        size_t last = p.samples.size() - size_t(channels);
        for (int c = 0; c < channels; ++c) p.samples[last + c] = p.samples[size_t(c)];
        // Flipping only the low bit of the first channel makes the second pixel equal to the key
        // in its high bytes alone. A decoder that compared only 8 bits would wrongly make it
        // transparent. The check `> 2` keeps the second pixel from being the last one, which must
        // stay equal to the key.
        if (v.bit_depth == 16 && width * height > 2)
            for (int c = 0; c < channels; ++c) p.samples[size_t(channels + c)] = p.samples[size_t(c)] ^ (c == 0 ? 1 : 0);
    }
    return p;
}

}  // namespace

// Widths 1, 5 and 13 leave the last byte of a row partly used at 1, 2 and 4 bits, so the unpacking
// of leftover bits is exercised.
TEST(PngDecode, EveryColourTypeAndBitDepth) {
    for (const PngVariant& v : kPngVariants) {
        for (int width : {1, 5, 13}) {
            SCOPED_TRACE(testing::Message() << v.name << ", width " << width);
            test::PngPicture p = make_variant(v, 7u + uint32_t(width), width, 3);
            Bytes file = test::write_png(p);
            bool alpha = false;
            // `expected_rgba` also reports in `alpha` whether the picture has alpha, and that
            // decides the expected format: four bytes per pixel with alpha, three without.
            Bytes rgba = test::expected_rgba(p, &alpha);
            Bytes expected;
            for (size_t i = 0; i < rgba.size(); i += 4) expected.insert(expected.end(), &rgba[i], &rgba[i] + (alpha ? 4 : 3));

            Image image;
            ASSERT_TRUE(image.decode_png(file.data(), file.size(), DecodeFlags::none));
            EXPECT_EQ(image.format(), alpha ? ImageFormat::rgba8 : ImageFormat::rgb8);
            EXPECT_EQ(image.width(), width);
            EXPECT_EQ(image.height(), 3);
            EXPECT_EQ(image.image_width(), width);
            EXPECT_EQ(image.image_height(), 3);
            EXPECT_EQ(buffer_of(image), expected);
        }
    }
}

TEST(PngDecode, ExtendedPictureRepeatsItsEdges) {
    // A 3 × 5 RGBA picture extends to 4 × 8 storage. Pixels outside the picture must copy the
    // nearest edge pixel, found here by clamping x to 2 and y to 4.
    test::PngPicture p = test::random_png_picture(3, 3, 5, PNG_COLOR_TYPE_RGB_ALPHA, 8);
    Bytes file = test::write_png(p);
    Image image;
    ASSERT_TRUE(image.decode_png(file.data(), file.size(), DecodeFlags::extend_pow2));
    ASSERT_EQ(image.width(), 4);
    ASSERT_EQ(image.height(), 8);
    EXPECT_EQ(image.image_width(), 3);
    EXPECT_EQ(image.image_height(), 5);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 4; ++x) {
            const uint16_t* s = &p.samples[size_t((std::min(y, 4) * 3 + std::min(x, 2)) * 4)];
            // `get_pixel` packs red into the low byte and alpha into the high byte; 8-bit samples
            // fit unchanged.
            EXPECT_EQ(image.get_pixel(x, y), uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24)
                << x << "," << y;
        }
}

// The decoder applies the flags row by row into the final buffer; whatever the picture and
// the flags, the result equals the plain decode followed by the whole-picture operations.
TEST(PngDecode, RowPathEqualsWholePictureOperations) {
    // A fixed seed makes every run pick the same 300 cases, so a failure can be reproduced. The
    // upper bits of the state are used because they vary more than the low ones.
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    };
    for (int i = 0; i < 300; ++i) {
        const PngVariant& v = kPngVariants[next() % (sizeof kPngVariants / sizeof kPngVariants[0])];
        int width = 1 + int(next() % 40);
        int height = 1 + int(next() % 40);
        // `% 16` covers every combination of the four low flag bits.
        DecodeFlags flags = DecodeFlags(next() % 16);
        SCOPED_TRACE(testing::Message() << v.name << " " << width << "x" << height << " flags " << uint32_t(flags));
        Bytes file = test::write_png(make_variant(v, uint32_t(i), width, height));
        Image plain, direct;
        ASSERT_TRUE(plain.decode_png(file.data(), file.size(), DecodeFlags::none));
        ASSERT_TRUE(direct.decode_png(file.data(), file.size(), flags));
        expect_same_picture(direct, reference_decode(plain, flags));
    }
}

TEST(PngDecode, BrokenFilesFailAndLeaveTheImageEmpty) {
    test::PngPicture p = test::random_png_picture(1, 20, 20, PNG_COLOR_TYPE_RGB, 8);
    Bytes good = test::write_png(p);
    // Cut at half its length, which ends the file inside the chunk data.
    Bytes truncated(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2));
    Bytes bad_crc = good;
    // The last 12 bytes are IEND and the 4 before them are the previous chunk's CRC, so size − 20
    // is the fourth-last data byte of that chunk.
    bad_crc[good.size() - 20] ^= 0x40;  // inside the IDAT data
    Bytes garbage_idat = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    {
        // Standard IHDR fields: width 4 and height 4 as big-endian words, then depth 8, colour
        // type 2 (RGB), and zero compression, filter and interlace.
        Bytes ihdr = {0, 0, 0, 4, 0, 0, 0, 4, 8, 2, 0, 0, 0};
        test::append_png_chunk(garbage_idat, "IHDR", ihdr);
        test::append_png_chunk(garbage_idat, "IDAT", {1, 2, 3, 4, 5, 6, 7, 8});
        test::append_png_chunk(garbage_idat, "IEND", {});
    }
    // Rows of a 4 × 4 RGB picture, each a filter byte and 12 bytes: two rows only.
    Bytes short_data = test::png_from_chunks(4, 4, 8, PNG_COLOR_TYPE_RGB, 0, Bytes(26, 0));
    // Filter type 9 does not exist.
    Bytes bad_filter = test::png_from_chunks(1, 1, 8, PNG_COLOR_TYPE_RGB, 0, {9, 1, 2, 3});
    // The same picture stored interlaced; it is refused with its own message, not the generic one.
    p.interlaced = true;
    Bytes interlaced = test::write_png(p);
    const char* text = "not a picture at all";

    struct Case {
        const char* name;
        Bytes file;
        const char* log;
    };
    const Case cases[] = {
        {"empty", {}, "error: Error reading PNG file.\n"},
        {"text", Bytes(text, text + std::strlen(text)), "error: Error reading PNG file.\n"},
        {"signature only", Bytes(good.begin(), good.begin() + 8), "error: Error reading PNG file.\n"},
        {"truncated", truncated, "error: Error reading PNG file.\n"},
        {"IDAT with a wrong CRC", bad_crc, "error: Error reading PNG file.\n"},
        {"IDAT not compressed data", garbage_idat, "error: Error reading PNG file.\n"},
        {"too few rows", short_data, "error: Error reading PNG file.\n"},
        {"unknown row filter", bad_filter, "error: Error reading PNG file.\n"},
        {"interlaced", interlaced, "error: Interlaced PNG not supported.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        // Decoding with `extend_pow2` first fills every size field. The failed decode must then
        // reset width, image width and capacity alike.
        ASSERT_TRUE(image.decode_png(good.data(), good.size(), DecodeFlags::extend_pow2));
        std::string log = captured_log([&] { EXPECT_FALSE(image.decode_png(c.file.data(), c.file.size(), DecodeFlags::none)); });
        EXPECT_EQ(log, c.log);
        EXPECT_TRUE(image.empty());
        // OR-ing the fields gives 0 only if each of them is 0.
        EXPECT_EQ(image.width() | image.height() | image.image_width() | image.image_height() | image.capacity(), 0);
    }
}

// The size comes from the header and is checked before any pixel memory is taken: a
// 65535 × 65535 header (16 GiB of RGBA) fails at once.
TEST(PngDecode, SizeLimitFromTheHeader) {
    // The side limit is 2048. With `to_16bit`, a 2049-wide picture fails on a separate width check
    // with its own message, while an over-tall one still gets the generic size message.
    struct Case {
        uint32_t width, height;
        DecodeFlags flags;
        const char* log;  // nullptr: decodes
    };
    const Case cases[] = {
        {65535, 65535, DecodeFlags::none, "error: Invalid or unsupported texture size 65535x65535.\n"},
        {65535, 65535, DecodeFlags::extend_pow2, "error: Invalid or unsupported texture size 65535x65535.\n"},
        {2049, 1, DecodeFlags::none, "error: Invalid or unsupported texture size 2049x1.\n"},
        {1, 2049, DecodeFlags::none, "error: Invalid or unsupported texture size 1x2049.\n"},
        {2049, 1, DecodeFlags::to_16bit, "error: Can't process PNG wider than 2048.\n"},
        {1, 2049, DecodeFlags::to_16bit, "error: Invalid or unsupported texture size 1x2049.\n"},
        {2048, 1, DecodeFlags::none, nullptr},
        {1, 2048, DecodeFlags::extend_pow2, nullptr},
        {2048, 2, DecodeFlags::to_16bit | DecodeFlags::extend_pow2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " flags " << uint32_t(c.flags));
        // Rows of grey pixels: a filter byte, then one byte per pixel. The huge cases carry
        // one row only; they must fail before reading it.
        uint32_t rows = c.log ? 1 : c.height;
        Bytes payload;
        for (uint32_t y = 0; y < rows; ++y) {
            payload.push_back(0);
            // Each row starts with filter byte 0, which is PNG's "None" filter. Pixel x of row y
            // is (x + y) truncated to a byte.
            for (uint32_t x = 0; x < c.width; ++x) payload.push_back(uint8_t(x + y));
        }
        Bytes file = test::png_from_chunks(c.width, c.height, 8, PNG_COLOR_TYPE_GRAY, 0, payload);
        Image image;
        bool ok = false;
        std::string log = captured_log([&] { ok = image.decode_png(file.data(), file.size(), c.flags); });
        if (c.log) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(log, c.log);
        } else {
            ASSERT_TRUE(ok) << log;
            EXPECT_EQ(image.image_width(), int32_t(c.width));
            EXPECT_EQ(image.image_height(), int32_t(c.height));
            if (!has_flag(c.flags, DecodeFlags::to_16bit)) {
                // A grey value g decodes to opaque RGB with g in each of the three low bytes. For
                // width 2048, the last pixel is 2047 & 0xFF = 255, giving 0xFFFFFFFF. Only 8-bit
                // output is checked here.
                EXPECT_EQ(image.get_pixel(int32_t(c.width) - 1, 0), 0xFF000000u | 0x010101u * ((c.width - 1) & 0xFFu));
            }
        }
    }
}

namespace {

// 16 × 16 picture of four solid 8 × 8 quadrants, which JPEG keeps nearly exact.
Bytes quadrants(int components) {
    const uint8_t colours[4][3] = {{200, 30, 40}, {20, 180, 60}, {50, 60, 220}, {240, 240, 240}};
    Bytes pixels;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // The quadrant index is (y / 8) × 2 + x / 8: top-left 0, top-right 1, bottom-left 2,
            // bottom-right 3.
            const uint8_t* c = colours[(y / 8) * 2 + x / 8];
            // Grey pictures keep only the first value of each colour.
            if (components == 1) pixels.push_back(c[0]);
            else pixels.insert(pixels.end(), c, c + 3);
        }
    return pixels;
}

// Output is always RGB; for a grey source, each of the three channels is compared with the one
// grey value. The tolerance of 3 allows for JPEG's rounding.
void expect_close(const Image& image, const Bytes& source, int components) {
    ASSERT_EQ(image.format(), ImageFormat::rgb8);
    for (int i = 0; i < 16 * 16; ++i)
        for (int c = 0; c < 3; ++c) {
            int want = source[size_t(i * components + (components == 3 ? c : 0))];
            int got = image.pixels()[i * 3 + c];
            ASSERT_NEAR(got, want, 3) << "pixel " << i << " channel " << c;
        }
}

// Finds the first baseline (FF C0) or progressive (FF C2) frame marker. The marker is followed by
// a 2-byte length and a 1-byte precision, so the big-endian height sits at +5 and +6 and the width
// at +7 and +8. The loop bound keeps those writes inside the file.
Bytes patch_sof_size(Bytes file, uint16_t width, uint16_t height) {
    for (size_t i = 0; i + 8 < file.size(); ++i)
        if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) {
            file[i + 5] = uint8_t(height >> 8);
            file[i + 6] = uint8_t(height);
            file[i + 7] = uint8_t(width >> 8);
            file[i + 8] = uint8_t(width);
            return file;
        }
    ADD_FAILURE() << "no frame header";
    return file;
}

}  // namespace

TEST(JpegDecode, ColourAndGreyPictures) {
    for (int components : {3, 1}) {
        SCOPED_TRACE(components);
        Bytes source = quadrants(components);
        Bytes file = test::write_jpeg(16, 16, components, source, 100);
        Image image;
        ASSERT_TRUE(image.decode_jpeg(file.data(), file.size()));
        EXPECT_EQ(image.width(), 16);
        EXPECT_EQ(image.height(), 16);
        expect_close(image, source, components);
    }
}

TEST(JpegDecode, ProgressiveFilesUpToTheScanLimit) {
    Bytes source = quadrants(1);
    // 64 bands × 7 scans = 448 scans: decodes.
    Bytes file = test::write_jpeg(16, 16, 1, source, 100, 6);
    Image image;
    ASSERT_TRUE(image.decode_jpeg(file.data(), file.size()));
    expect_close(image, source, 1);
    // 64 × 8 = 512 scans: more than any encoder writes, refused.
    file = test::write_jpeg(16, 16, 1, source, 100, 7);
    // The refused file also leaves the image empty, even though it held the earlier picture.
    std::string log = captured_log([&] { EXPECT_FALSE(image.decode_jpeg(file.data(), file.size())); });
    EXPECT_EQ(log, "error: Error reading JPEG file.\n");
    EXPECT_TRUE(image.empty());
}

TEST(JpegDecode, FlagsActAsForPng) {
    // Each i is a different flag combination, with sizes from 3 × 1 up to 78 × 46. Most of these
    // are not powers of two, so `extend_pow2` changes the storage size.
    for (int i = 0; i < 16; ++i) {
        int width = 3 + i * 5, height = 1 + i * 3;
        Bytes pixels;
        // Varied pixel values, so the flags act on more than flat colour.
        for (int k = 0; k < width * height * 3; ++k) pixels.push_back(uint8_t(k * 31 + i));
        Bytes file = test::write_jpeg(width, height, 3, pixels, 90);
        DecodeFlags flags = DecodeFlags(uint32_t(i));
        SCOPED_TRACE(testing::Message() << width << "x" << height << " flags " << i);
        Image plain, direct;
        ASSERT_TRUE(plain.decode_jpeg(file.data(), file.size()));
        EXPECT_EQ(plain.width(), width);  // no flags: exactly the picture's size
        EXPECT_EQ(plain.height(), height);
        ASSERT_TRUE(direct.decode_jpeg(file.data(), file.size(), flags));
        expect_same_picture(direct, reference_decode(plain, flags));
    }
}

TEST(JpegDecode, BrokenFilesAndSizeLimit) {
    Bytes good = test::write_jpeg(16, 16, 3, quadrants(3), 90);
    const char* text = "not a picture at all";
    struct Case {
        const char* name;
        Bytes file;
        const char* log;
    };
    // Every case prints the generic read error except those that pass libjpeg's own checks and
    // then hit the 2048 side limit.
    const Case cases[] = {
        {"empty", {}, "error: Error reading JPEG file.\n"},
        {"text", Bytes(text, text + std::strlen(text)), "error: Error reading JPEG file.\n"},
        {"header cut short", Bytes(good.begin(), good.begin() + 30), "error: Error reading JPEG file.\n"},
        {"zero width", patch_sof_size(good, 0, 16), "error: Error reading JPEG file.\n"},
        // libjpeg itself refuses sides above 65500.
        {"65535 x 65535", patch_sof_size(good, 65535, 65535), "error: Error reading JPEG file.\n"},
        {"65500 x 65500", patch_sof_size(good, 65500, 65500), "error: Invalid or unsupported texture size 65500x65500.\n"},
        {"2049 x 16", patch_sof_size(good, 2049, 16), "error: Invalid or unsupported texture size 2049x16.\n"},
        {"16 x 2049", patch_sof_size(good, 16, 2049), "error: Invalid or unsupported texture size 16x2049.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        // A successful decode first, so each failed one must clear an image that held a picture.
        ASSERT_TRUE(image.decode_jpeg(good.data(), good.size()));
        std::string log = captured_log([&] { EXPECT_FALSE(image.decode_jpeg(c.file.data(), c.file.size())); });
        EXPECT_EQ(log, c.log);
        EXPECT_TRUE(image.empty());
        EXPECT_EQ(image.width() | image.height() | image.capacity(), 0);
    }
    // 2048 wide passes the check (the data runs out; libjpeg fills the rest).
    Bytes wide = patch_sof_size(good, 2048, 16);
    Image image;
    ASSERT_TRUE(image.decode_jpeg(wide.data(), wide.size()));
    // 2048 is exactly the side limit, so it passes.
    EXPECT_EQ(image.width(), 2048);
}

}  // namespace me
