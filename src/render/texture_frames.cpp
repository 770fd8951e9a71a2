/*
 * Pure functions that append pixel rectangles, row by row, to an output vector. The texture loader
 * calls them with the picture's own size and turns the results into texture coordinates.
 */
#include "render/texture_frames.h"

#include <cmath>

namespace me {

bool frames_from_size(int W, int H, float fw, float fh, std::vector<FrameRect>& out) {
    if (fw <= 0 && fh <= 0) return false;
    // One non-positive or NaN side succeeds with no frames. Partial frames are dropped: 100 × 64
    // with 32 × 32 frames gives 3 × 2 = 6.
    if (!(fw > 0) || !(fh > 0)) return true;
    double columns = std::floor(double(W) / fw), rows = std::floor(double(H) / fh);
    if (columns * rows > kMaxTextureFrames) return false;
    int n = int(columns * rows), c = int(columns);
    for (int i = 0; i < n; ++i) {
        int row = i / c, column = i % c;
        out.push_back(FrameRect{float(column) * fw, float(row) * fh, fw, fh});
    }
    return true;
}

bool frames_from_grid(int W, int H, float columns_value, float rows_value, std::vector<FrameRect>& out) {
    double columns = std::floor(double(columns_value)), rows = std::floor(double(rows_value));
    if (!(columns >= 1) || !(rows >= 1)) return true;
    if (columns * rows > kMaxTextureFrames) return false;
    // Cells may be fractional. For example, 100 pixels in 3 columns gives 33.33-pixel cells.
    float cw = float(W) / float(columns), ch = float(H) / float(rows);
    for (int r = 0; r < int(rows); ++r)
        for (int c = 0; c < int(columns); ++c) out.push_back(FrameRect{float(c) * cw, float(r) * ch, cw, ch});
    return true;
}

namespace {
bool is_key(const Image& image, int x, int y) { return (image.get_pixel(x, y) & 0xFFFFFF) == 0xFF00FF; }
}  // namespace

void extract_frames(const Image& image, std::vector<FrameRect>& out) {
    if (image.empty() || is_16bit(image.format())) return;
    const int width = image.width(), height = image.height();
    int x = 0, y = 0, m = 0;
    // Each frame spans from (x, y) to the next key pixel rightward and downward. m tracks the
    // tallest frame, so the next row starts one line below it. An empty span skips a row.
    while (y < height) {
        int w = 0, h = 0;
        while (x + w < width && !is_key(image, x + w, y)) ++w;
        while (y + h < height && !is_key(image, x, y + h)) ++h;
        if (w < 1 || h < 1) {
            y += m + 1, x = 0, m = 0;
            continue;
        }
        out.push_back(FrameRect{float(x), float(y), float(w), float(h)});
        x += w + 1;
        if (h > m) m = h;
        if (x >= width) y += m + 1, x = 0, m = 0;
    }
}

}  // namespace me
