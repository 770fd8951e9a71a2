// Fuzzes PNG decoding from arbitrary bytes. The decode flags come from the input's last byte
// (the end of the IEND chunk, which the decoder never reads).
//
// Checks beyond "no crash, no leak, no read past the input": a failed decode leaves the image
// empty; a decoded picture is at most 2048 × 2048 with the buffer the flags ask for and its
// edges repeated; the one-pass decode equals the plain decode followed by the whole-picture
// operations; the colour-key mask leaves no key-coloured pixel.
#include <cstdint>

#include "image_checks.h"
#include "image/image.h"

using namespace me;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DecodeFlags flags = DecodeFlags(size ? data[size - 1] & 15u : 0u);
    Image image;
    if (!image.decode_png(data, size, flags)) {
        fuzz::check_empty(image);
        return 0;
    }
    fuzz::check_decoded(image, flags);
    Image plain;
    fuzz::require(plain.decode_png(data, size, DecodeFlags::none));
    fuzz::check_against_plain(image, plain, flags);
    fuzz::check_mask(plain);
    return 0;
}
