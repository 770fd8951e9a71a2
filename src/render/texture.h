// Textures: GL images made from PNG/JPEG pictures, DXT-compressed DDS files (2D and cube maps),
// empty render-target ("dynamic") textures, and the special "_white_" and null textures. They
// are resources described by g_texture_defs and loaded through the resource cache.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "image/image.h"
#include "render/texture_frames.h"
#include "resources/resource_object.h"

namespace me {

// The decode flags of picture textures for a `textures_format` value (the CVar, or a texture's
// "iphone_format" when the CVar says "iphone"). An unknown value sets `invalid`.
DecodeFlags texture_decode_flags(bool premultiply, const char* format, bool& invalid);

// A frame: its pixel rectangle, texture-coordinate rectangle and pivot.
struct TextureFrame {
    FrameRect rect;
    float u, v, uw, vh;
    float pivot_x, pivot_y;
};

class Texture : public ResourceObject {
    ME_DECLARE_CLASS()
public:
    enum : uint32_t {
        kMipmaps = 0x0001,
        kClampUV = 0x0002,
        kPremultiplyAlpha = 0x0004,
        kMaskColor = 0x0008,
        kExtractFrames = 0x0010,
        kDynamic = 0x0020,
        kNull = 0x0040,
        kScale2x = 0x0080,
        kCubeMap = 0x0100,
        kNearest = 0x1000,
    };

    ~Texture() override;
    bool load() override;

    bool is_null() const { return (flags & kNull) != 0; }
    bool is_cube_map() const { return (flags & kCubeMap) != 0; }
    int32_t frame_count() const { return frames.count(); }
    // Texture coordinates of the whole picture (its own size, not the extended buffer's):
    // u0, v0, u1, v1.
    void picture_uv(float uv[4]) const;

    int32_t image_width = 0, image_height = 0;
    uint32_t flags = 0;
    uint32_t gl_name = 0;
    int32_t width = 0, height = 0;
    float texel_u = 1.0f, texel_v = 1.0f;
    int32_t memory_bytes = 0;
    Array<TextureFrame> frames;

private:
    bool load_definition();
    bool make_white();
    void make_null();
    bool make_picture(const char* file);
    bool make_dds(const char* file);
    bool make_dynamic();
    bool make_frames(const Image& picture);
    bool upload_picture(Image& picture);
    void release_gl();
};

// The texture of `name`, or the null texture when it cannot be loaded (the failure is logged).
Ref<Texture> get_texture(const char* name);

// Adds the "_white_" and "_null_" definitions and keeps both textures loaded for the run.
void load_builtin_textures();

}  // namespace me
