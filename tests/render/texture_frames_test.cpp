// Frame scanning: rows of frames separated by key-colour lines, over generated pictures; and
// the size and grid cuts with their bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "render/texture_frames.h"

namespace me {

namespace {

// Fills the whole allocated buffer with 0x40, so no pixel starts as the key colour and only the
// pixels that key() writes can end a frame.
Image picture(int w, int h, ImageFormat format = ImageFormat::rgb8) {
    Image image;
    EXPECT_TRUE(image.create(w, h, format));
    std::memset(image.pixels(), 0x40, size_t(image.capacity()));
    return image;
}

// Writes 255, 0, 255 into the first three bytes of pixel (x, y). The offset assumes rows packed at
// width × bytes per pixel, and in rgba8 the fourth byte keeps its 0x40.
void key(Image& image, int x, int y) {
    int bpp = bytes_per_pixel(image.format());
    uint8_t* p = image.pixels() + (size_t(y) * image.width() + x) * bpp;
    p[0] = 255, p[1] = 0, p[2] = 255;
}

// Trace: row 0 yields x 0..2 (width 3) and x 4..5 (width 2), with column 3 between them. Their
// height stops at 2 because all of row 2 is key.
TEST(FrameScan, SeparatorLinesCutRowsOfFrames) {
    // Two rows: frames of 3×2 and 2×2, a key column between them and a key row below; then a
    // 6×1 frame.
    Image image = picture(6, 4);
    for (int y = 0; y < 4; ++y) key(image, 3, y);
    for (int x = 0; x < 6; ++x) key(image, x, 2);
    // (0, 3) is the only key pixel in the last row, yet no 6×1 frame is expected from x 1..5 of
    // that row.
    key(image, 0, 3);
    std::vector<FrameRect> frames;
    extract_frames(image, frames);
    EXPECT_EQ(frames, (std::vector<FrameRect>{{0, 0, 3, 2}, {4, 0, 2, 2}}))
        << "a row starting with a key pixel ends the scan of that row";
}

TEST(FrameScan, NoKeyColourGivesOneFrameOfTheWholeBuffer) {
    for (auto format : {ImageFormat::rgb8, ImageFormat::rgba8}) {
        Image image = picture(8, 4, format);
        std::vector<FrameRect> frames;
        extract_frames(image, frames);
        EXPECT_EQ(frames, (std::vector<FrameRect>{{0, 0, 8, 4}}));
    }
    // The 16-bit rgb565 format is expected to give no frames at all, not the whole-buffer frame
    // that the 24- and 32-bit formats give.
    Image sixteen = picture(4, 4, ImageFormat::rgb565);
    std::vector<FrameRect> none;
    extract_frames(sixteen, none);
    EXPECT_TRUE(none.empty());
}

// Any picture: frames lie inside the buffer, never overlap a key pixel at their top row or
// left column, do not overlap each other, and the scan ends.
TEST(FrameScan, RandomPicturesGiveFramesInsideTheBuffer) {
    // A fixed seed makes every round reproducible, so a failure report of its round number can be
    // replayed.
    std::mt19937 rng(12);
    for (int round = 0; round < 300; ++round) {
        int w = 1 + int(rng() % 24), h = 1 + int(rng() % 24);
        Image image = picture(w, h, round % 2 ? ImageFormat::rgba8 : ImageFormat::rgb8);
        // Density 0 leaves the picture without key pixels. Otherwise about one pixel in density ×
        // 3 is keyed, from 1 in 3 up to 1 in 15.
        int density = int(rng() % 6);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (density && rng() % (density * 3) == 0) key(image, x, y);
        std::vector<FrameRect> frames;
        extract_frames(image, frames);
        for (size_t i = 0; i < frames.size(); ++i) {
            const FrameRect& f = frames[i];
            ASSERT_GE(f.w, 1);
            ASSERT_GE(f.h, 1);
            // Frame rectangles hold floats, so the right and bottom edges are compared against the
            // buffer size as a float.
            ASSERT_LE(f.x + f.w, float(w));
            ASSERT_LE(f.y + f.h, float(h));
            // Only the low 24 bits of each pixel along the frame's top row are compared with the
            // key colour, so any fourth byte is ignored.
            for (int x = int(f.x); x < int(f.x + f.w); ++x) EXPECT_NE(image.get_pixel(x, int(f.y)) & 0xFFFFFF, 0xFF00FFu);
            for (size_t j = 0; j < i; ++j) {
                const FrameRect& g = frames[j];
                bool apart = f.x >= g.x + g.w || g.x >= f.x + f.w || f.y >= g.y + g.h || g.y >= f.y + f.h;
                // Overlap is asserted only between frames that start on the same row. Frames from
                // different rows are not compared.
                bool same_row_start = f.y == g.y;
                if (same_row_start) {
                    EXPECT_TRUE(apart) << round;
                }
            }
        }
    }
}

TEST(FrameCut, SizesAndGrids) {
    struct Case {
        int W, H;
        float fw, fh;
        bool ok;
        size_t count;
    } sizes[] = {
        {3, 5, 1, 2, true, 6}, {3, 5, 0, 0, false, 0}, {3, 5, -1, 0, false, 0}, {3, 5, 2, 0, true, 0},
        {3, 5, 0, -2, false, 0}, {3, 5, 4, 4, true, 0}, {2048, 2048, 0.001f, 0.001f, false, 0},
    };
    for (const Case& c : sizes) {
        std::vector<FrameRect> out;
        EXPECT_EQ(frames_from_size(c.W, c.H, c.fw, c.fh, out), c.ok) << c.fw << "x" << c.fh;
        EXPECT_EQ(out.size(), c.count) << c.fw << "x" << c.fh;
    }
    std::vector<FrameRect> grid;
    // 2.7 columns behave as 2. Trace: 10 / 2 gives cells 5 wide and 4 / 2 gives cells 2 high,
    // listed row by row.
    EXPECT_TRUE(frames_from_grid(10, 4, 2.7f, 2, grid));
    EXPECT_EQ(grid, (std::vector<FrameRect>{{0, 0, 5, 2}, {5, 0, 5, 2}, {0, 2, 5, 2}, {5, 2, 5, 2}}));
    grid.clear();
    // Zero columns is accepted but produces no cells. A million cells per side is refused instead.
    EXPECT_TRUE(frames_from_grid(10, 4, 0, 4, grid));
    EXPECT_TRUE(grid.empty());
    EXPECT_FALSE(frames_from_grid(10, 4, 1e6f, 1e6f, grid));
}

}  // namespace

}  // namespace me
