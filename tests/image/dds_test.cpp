// DDS reading: the header checks in their order with their messages, and the level layout of
// 2D files and cube maps.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "image/dds.h"
#include "image/test_pictures.h"

namespace me {

namespace {

using test::Bytes;
using test::DdsHeader;

// Runs `fn` while googletest captures standard output and returns what it printed, so a case can
// compare the reader's error line exactly, including its "error: " prefix and final newline.
std::string captured_log(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

// Offsets of the header words the cases change.
enum : int {
    // Byte offsets from the start of the header, magic included, passed to `DdsHeader::at` to pick
    // the word a case rewrites; for example, `kWidth` is the fifth 32-bit word, at byte 16.
    kMagic = 0, kSize = 4, kFlags = 8, kHeight = 12, kWidth = 16, kLinearSize = 20, kMipCount = 28,
    kPixelSize = 76, kPixelFlags = 80, kFourcc = 84, kCaps = 108, kCaps2 = 112,
};

// Packs four characters with `t[0]` in the lowest byte, so the word stored little-endian reads in
// memory in the text's order. Casting through `uint8_t` first keeps a high-bit `char` from
// sign-extending into the upper bytes.
uint32_t four(const char* t) {
    return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 | uint32_t(uint8_t(t[3])) << 24;
}

// Checks one level of one face: its size in pixels, its byte count, and that its bytes are the
// `size` bytes of `file` starting at `offset`. The caller must pass an `offset` and `size` that
// lie inside `file`. The `ASSERT_LT` guards the indexing on the next line, but it only returns
// from this helper, not from the calling test.
void expect_level(const DdsImage& dds, const Bytes& file, int face, int level, int32_t w, int32_t h, int32_t size,
                  size_t offset) {
    SCOPED_TRACE(testing::Message() << "face " << face << " level " << level);
    ASSERT_LT(level, dds.face(face).count());
    const DdsLevel& l = dds.face(face)[level];
    EXPECT_EQ(l.width, w);
    EXPECT_EQ(l.height, h);
    EXPECT_EQ(l.size, size);
    // The data is the file's bytes from `offset` on (the test files number their data bytes).
    ASSERT_NE(l.data, nullptr);
    // Comparing copies instead of calling `memcmp` makes a failure print both byte runs. Because
    // the test files number their data bytes, a level read from the wrong offset shows up as a
    // mismatch.
    EXPECT_EQ(Bytes(l.data, l.data + l.size), Bytes(file.begin() + std::ptrdiff_t(offset), file.begin() + std::ptrdiff_t(offset) + size));
}

}  // namespace

// Each case starts from a valid one-level 4 × 4 DXT1 header and breaks one thing. The read must
// then fail with that fault's exact message and leave the image reset.
TEST(Dds, BadHeadersAndTheirMessages) {
    struct Case {
        const char* name;
        std::function<void(DdsHeader&)> change;
        // A 4 × 4 DXT1 level is one 4 × 4 block of 8 bytes. So 8 is one level, 24 is three levels,
        // and 48 is six cube faces of one level each.
        size_t data_bytes;  // after the header
        const char* message;
    };
    const char* kInvalid = "DDS: Invalid header.";
    const char* kOutside = "DDS: Invalid file size, mipmaps out of the file.";
    // Some worked sizes. "linear size off by one" writes 9 where level 0 needs 8. "last level one
    // byte short" gives 23 of the 8 + 8 + 8 bytes. A 4 × 4 chain ends at 1 × 1 after three levels,
    // so five levels would repeat 1 × 1. "largest sizes" clears bit 0x80000 so the linear size is
    // not checked, and the size check itself must then reject 0x7FFFFFFF sides with only 8 bytes.
    const Case cases[] = {
        {"wrong magic", [](DdsHeader& h) { h.at(kMagic) = four("DDS!"); }, 8, "DDS: Invalid magic in header."},
        {"header size 123", [](DdsHeader& h) { h.at(kSize) = 123; }, 8, kInvalid},
        {"pixel format size 0", [](DdsHeader& h) { h.at(kPixelSize) = 0; }, 8, kInvalid},
        {"flags without caps", [](DdsHeader& h) { h.at(kFlags) &= ~0x1u; }, 8, kInvalid},
        {"flags without height", [](DdsHeader& h) { h.at(kFlags) &= ~0x2u; }, 8, kInvalid},
        {"flags without width", [](DdsHeader& h) { h.at(kFlags) &= ~0x4u; }, 8, kInvalid},
        {"flags without pixel format", [](DdsHeader& h) { h.at(kFlags) &= ~0x1000u; }, 8, kInvalid},
        {"height 0", [](DdsHeader& h) { h.at(kHeight) = 0; }, 8, kInvalid},
        {"width 0", [](DdsHeader& h) { h.at(kWidth) = 0; }, 8, kInvalid},
        {"width above 2^31", [](DdsHeader& h) { h.at(kWidth) = 0x80000000u; }, 8, kInvalid},
        {"caps without texture", [](DdsHeader& h) { h.at(kCaps) = 0; }, 8, kInvalid},
        {"cube map not complex", [](DdsHeader& h) { h.at(kCaps2) = 0xFE00; }, 48, "DDS: Contains cubemap but not marked as complex surface."},
        {"one face only", [](DdsHeader& h) { h.at(kCaps2) = 0x600; h.at(kCaps) |= 0x8; }, 48,
         "DDS: Partial cubemaps are not supported, all six faces must be defined."},
        {"five faces", [](DdsHeader& h) { h.at(kCaps2) = 0xFE00 & ~0x8000u; h.at(kCaps) |= 0x8; }, 48,
         "DDS: Partial cubemaps are not supported, all six faces must be defined."},
        {"face bit without cube bit", [](DdsHeader& h) { h.at(kCaps2) = 0x400; h.at(kCaps) |= 0x8; }, 48,
         "DDS: Partial cubemaps are not supported, all six faces must be defined."},
        {"mipmap count 0", [](DdsHeader& h) { h.at(kFlags) |= 0x20000; h.at(kCaps) |= 0x400008; }, 8, "DDS: Invalid mipmap count."},
        {"mipmaps not complex", [](DdsHeader& h) { h.at(kFlags) |= 0x20000; h.at(kMipCount) = 3; h.at(kCaps) |= 0x400000; }, 24,
         "DDS: Mipmapped surface is not marked as complex surface."},
        {"mipmaps not marked", [](DdsHeader& h) { h.at(kFlags) |= 0x20000; h.at(kMipCount) = 3; h.at(kCaps) |= 0x8; }, 24,
         "DDS: Surface with mipmaps is not marked as mipmapped surface."},
        {"count without the flag", [](DdsHeader& h) { h.at(kMipCount) = 2; }, 24, "DDS: Invalid mipmap count for surface without mipmaps."},
        {"marked without the flag", [](DdsHeader& h) { h.at(kCaps) |= 0x400000; }, 24, "DDS: Surface without mipmaps is marked as mipmapped surface."},
        {"uncompressed", [](DdsHeader& h) { h.at(kPixelFlags) = 0x40; }, 8, "DDS: Unsupported DDS format. Only compressed formats for now."},
        {"DXT2", [](DdsHeader& h) { h.at(kFourcc) = four("DXT2"); }, 8,
         "DDS: Unsupported DDS compressed format. Only DXT1, DXT3 and DXT5 are supported."},
        {"linear size off by one", [](DdsHeader& h) { h.at(kLinearSize) = 9; }, 8, "DDS: Invalid zero level mipmap size."},
        {"level 0 one byte short", [](DdsHeader&) {}, 7, kOutside},
        {"no data", [](DdsHeader&) {}, 0, kOutside},
        {"last level one byte short",
         [](DdsHeader& h) { h.at(kFlags) |= 0x20000; h.at(kMipCount) = 3; h.at(kCaps) |= 0x400008; }, 23, kOutside},
        {"five levels of a 4 x 4 file",
         [](DdsHeader& h) { h.at(kFlags) |= 0x20000; h.at(kMipCount) = 5; h.at(kCaps) |= 0x400008; }, 40,
         "DDS: Contains two or more 1x1 mipmaps."},
        {"4 billion levels",
         [](DdsHeader& h) { h.at(kFlags) |= 0x20000; h.at(kMipCount) = 0xFFFFFFFFu; h.at(kCaps) |= 0x400008; }, 1000,
         "DDS: Contains two or more 1x1 mipmaps."},
        {"largest sizes", [](DdsHeader& h) { h.at(kWidth) = h.at(kHeight) = 0x7FFFFFFF; h.at(kFlags) &= ~0x80000u; }, 8, kOutside},
        {"last cube face short", [](DdsHeader& h) { h.at(kCaps2) = 0xFE00; h.at(kCaps) |= 0x8; }, 47, kOutside},
    };
    DdsHeader valid = DdsHeader::valid(4, 4, "DXT1", 1);
    Bytes good = valid.file(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DdsHeader h = valid;
        c.change(h);
        Bytes file = h.file(c.data_bytes);
        DdsImage dds;
        // Reading the good file first leaves the object filled. The checks after the failed read
        // therefore show that a failed read clears earlier state, not merely that a fresh object
        // starts empty.
        ASSERT_TRUE(dds.read(good));
        std::string log = captured_log([&] { EXPECT_FALSE(dds.read(file)); });
        EXPECT_EQ(log, std::string("error: ") + c.message + "\n");
        EXPECT_EQ(dds.level_count(), 0);
        EXPECT_EQ(dds.face_count(), 0);
        EXPECT_TRUE(dds.face(0).empty());
        EXPECT_EQ(dds.compression(), DdsCompression::none);
    }
    // These lengths are all below the 128-byte header: nothing, the magic alone, and one byte
    // short. They reuse `good`'s bytes, so only the length can cause the failure.
    for (size_t size : {0, 4, 127}) {
        DdsImage dds;
        std::string log = captured_log([&] { EXPECT_FALSE(dds.read(good.data(), size)); });
        EXPECT_EQ(log, "error: DDS: File size is too small.\n");
    }
}

TEST(Dds, LevelsOfTwoDimensionalFiles) {
    {
        // 4 × 4 DXT1 with 4×4, 2×2 and 1×1 levels of 8 bytes each; bytes after the last level
        // are allowed.
        DdsHeader h = DdsHeader::valid(4, 4, "DXT1", 3);
        // Three levels of 8 bytes each (4 × 4, 2 × 2 and 1 × 1), plus 5 spare bytes after the last
        // level.
        Bytes file = h.file(24 + 5);
        DdsImage dds;
        ASSERT_TRUE(dds.read(file));
        EXPECT_EQ(dds.compression(), DdsCompression::dxt1);
        EXPECT_EQ(dds.level_count(), 3);
        EXPECT_EQ(dds.width(), 4);
        EXPECT_EQ(dds.height(), 4);
        EXPECT_FALSE(dds.is_cube_map());
        EXPECT_EQ(dds.face_count(), 1);
        // `header()` starts at the magic word, so it covers the file's first 128 bytes.
        EXPECT_EQ(std::memcmp(dds.header(), file.data(), 128), 0);
        // Level data starts right after the 128-byte header, and each level follows the previous
        // one: 128, 136, 144.
        expect_level(dds, file, 0, 0, 4, 4, 8, 128);
        expect_level(dds, file, 0, 1, 2, 2, 8, 136);
        expect_level(dds, file, 0, 2, 1, 1, 8, 144);
    }
    {
        // 8 × 2 DXT5: the short side stays at 1 while the long one halves.
        DdsHeader h = DdsHeader::valid(8, 2, "DXT5", 4);
        // Level 0 is 2 × 1 blocks of 16 bytes, which is 32. The 4 × 1, 2 × 1 and 1 × 1 levels each
        // still take one whole block, 16 bytes each, for 32 + 48 in all.
        Bytes file = h.file(32 + 16 * 3);
        DdsImage dds;
        ASSERT_TRUE(dds.read(file));
        EXPECT_EQ(dds.compression(), DdsCompression::dxt5);
        expect_level(dds, file, 0, 0, 8, 2, 32, 128);
        expect_level(dds, file, 0, 1, 4, 1, 16, 160);
        expect_level(dds, file, 0, 2, 2, 1, 16, 176);
        expect_level(dds, file, 0, 3, 1, 1, 16, 192);
    }
    {
        // 5 × 3 DXT3, one level, no linear size given: 2 × 1 blocks of 16 bytes.
        DdsHeader h = DdsHeader::valid(5, 3, "DXT3", 1);
        // The header's linear size is cleared from the flags and set to a wrong value. The read
        // still succeeds, so the level size must come from the dimensions: ceil(5/4) × ceil(3/4) =
        // 2 × 1 blocks of 16 bytes, which is 32.
        h.at(kFlags) &= ~0x80000u;
        h.at(kLinearSize) = 12345;
        Bytes file = h.file(32);
        DdsImage dds;
        ASSERT_TRUE(dds.read(file));
        EXPECT_EQ(dds.compression(), DdsCompression::dxt3);
        EXPECT_EQ(dds.level_count(), 1);
        expect_level(dds, file, 0, 0, 5, 3, 32, 128);
    }
}

TEST(Dds, CubeMapFacesFollowEachOther) {
    DdsHeader h = DdsHeader::valid(4, 4, "DXT1", 2);
    // The same caps2 value fails in the one-level "cube map not complex" case but is accepted here
    // with the two-level header that `valid` builds.
    h.at(kCaps2) = 0xFE00;
    // Six faces of 8 + 8 bytes each.
    Bytes file = h.file(6 * 16);
    DdsImage dds;
    ASSERT_TRUE(dds.read(file));
    EXPECT_TRUE(dds.is_cube_map());
    EXPECT_EQ(dds.face_count(), 6);
    for (int f = 0; f < 6; ++f) {
        EXPECT_EQ(dds.face(f).count(), 2);
        // Faces are stored one after another, each with all its levels, so face f starts at 128 +
        // f × 16 and its level 1 starts 8 bytes later.
        expect_level(dds, file, f, 0, 4, 4, 8, 128 + size_t(f) * 16);
        expect_level(dds, file, f, 1, 2, 2, 8, 136 + size_t(f) * 16);
    }
    // Moving keeps the levels pointing into the moved bytes.
    const uint8_t* data = dds.face(5)[1].data;
    DdsImage moved = std::move(dds);
    EXPECT_EQ(moved.face(5)[1].data, data);
    EXPECT_EQ(moved.face_count(), 6);
}

}  // namespace me
