// JPEG decoding with libjpeg (6b API), read from memory. libjpeg reports errors by a long jump
// back into JpegReader::run, so the functions it can jump over hold no object with a
// destructor.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "core/format.h"
#include "core/log.h"
#include "image/image.h"
#include "image/image_rows.h"

namespace me {

namespace {

// A progressive file may hold any number of scans, each a pass over the whole picture; real
// encoders write a few dozen at most.
constexpr int kMaxJpegScans = 500;

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void on_error(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
// Warnings (for example data cut short, which libjpeg fills in) are not printed.
void on_message(j_common_ptr) {}

void on_progress(j_common_ptr cinfo) {
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxJpegScans) on_error(cinfo);
}

class JpegReader {
public:
    JpegReader() {
        std::memset(&cinfo_, 0, sizeof cinfo_);
        cinfo_.err = jpeg_std_error(&error_.manager);
        error_.manager.error_exit = on_error;
        error_.manager.output_message = on_message;
        progress_.progress_monitor = on_progress;
    }
    // Safe also when creation failed half way: libjpeg frees only what it allocated.
    ~JpegReader() { jpeg_destroy_decompress(&cinfo_); }

    bool run(const uint8_t* data, size_t size, Image& image, DecodeFlags flags) {
        if (setjmp(error_.jump)) {
            log_error("Error reading JPEG file.");
            return false;
        }
        return decode(data, size, image, flags);
    }

private:
    bool decode(const uint8_t* data, size_t size, Image& image, DecodeFlags flags);

    jpeg_decompress_struct cinfo_;
    JpegError error_;
    jpeg_progress_mgr progress_{};
    RowWriter rows_;
};

bool JpegReader::decode(const uint8_t* data, size_t size, Image& image, DecodeFlags flags) {
    jpeg_create_decompress(&cinfo_);
    cinfo_.progress = &progress_;
    jpeg_mem_src(&cinfo_, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo_, TRUE);

    // The size is known from the header: refuse a picture too large for a texture before
    // anything is allocated for it.
    if (cinfo_.image_width > JDIMENSION(kMaxImageSide) || cinfo_.image_height > JDIMENSION(kMaxImageSide)) {
        log_error(format("Invalid or unsupported texture size %1x%2.", uint32_t(cinfo_.image_width),
                         uint32_t(cinfo_.image_height)));
        return false;
    }
    cinfo_.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo_);
    if (cinfo_.output_components != 3) {
        log_error("Invalid JPEG output components.");
        return false;
    }
    int32_t width = int32_t(cinfo_.output_width);
    int32_t height = int32_t(cinfo_.output_height);
    if (!rows_.begin(image, width, height, ImageFormat::rgb8, flags)) return false;
    while (cinfo_.output_scanline < cinfo_.output_height) {
        int32_t y = int32_t(cinfo_.output_scanline);
        JSAMPROW row = rows_.row(y);
        // A memory source never suspends, so every call delivers a row.
        if (jpeg_read_scanlines(&cinfo_, &row, 1) != 1) {
            log_error("Error reading JPEG file.");
            return false;
        }
        rows_.end_row(y);
    }
    rows_.finish();
    return true;
}

}  // namespace

bool Image::decode_jpeg(const uint8_t* data, size_t size, DecodeFlags flags) {
    clear();
    JpegReader reader;
    bool ok = reader.run(data, size, *this, flags);
    if (!ok) clear();
    return ok;
}

}  // namespace me
