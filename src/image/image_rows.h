// Shared by the PNG and JPEG decoders: each decoded row goes straight into the picture's final
// buffer, where it is premultiplied or converted to 16 bits and continued to the buffer's
// width; the rows below the picture repeat its last row. No second copy of the picture.
#pragma once

#include <cstdint>

#include "image/image.h"

namespace me {

class RowWriter {
public:
    // Allocates the image's buffer for a picture of width × height pixels that the decoder
    // delivers as `decoded` (rgb8 or rgba8). A 16-bit output needs width ≤ kMaxImageSide.
    bool begin(Image& image, int32_t width, int32_t height, ImageFormat decoded, DecodeFlags flags);
    // Where the decoder writes row y (width pixels of the decoded format).
    uint8_t* row(int32_t y);
    // Called once row y is complete.
    void end_row(int32_t y);
    // Called after the last row.
    void finish();

private:
    Image* image_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t decoded_bpp_ = 0;
    int32_t out_bpp_ = 0;
    int32_t stride_ = 0;
    ImageFormat out_format_ = ImageFormat::rgb8;
    bool premultiply_ = false;
    bool convert_ = false;
    alignas(4) uint8_t scratch_[kMaxImageSide * 4];
};

}  // namespace me
