// Frames of a picture texture: cut by a frame size, by a grid, or found by scanning the picture
// for separator lines of the key colour (255, 0, 255). Plain code over an Image.
#pragma once

#include <vector>

#include "image/image.h"

namespace me {

struct FrameRect {
    float x, y, w, h;  // pixels
    bool operator==(const FrameRect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

// A texture makes at most this many frames from one definition.
constexpr int kMaxTextureFrames = 65536;

// Frames of fw × fh pixels, row by row, over a W × H picture. False ("Invalid frame size.")
// when both sizes are ≤ 0 or the frames would be too many. A size where only one side is ≤ 0
// makes no frames.
bool frames_from_size(int W, int H, float fw, float fh, std::vector<FrameRect>& out);
// columns × rows equal cells (each at least 1 after flooring, else nothing). False when the
// grid would make too many frames.
bool frames_from_grid(int W, int H, float columns, float rows, std::vector<FrameRect>& out);
// Rows of frames separated by key-colour lines, scanned over the whole buffer. 8-bit pictures.
void extract_frames(const Image& image, std::vector<FrameRect>& out);

}  // namespace me
