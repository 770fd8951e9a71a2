// Fuzzes JPEG decoding from arbitrary bytes. The decode flags come from the input's last byte
// (normally the end-of-image marker, which the decoder does without).
//
// Checks beyond "no crash, no leak, no read past the input": a failed decode leaves the image
// empty; a decoded picture is rgb8-based, at most 2048 × 2048, with the buffer the flags ask
// for and its edges repeated; the one-pass decode equals the plain decode followed by the
// whole-picture operations; the colour-key mask leaves no key-coloured pixel.
#include <cstdint>

#include "image_checks.h"
#include "image/image.h"

using namespace me;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DecodeFlags flags = DecodeFlags(size ? data[size - 1] & 15u : 0u);
    Image image;
    if (!image.decode_jpeg(data, size, flags)) {
        fuzz::check_empty(image);
        return 0;
    }
    fuzz::check_decoded(image, flags);
    fuzz::require(image.format() == ImageFormat::rgb8 || image.format() == ImageFormat::rgb565);
    Image plain;
    fuzz::require(plain.decode_jpeg(data, size));
    fuzz::check_against_plain(image, plain, flags);
    fuzz::check_mask(plain);
    return 0;
}
