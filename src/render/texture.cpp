/*
 * Loads a texture resource from its script definition table. The flag keys and the filtering mode
 * are read into `flags` first, and then exactly one builder is chosen: the special white or null
 * texture, an empty dynamic render target, a DXT-compressed DDS file, or a PNG/JPEG picture. The
 * picture builders decode into an Image, cut frames, and then pass the pixels to the render device
 * in a fixed order: gen_texture, texture_begin, parameters, image data, texture_end. The builders
 * fill the size fields, texel_u/texel_v and memory_bytes. When load fails, it releases any GL name
 * and clears the frames.
 */
#include "render/texture.h"

#include <cstring>
#include <vector>

#include "core/files.h"
#include "core/format.h"
#include "core/log.h"
#include "image/dds.h"
#include "render/render_device.h"
#include "resources/resource_type.h"
#include "script/binding.h"
#include "script/cvars.h"

namespace me {

ClassInfo Texture::class_info(
    "Texture", "Texture", &ResourceObject::class_info, []() -> ResourceObject* { return new Texture(); },
    &resource_types::texture);

// extend_pow2 is always set. "16", "565" and "4444" all give plain 16-bit, and "5551" adds the
// 5551 layout. "32" or an empty format keeps 32-bit. Any other text sets `invalid` but still
// returns the base flags, so the caller can go on decoding.
DecodeFlags texture_decode_flags(bool premultiply, const char* format, bool& invalid) {
    DecodeFlags flags = DecodeFlags::extend_pow2;
    if (premultiply) flags = flags | DecodeFlags::premultiply;
    invalid = false;
    // A null format is treated like an empty one, so the strcmp calls below never receive a null
    // pointer.
    if (!format) format = "";
    if (!std::strcmp(format, "16") || !std::strcmp(format, "565") || !std::strcmp(format, "4444"))
        flags = flags | DecodeFlags::to_16bit;
    else if (!std::strcmp(format, "5551"))
        flags = flags | DecodeFlags::to_16bit | DecodeFlags::use_5551;
    else if (*format && std::strcmp(format, "32"))
        invalid = true;
    return flags;
}

namespace {

const char* name_of(const ScriptValue& name) { return name.is_string() ? name.string() : ""; }

// The length test keeps memcmp inside `text` when the suffix is longer. Callers pass suffixes with
// or without the dot, e.g. ends_with("a.png", "png") is true.
bool ends_with(const char* text, const char* suffix) {
    size_t n = std::strlen(text), k = std::strlen(suffix);
    return n >= k && std::memcmp(text + n - k, suffix, k) == 0;
}

// Bytes of a mipmap chain of w × h pixels of `bpp` bytes down to 1 × 1.
int64_t chain_bytes(int32_t w, int32_t h, int32_t bpp, bool mipmaps) {
    // Each level halves both sides (flooring) and stops at 1 × 1. For example, 4 × 2 at 4 bytes
    // with mipmaps gives 32 + 8 + 4 = 44. The sum is 64-bit so large chains don't overflow before
    // the caller narrows it.
    int64_t total = 0;
    for (;;) {
        total += int64_t(w) * h * bpp;
        if (!mipmaps || (w == 1 && h == 1)) return total;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
}

// The cvar is read on every call. The value "iphone" defers to the definition's own iphone_format,
// which falls back to "16". A bad value only logs a warning.
DecodeFlags decode_flags_for(const Texture& t) {
    String cvar = cvar_text(CVAR_TEXTURES_FORMAT);
    const char* format = cvar.c_str();
    if (!std::strcmp(format, "iphone")) {
        format = definition_string(t.definition, "iphone_format");
        if (!format) format = "16";
    }
    bool invalid;
    DecodeFlags flags = texture_decode_flags((t.flags & Texture::kPremultiplyAlpha) != 0, format, invalid);
    if (invalid) log_warning("Invalid textures_format cvar.");
    return flags;
}

TextureParameters parameters_of(const Texture& t) {
    TextureParameters p;
    p.cube_map = t.is_cube_map();
    p.clamp = (t.flags & Texture::kClampUV) != 0;
    p.mipmaps = (t.flags & Texture::kMipmaps) != 0;
    p.nearest = (t.flags & Texture::kNearest) != 0;
    return p;
}

}  // namespace

Texture::~Texture() {
    release_gl();
    frames.clear();
    load_state = 0;
}

// Without a render device the name is simply dropped. Zeroing it makes a second call, e.g. the
// destructor after a failed load, do nothing.
void Texture::release_gl() {
    if (!gl_name) return;
    if (g_render) {
        g_render->forget_texture(gl_name);
        g_render->delete_texture(gl_name);
    }
    gl_name = 0;
}

// Picture size times texel size gives the picture's share of the padded buffer. For example, a
// 100-pixel-wide picture in a 128 buffer gives 100 / 128 = 0.78125. With scale2x the texel size
// was halved, so doubling gives the same fraction again.
void Texture::picture_uv(float uv[4]) const {
    uv[0] = 0;
    uv[1] = 0;
    uv[2] = float(image_width) * texel_u;
    uv[3] = float(image_height) * texel_v;
    if (flags & kScale2x) uv[2] *= 2.0f, uv[3] *= 2.0f;
}

bool Texture::load() {
    // Clearing first stops a reload from appending to the previous frames.
    frames.clear();
    if (!load_definition()) {
        release_gl();
        frames.clear();
        log_error(format("Unable to load texture '%1'.", name_of(name)));
        return false;
    }
    return true;
}

bool Texture::load_definition() {
    if (definition.type() != OT_TABLE) {
        log_error(format("No def for texture '%1'.", name_of(name)));
        return false;
    }
    // Flags are rebuilt from scratch on each load.
    flags = 0;
    struct Key {
        const char* key;
        bool fallback;
        uint32_t bit;
    };
    // Only premultiply_alpha and mipmaps default to true when the key is absent.
    static const Key keys[] = {
        {"premultiply_alpha", true, kPremultiplyAlpha}, {"mipmaps", true, kMipmaps},
        {"clampuv", false, kClampUV},                   {"mask_color", false, kMaskColor},
        {"extract_frames", false, kExtractFrames},      {"dynamic", false, kDynamic},
        {"cube_map", false, kCubeMap},                  {"scale2x", false, kScale2x},
    };
    for (const Key& k : keys)
        if (definition_bool(definition, k.key, k.fallback)) flags |= k.bit;
    // An absent value or "trilinear" keeps linear filtering. Any value other than those two or
    // "nearest" fails the load.
    if (const char* filtering = definition_string(definition, "filtering")) {
        if (!std::strcmp(filtering, "nearest"))
            flags |= kNearest;
        else if (std::strcmp(filtering, "trilinear")) {
            log_error(format("Invalid %1 filtering.", filtering));
            return false;
        }
    }
    memory_bytes = 0;
    const char* file = definition_string(definition, "file");
    // Without a file key, the resource name is used as the file path.
    if (!file || !*file) file = name_of(name);
    const char* special = definition_string(definition, "_special_");
    // The special textures are checked before the other kinds and replace all flags read above.
    if (special && !std::strcmp(special, "_white_")) return make_white();
    if (special && !std::strcmp(special, "_null_")) {
        make_null();
        return true;
    }
    if (flags & kDynamic) return make_dynamic();
    // The ".dds" suffix alone selects the DDS path. Cube maps can come only from there.
    if (std::strlen(file) >= 4 && ends_with(file, ".dds")) return make_dds(file);
    if (flags & kCubeMap) {
        log_error("Cube maps from images not supported yet.");
        return false;
    }
    return make_picture(file);
}

bool Texture::make_white() {
    flags = kClampUV | kPremultiplyAlpha;
    Image white;
    if (!white.create(1, 1, ImageFormat::rgb8)) return false;
    std::memset(white.pixels(), 255, 3);
    image_width = image_height = width = height = 1;
    texel_u = texel_v = 1.0f;
    return upload_picture(white);
}

void Texture::make_null() {
    flags = kNull | kClampUV | kPremultiplyAlpha;
    gl_name = 0;
    image_width = image_height = width = height = 0;
    texel_u = texel_v = 1.0f;
    memory_bytes = 0;
}

bool Texture::make_picture(const char* file) {
    bool png = ends_with(file, "png");
    bool jpeg = ends_with(file, "jpg") || ends_with(file, "jpeg");
    // The format is judged by the file name's ending only, not by the file's contents.
    if (!png && !jpeg) {
        log_error(format("Can't determine image format from file '%1'.", file));
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!read_whole_file(data_path(file), bytes)) return false;

    // Mask and frame scanning need the 24/32-bit picture, so they take the slow path: decode,
    // scan, mask, then convert. Everything else (mipmapped textures too, whose levels the GL
    // makes) decodes straight into the final buffer.
    const bool slow = (flags & (kMaskColor | kExtractFrames)) != 0;
    // On the slow path the first decode uses only extend_pow2, so the picture keeps 24/32-bit
    // pixels for mask and frame scanning. Conversion happens afterwards.
    DecodeFlags full = decode_flags_for(*this);
    Image picture;
    DecodeFlags first = slow ? DecodeFlags::extend_pow2 : full;
    bool decoded = png ? picture.decode_png(bytes.data(), bytes.size(), first)
                       : picture.decode_jpeg(bytes.data(), bytes.size(), first);
    if (!decoded) return false;
    // Swapping in an empty vector frees the file bytes before the upload.
    bytes = std::vector<uint8_t>();

    image_width = picture.image_width();
    image_height = picture.image_height();
    if (image_width < 0 || image_width > kMaxImageSide || image_height < 0 || image_height > kMaxImageSide) {
        log_error(format("Invalid or unsupported texture size %1x%2.", image_width, image_height));
        return false;
    }
    width = picture.width();
    height = picture.height();
    // Texel size comes from the padded buffer, not the picture. For example, a 100 × 60 picture in
    // a 128 × 64 buffer gives texel_u = 1/128. scale2x halves it, so one texel counts as two
    // units.
    texel_u = 1.0f / float(width);
    texel_v = 1.0f / float(height);
    if (flags & kScale2x) texel_u *= 0.5f, texel_v *= 0.5f;
    // Frames are cut while the picture is still 24/32-bit, because extract_frames returns nothing
    // for 16-bit images.
    if (!make_frames(picture)) return false;
    if (slow) {
        if (flags & kMaskColor) picture.apply_mask_color();
        // The flags are re-read here so the slow path applies the same 16-bit conversion, or the
        // premultiply step alone, that the fast path's decoder would have applied.
        DecodeFlags again = decode_flags_for(*this);
        if (has_flag(again, DecodeFlags::to_16bit))
            picture.convert_to_16bit((flags & kPremultiplyAlpha) != 0, has_flag(again, DecodeFlags::use_5551));
        else if (flags & kPremultiplyAlpha)
            picture.premultiply_alpha();
    }
    return upload_picture(picture);
}

bool Texture::upload_picture(Image& picture) {
    // gl_name is set before the image upload, so a failed upload still leaves a name for load's
    // release_gl to delete.
    uint32_t name_gl = g_render->gen_texture();
    if (!name_gl) {
        log_error("Unable to generate OpenGL texture name.");
        return false;
    }
    gl_name = name_gl;
    TextureParameters p = parameters_of(*this);
    g_render->texture_begin(gl_name, false);
    g_render->texture_parameters(p);
    bool ok = g_render->texture_image(picture.format(), picture.width(), picture.height(), picture.pixels());
    if (ok && p.mipmaps) g_render->texture_generate_mipmaps();
    // texture_end runs even when the image call failed, so the device never stays inside a begin.
    g_render->texture_end(false);
    if (!ok) {
        log_error("Invalid pixel format.");
        return false;
    }
    // This is an uncompressed estimate. For example, 128 × 128 RGBA with mipmaps is 4 × (16384 +
    // 4096 + … + 1) = 87380 bytes.
    memory_bytes += int32_t(chain_bytes(picture.width(), picture.height(), bytes_per_pixel(picture.format()), p.mipmaps));
    return true;
}

bool Texture::make_frames(const Image& picture) {
    float pivot[2] = {0, 0};
    definition_numbers(definition, "frame_pivot", pivot, 2);
    std::vector<FrameRect> sized, grid, scanned;
    // A key is present when its truth value does not depend on the default.
    if (definition_bool(definition, "frames", false) == definition_bool(definition, "frames", true))
        log_warning("'frames' is not supported any more in texture def! Use frame_size=[w,h] or grid_size=[x,y].");
    // Frames are cut over the picture's own size, so they never cover the padding added by
    // extend_pow2.
    const int W = image_width, H = image_height;

    float size[2] = {0, 0};
    bool have_size = definition_numbers(definition, "frame_size", size, 2);
    if (!have_size) {
        // The sentinel stands for a missing key, and both keys must be present for them to be
        // used.
        float fw = definition_number(definition, "frame_width", -1e30f);
        float fh = definition_number(definition, "frame_height", -1e30f);
        if (fw != -1e30f && fh != -1e30f) {
            log_warning("Please replace frame_width and frame_height by frame_size in texture def!");
            size[0] = fw, size[1] = fh;
            have_size = true;
        }
    }
    // A failure here means both sizes were ≤ 0 or the count passed kMaxTextureFrames.
    if (have_size && !frames_from_size(W, H, size[0], size[1], sized)) {
        log_error("Invalid frame size.");
        return false;
    }
    float cells[2] = {0, 0};
    if (definition_numbers(definition, "grid_size", cells, 2) && !frames_from_grid(W, H, cells[0], cells[1], grid)) {
        log_error("Invalid frame size.");
        return false;
    }
    if (flags & kExtractFrames) extract_frames(picture, scanned);
    // Pixel rectangles become texture coordinates through the texel size. For example, x = 32, w =
    // 32 in a 128 buffer gives u = 0.25 and uw = 0.25. Sized and grid frames are appended first,
    // then scanned frames, which always get a zero pivot.
    auto add = [this](const std::vector<FrameRect>& list, float px, float py) {
        for (const FrameRect& r : list)
            frames.append(TextureFrame{r, r.x * texel_u, r.y * texel_v, r.w * texel_u, r.h * texel_v, px, py});
    };
    add(sized, pivot[0], pivot[1]);
    add(grid, pivot[0], pivot[1]);
    add(scanned, 0, 0);
    return true;
}

bool Texture::make_dds(const char* file) {
    std::vector<uint8_t> bytes;
    if (!read_whole_file(data_path(file), bytes)) return false;
    DdsImage dds;
    if (!dds.read(std::move(bytes))) return false;
    // A file with several levels forces kMipmaps, so parameters_of requests mipmap filtering for
    // it.
    if (dds.level_count() > 1) flags |= kMipmaps;
    // Only DXT1, DXT3 and DXT5 data is accepted.
    if (dds.compression() != DdsCompression::dxt1 && dds.compression() != DdsCompression::dxt3 &&
        dds.compression() != DdsCompression::dxt5) {
        log_error("Invalid texture format, internal error.");
        return false;
    }
    // The definition's cube_map flag must agree with the file in both directions.
    if (is_cube_map() && !dds.is_cube_map()) {
        log_error("DDS texture is not cube map, but cube map texture expected.");
        return false;
    }
    if (!is_cube_map() && dds.is_cube_map()) {
        log_error("DDS texture is cube map, but normal 2D texture expected.");
        return false;
    }
    uint32_t name_gl = g_render->gen_texture();
    if (!name_gl) {
        log_error("Unable to generate OpenGL texture name.");
        return false;
    }
    gl_name = name_gl;
    TextureParameters p = parameters_of(*this);
    if (p.cube_map && !p.clamp) log_warning(format("Cubemap %1 doesn't use uv clamp!", name_of(name)));
    g_render->texture_begin(gl_name, p.cube_map);
    g_render->texture_parameters(p);
    // The last uploaded level index is passed to the device.
    g_render->texture_max_level(p.cube_map, dds.level_count() - 1);
    for (int f = 0; f < dds.face_count(); ++f) {
        const Array<DdsLevel>& levels = dds.face(f);
        for (int i = 0; i < levels.count(); ++i) {
            // Face -1 stands for the 2D target. memory_bytes adds each compressed level's stored
            // size.
            g_render->texture_compressed(p.cube_map ? f : -1, i, dds.compression(), levels[i]);
            memory_bytes += levels[i].size;
        }
    }
    g_render->texture_end(p.cube_map);
    // DDS data has no padding, so the picture size equals the buffer size.
    image_width = width = dds.width();
    image_height = height = dds.height();
    texel_u = 1.0f / float(width);
    texel_v = 1.0f / float(height);
    if (flags & kScale2x) texel_u *= 0.5f, texel_v *= 0.5f;
    return true;
}

bool Texture::make_dynamic() {
    // With no picture there is nothing to mipmap, premultiply, mask or scan, so these flags are
    // dropped.
    flags &= ~(kMipmaps | kPremultiplyAlpha | kMaskColor | kExtractFrames);
    float w = definition_number(definition, "width", 0), h = definition_number(definition, "height", 0);
    // The negated comparisons also reject NaN. Sizes are truncated afterwards, so 100.7 becomes
    // 100.
    if (!(w >= 1) || !(h >= 1) || w > 8192 || h > 8192) {
        log_error("Invalid dynamic texture size.");
        return false;
    }
    width = int32_t(w);
    height = int32_t(h);
    float iw = definition_number(definition, "image_width", float(width));
    float ih = definition_number(definition, "image_height", float(height));
    // image_width/height default to the buffer size and may not exceed it.
    if (!(iw >= 1) || !(ih >= 1) || iw > float(width) || ih > float(height)) {
        log_error("Invalid dynamic texture image size.");
        return false;
    }
    image_width = int32_t(iw);
    image_height = int32_t(ih);
    const char* text = definition_string(definition, "format");
    if (!text) text = "";
    DynamicTextureFormat format_code;
    int bpp;
    // bpp feeds only the memory estimate. For example, 256 × 256 rgba16f counts as 8 × 65536 =
    // 524288 bytes.
    if (!std::strcmp(text, "rgb"))
        format_code = DynamicTextureFormat::rgb, bpp = 3;
    else if (!std::strcmp(text, "rgba"))
        format_code = DynamicTextureFormat::rgba, bpp = 4;
    else if (!std::strcmp(text, "rgba16f"))
        format_code = DynamicTextureFormat::rgba16f, bpp = 8;
    else if (!std::strcmp(text, "luminance16"))
        format_code = DynamicTextureFormat::luminance16, bpp = 2;
    else {
        log_error(format("Invalid format %1 of dynamic texture.", text));
        return false;
    }
    uint32_t name_gl = g_render->gen_texture();
    if (!name_gl) {
        log_error("Unable to generate OpenGL texture name.");
        return false;
    }
    gl_name = name_gl;
    g_render->texture_begin(gl_name, false);
    g_render->texture_parameters(parameters_of(*this));
    g_render->texture_dynamic(format_code, width, height);
    g_render->texture_end(false);
    memory_bytes += int32_t(int64_t(bpp) * width * height);
    texel_u = 1.0f / float(width);
    texel_v = 1.0f / float(height);
    return true;
}

// Falls back to "_null_". If "_null_" itself gives no Texture, an empty reference is returned,
// which ends the recursion.
Ref<Texture> get_texture(const char* texture_name) {
    Ref<ResourceObject> r = get_resource(resource_types::texture, texture_name);
    if (Texture* t = cast<Texture>(r.get())) return Ref<Texture>(t);
    if (std::strcmp(texture_name, "_null_") == 0) return {};
    return get_texture("_null_");
}

void load_builtin_textures() {
    // Each definition gets _special_ equal to its own name, which makes load_definition pick
    // make_white or make_null. Appending to the keep-alive list holds both textures for the whole
    // run.
    for (const char* special : {"_white_", "_null_"}) {
        ScriptValue def = add_definition(resource_types::texture, special);
        register_value(def, "_special_", make_string(special));
        if (Ref<ResourceObject> r = get_resource(resource_types::texture, special)) g_resource_keep_alive->append(r);
    }
}

}  // namespace me
