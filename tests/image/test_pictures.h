// Writers of the pictures the image tests decode: PNG files through libpng (every colour type
// and bit depth, palettes, tRNS, interlacing), PNG files assembled chunk by chunk (for headers
// libpng would refuse to write), JPEG files through libjpeg, and DDS headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace me::test {

using Bytes = std::vector<uint8_t>;

struct PngPicture {
    int width = 1;
    int height = 1;
    int color_type = 0;  // PNG_COLOR_TYPE_*
    int bit_depth = 8;
    bool interlaced = false;
    // One value per channel per pixel, rows top to bottom, each below 2^bit_depth. For a
    // palette picture the one channel is the index.
    std::vector<uint16_t> samples;
    std::vector<uint8_t> palette;   // R, G, B per entry
    std::vector<uint8_t> trns;      // palette pictures: alpha per entry (may be shorter)
    bool has_trns_color = false;    // grey and RGB pictures: the transparent colour
    uint16_t trns_color[3] = {};    // grey uses [0]
};

int png_channels(int color_type);
Bytes write_png(const PngPicture& picture);

// The RGBA pixels (8 bits each) a decoder must deliver for the picture, and whether the
// decoded picture has alpha (palette with tRNS, tRNS colour, or an alpha channel).
Bytes expected_rgba(const PngPicture& picture, bool* has_alpha);

// A picture of the given type filled with pseudo-random samples (and palette, when needed).
PngPicture random_png_picture(uint32_t seed, int width, int height, int color_type, int bit_depth);

// A PNG file from raw chunks: signature, IHDR with the given fields, one IDAT holding
// `idat_payload` compressed, IEND. The CRCs are right.
Bytes png_from_chunks(uint32_t width, uint32_t height, int bit_depth, int color_type, int interlace,
                      const Bytes& idat_payload);
void append_png_chunk(Bytes& out, const char* type, const Bytes& data);

// JPEG through libjpeg: `components` 1 (grey) or 3 (RGB), no chroma subsampling. With
// `progressive_bits` ≥ 0 the file is progressive: every coefficient band has its own scan,
// refined one bit at a time from that point (DC too), so the file holds
// 64 × (progressive_bits + 1) scans.
Bytes write_jpeg(int width, int height, int components, const Bytes& pixels, int quality, int progressive_bits = -1);

// A 128-byte DDS header for a width × height file; the fields are words at their byte
// offsets, to be changed by the tests.
struct DdsHeader {
    uint32_t words[32] = {};
    static DdsHeader valid(uint32_t width, uint32_t height, const char* fourcc, uint32_t levels);
    uint32_t& at(int offset) { return words[offset / 4]; }
    Bytes file(size_t data_bytes) const;  // the header followed by `data_bytes` bytes of data
};

}  // namespace me::test
