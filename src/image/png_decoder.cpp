// PNG decoding with libpng, read from memory. libpng reports errors by a long jump back into
// PngReader::run, so the functions it can jump over hold no object with a destructor.
#include <csetjmp>
#include <cstring>

#include <png.h>

#include "core/format.h"
#include "core/log.h"
#include "image/image.h"
#include "image/image_rows.h"

namespace me {

namespace {

struct PngSource {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
};

void read_bytes(png_structp png, png_bytep out, size_t count) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (count > source->size - source->at) png_error(png, "unexpected end of data");
    std::memcpy(out, source->data + source->at, count);
    source->at += count;
}

// Errors end up as one message of ours; libpng's own texts are not shown.
[[noreturn]] void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

// Ancillary chunks the decoder has no use for; skipping them also spares decompressing text
// and colour profiles of untrusted files.
const png_byte kIgnoredChunks[] = {
    'i', 'C', 'C', 'P', '\0', 'i', 'T', 'X', 't', '\0', 't', 'E', 'X', 't', '\0',
    'z', 'T', 'X', 't', '\0', 's', 'P', 'L', 'T', '\0', 'e', 'X', 'I', 'f', '\0',
};

class PngReader {
public:
    PngReader(const uint8_t* data, size_t size) {
        source_.data = data;
        source_.size = size;
    }
    ~PngReader() {
        if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
    }

    bool create() {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
        if (!png_) {
            log_error("Can't initialize PNG reader.");
            return false;
        }
        info_ = png_create_info_struct(png_);
        if (!info_) {
            log_error("Can't initialize PNG info structure.");
            return false;
        }
        return true;
    }

    bool run(Image& image, DecodeFlags flags) {
        if (setjmp(png_jmpbuf(png_))) {
            log_error("Error reading PNG file.");
            return false;
        }
        return decode(image, flags);
    }

private:
    bool decode(Image& image, DecodeFlags flags);
    static bool fail(const char* message) {
        log_error(message);
        return false;
    }

    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    PngSource source_;
    RowWriter rows_;
};

bool PngReader::decode(Image& image, DecodeFlags flags) {
    png_set_read_fn(png_, &source_, read_bytes);
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, int(sizeof kIgnoredChunks / 5));
    png_read_info(png_, info_);

    int bit_depth = png_get_bit_depth(png_, info_);
    int color_type = png_get_color_type(png_, info_);
    if (bit_depth == 16) png_set_strip_16(png_);
    if (bit_depth < 8) png_set_packing(png_);
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png_);
    if (png_get_valid(png_, info_, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png_);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png_);
    int passes = png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);

    if (png_get_bit_depth(png_, info_) != 8) return fail("Invalid PNG bit depth.");
    int channels = png_get_channels(png_, info_);
    color_type = png_get_color_type(png_, info_);
    ImageFormat decoded;
    if (color_type == PNG_COLOR_TYPE_RGB && channels == 3) {
        decoded = ImageFormat::rgb8;
    } else if (color_type == PNG_COLOR_TYPE_RGB_ALPHA && channels == 4) {
        decoded = ImageFormat::rgba8;
    } else {
        return fail("Invalid PNG color type.");
    }
    if (passes > 1) return fail("Interlaced PNG not supported.");
    uint64_t width = png_get_image_width(png_, info_);
    uint64_t height = png_get_image_height(png_, info_);
    if (uint64_t(png_get_rowbytes(png_, info_)) != width * uint64_t(channels)) return fail("Invalid PNG bytes per row.");

    // The size is known from the header: refuse a picture too large for a texture before
    // anything is allocated for it.
    if (has_flag(flags, DecodeFlags::to_16bit) && width > uint64_t(kMaxImageSide))
        return fail("Can't process PNG wider than 2048.");
    if (width > uint64_t(kMaxImageSide) || height > uint64_t(kMaxImageSide)) {
        log_error(format("Invalid or unsupported texture size %1x%2.", width, height));
        return false;
    }

    if (!rows_.begin(image, int32_t(width), int32_t(height), decoded, flags)) return false;
    for (int32_t y = 0; y < int32_t(height); ++y) {
        png_read_row(png_, rows_.row(y), nullptr);
        rows_.end_row(y);
    }
    rows_.finish();
    return true;
}

}  // namespace

bool Image::decode_png(const uint8_t* data, size_t size, DecodeFlags flags) {
    clear();
    PngReader reader(data, size);
    bool ok = reader.create() && reader.run(*this, flags);
    if (!ok) clear();
    return ok;
}

}  // namespace me
