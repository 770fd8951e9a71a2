// Reader of DXT-compressed DDS files (2D textures with mip levels, and complete cube maps).
// Turns the file's bytes into level records pointing into those bytes; nothing touches the GL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/array.h"

namespace me {

enum class DdsCompression : int32_t { none = 0, dxt1 = 1, dxt3 = 2, dxt5 = 3 };

constexpr int32_t kDdsHeaderSize = 128;  // "DDS " and the 124-byte header

struct DdsLevel {
    int32_t width = 0;
    int32_t height = 0;
    int32_t size = 0;               // bytes
    const uint8_t* data = nullptr;  // inside the image's file bytes
};

// Moved, never copied: the levels point into the bytes it owns.
class DdsImage {
public:
    DdsImage() = default;
    DdsImage(const DdsImage&) = delete;
    DdsImage& operator=(const DdsImage&) = delete;
    DdsImage(DdsImage&&) noexcept = default;
    DdsImage& operator=(DdsImage&&) noexcept = default;

    // Reads a whole file, taking its bytes. Every check that fails logs its error, and the
    // image is left empty.
    bool read(std::vector<uint8_t> bytes);
    bool read(const uint8_t* data, size_t size) { return read(std::vector<uint8_t>(data, data + size)); }
    void clear();

    const uint8_t* header() const { return header_; }
    DdsCompression compression() const { return compression_; }
    int32_t level_count() const { return level_count_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    // Six faces, in the order +X, -X, +Y, -Y, +Z, -Z; a 2D texture uses the first only.
    bool is_cube_map() const { return cube_map_; }
    int32_t face_count() const { return cube_map_ ? 6 : (level_count_ ? 1 : 0); }
    const Array<DdsLevel>& face(int32_t i) const { return faces_[i]; }

private:
    bool fail(const char* message);

    std::vector<uint8_t> bytes_;
    uint8_t header_[kDdsHeaderSize] = {};
    DdsCompression compression_ = DdsCompression::none;
    int32_t level_count_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool cube_map_ = false;
    Array<DdsLevel> faces_[6];
};

}  // namespace me
