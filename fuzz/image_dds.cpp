// Fuzzes the DDS reader with arbitrary bytes.
//
// Checks beyond "no crash, no leak, no read past the input": a refused file leaves the image
// empty; an accepted one has one or six faces of the same level chain, each level a quarter
// of the one before (sides halved down to 1, at most one 1 × 1 level) with the size its
// compression gives, and the levels follow each other inside the file from byte 128 on.
#include <cstdint>
#include <cstdlib>

#include "image/dds.h"

using namespace me;

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DdsImage dds;
    if (!dds.read(data, size)) {
        require(dds.level_count() == 0 && dds.face_count() == 0 && dds.compression() == DdsCompression::none);
        for (int f = 0; f < 6; ++f) require(dds.face(f).empty());
        return 0;
    }
    require(dds.compression() != DdsCompression::none);
    require(dds.face_count() == (dds.is_cube_map() ? 6 : 1));
    require(dds.level_count() >= 1 && dds.level_count() <= 32);
    int64_t block = dds.compression() == DdsCompression::dxt1 ? 8 : 16;
    const uint8_t* start = dds.face(0)[0].data;
    const uint8_t* next = start;
    int64_t total = 0;
    for (int f = 0; f < dds.face_count(); ++f) {
        const Array<DdsLevel>& levels = dds.face(f);
        require(levels.count() == dds.level_count());
        int32_t w = dds.width(), h = dds.height();
        for (int i = 0; i < levels.count(); ++i) {
            const DdsLevel& l = levels[i];
            require(l.width == w && l.height == h);
            require(int64_t(l.size) == (int64_t(w) + 3) / 4 * ((int64_t(h) + 3) / 4) * block);
            require(l.data == next);
            if (i + 1 < levels.count()) require(w > 1 || h > 1);
            next += l.size;
            total += l.size;
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
        }
    }
    require(int64_t(kDdsHeaderSize) + total <= int64_t(size));
    // The level data is a copy of the input's bytes from byte 128 on.
    for (int64_t i = 0; i < total; i += 61) require(start[i] == data[kDdsHeaderSize + i]);
    return 0;
}
