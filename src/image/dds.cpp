/*
 * Validates a DXT-compressed DDS file and indexes its mip levels without copying pixel data.
 * read() takes ownership of the bytes and checks the header field by field. It then records, for
 * each face, a chain of DdsLevel entries whose data pointers point into bytes_. Every failed check
 * goes through fail(), which logs and calls clear(), so a rejected file leaves the image empty
 * with no level entries.
 */
#include "image/dds.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/log.h"

namespace me {

namespace {

// Header flags, pixel-format flags and capability bits of the DDS format.
constexpr uint32_t kFlagsRequired = 0x1007;  // caps, height, width, pixel format
constexpr uint32_t kFlagMipmapCount = 0x20000;
constexpr uint32_t kFlagLinearSize = 0x80000;
constexpr uint32_t kPixelFourcc = 0x4;
constexpr uint32_t kCapsComplex = 0x8;
constexpr uint32_t kCapsTexture = 0x1000;
constexpr uint32_t kCapsMipmap = 0x400000;
constexpr uint32_t kCaps2CubeFaces = 0xFE00;  // the cube-map bit and all six faces

// Little-endian 32-bit read at a byte offset; the caller keeps offset + 4 within the buffer.
uint32_t word_at(const uint8_t* p, int32_t offset) {
    p += offset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Packs four characters the way they lie in the file, so they compare directly with word_at()
// results.
uint32_t fourcc(const char* text) { return word_at(reinterpret_cast<const uint8_t*>(text), 0); }

}  // namespace

void DdsImage::clear() {
    // Assigning a fresh vector releases the memory, unlike clear().
    bytes_ = std::vector<uint8_t>();
    std::memset(header_, 0, sizeof header_);
    compression_ = DdsCompression::none;
    level_count_ = width_ = height_ = 0;
    cube_map_ = false;
    for (Array<DdsLevel>& face : faces_) face.clear();
}

bool DdsImage::fail(const char* message) {
    log_error(message);
    clear();
    return false;
}

bool DdsImage::read(std::vector<uint8_t> bytes) {
    clear();
    bytes_ = std::move(bytes);
    if (bytes_.size() < size_t(kDdsHeaderSize)) return fail("DDS: File size is too small.");
    std::memcpy(header_, bytes_.data(), sizeof header_);
    const uint8_t* h = header_;
    if (word_at(h, 0) != fourcc("DDS ")) return fail("DDS: Invalid magic in header.");

    // Offsets count from the start of the file, magic included.
    uint32_t flags = word_at(h, 8);
    int32_t height = int32_t(word_at(h, 12));
    int32_t width = int32_t(word_at(h, 16));
    uint32_t linear_size = word_at(h, 20);
    uint32_t mipmap_count = word_at(h, 28);
    uint32_t pixel_flags = word_at(h, 80);
    uint32_t pixel_fourcc = word_at(h, 84);
    uint32_t caps = word_at(h, 108);
    uint32_t caps2 = word_at(h, 112);

    // The stored header and pixel-format sizes must be 124 and 32. The required flags, a positive
    // size and the texture bit must all be present as well.
    if (word_at(h, 4) != 124 || word_at(h, 76) != 32 || (flags & kFlagsRequired) != kFlagsRequired || height < 1 ||
        width < 1 || !(caps & kCapsTexture))
        return fail("DDS: Invalid header.");
    uint32_t cube_faces = caps2 & kCaps2CubeFaces;
    if (cube_faces && !(caps & kCapsComplex)) return fail("DDS: Contains cubemap but not marked as complex surface.");
    // Some face bits without all of them are refused.
    if (cube_faces && cube_faces != kCaps2CubeFaces)
        return fail("DDS: Partial cubemaps are not supported, all six faces must be defined.");

    // A count is at most 32 in a file that passes the level checks below (each level halves
    // the larger side, and a second 1 × 1 level is refused), so it fits once those pass.
    uint32_t levels;
    if (flags & kFlagMipmapCount) {
        if (mipmap_count == 0) return fail("DDS: Invalid mipmap count.");
        if (!(caps & kCapsComplex)) return fail("DDS: Mipmapped surface is not marked as complex surface.");
        if (!(caps & kCapsMipmap)) return fail("DDS: Surface with mipmaps is not marked as mipmapped surface.");
        levels = mipmap_count;
    } else {
        if (mipmap_count != 0) return fail("DDS: Invalid mipmap count for surface without mipmaps.");
        if (caps & kCapsMipmap) return fail("DDS: Surface without mipmaps is marked as mipmapped surface.");
        levels = 1;
    }

    if (!(pixel_flags & kPixelFourcc)) return fail("DDS: Unsupported DDS format. Only compressed formats for now.");
    int64_t block_bytes;
    if (pixel_fourcc == fourcc("DXT1")) {
        compression_ = DdsCompression::dxt1;
        block_bytes = 8;
    } else if (pixel_fourcc == fourcc("DXT3")) {
        compression_ = DdsCompression::dxt3;
        block_bytes = 16;
    } else if (pixel_fourcc == fourcc("DXT5")) {
        compression_ = DdsCompression::dxt5;
        block_bytes = 16;
    } else {
        return fail("DDS: Unsupported DDS compressed format. Only DXT1, DXT3 and DXT5 are supported.");
    }
    // Blocks of 4 × 4 pixels, rounded up per side: a 10 × 6 DXT1 level is 3 × 2 blocks of 8 bytes,
    // or 48 bytes.
    auto level_size = [block_bytes](int64_t w, int64_t h) { return (w + 3) / 4 * ((h + 3) / 4) * block_bytes; };
    if ((flags & kFlagLinearSize) && level_size(width, height) != int64_t(linear_size))
        return fail("DDS: Invalid zero level mipmap size.");

    cube_map_ = cube_faces != 0;
    int32_t faces = cube_map_ ? 6 : 1;
    int64_t file_size = int64_t(bytes_.size());
    int64_t offset = kDdsHeaderSize;
    // Faces lie one after another, each with its full level chain: a 64 × 64 DXT1 face with 7
    // levels takes 2048 + 512 + 128 + 32 + 8 + 8 + 8 = 2744 bytes.
    for (int32_t f = 0; f < faces; ++f) {
        int32_t w = width;
        int32_t hgt = height;
        for (uint32_t i = 0; i < levels; ++i) {
            int64_t size = level_size(w, hgt);
            // The size check also keeps the value within the int32_t size field of DdsLevel.
            if (offset + size > file_size || size > INT32_MAX) return fail("DDS: Invalid file size, mipmaps out of the file.");
            faces_[f].append(DdsLevel{w, hgt, int32_t(size), bytes_.data() + offset});
            // Checked after the append; fail() clears the faces anyway.
            if (w == 1 && hgt == 1 && i + 1 < levels) return fail("DDS: Contains two or more 1x1 mipmaps.");
            // Sides halve with a floor of 1: 8 × 2 goes to 4 × 1, then 2 × 1, then 1 × 1.
            w = std::max(1, w / 2);
            hgt = std::max(1, hgt / 2);
            offset += size;
        }
    }
    // The sizes are stored only once every level has passed.
    level_count_ = int32_t(levels);
    width_ = width;
    height_ = height;
    return true;
}

}  // namespace me
