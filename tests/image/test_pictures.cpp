/*
 * Builds the inputs the image decoder tests read, each as a byte vector. write_png packs
 * PngPicture samples row by row and hands them to libpng, whose output callbacks append to that
 * vector. expected_rgba derives, from the same PngPicture, the 8-bit RGBA a decoder must produce,
 * so a test can compare the two. random_png_picture fills a PngPicture from a seeded generator.
 * png_from_chunks assembles a file by hand around a zlib-compressed payload, with CRCs from
 * append_png_chunk; write_jpeg encodes through libjpeg into memory, and DdsHeader lays out header
 * words at byte offsets.
 */
#include "image/test_pictures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

namespace me::test {

namespace {

// A writer failing is a bug of the test itself: stop at once.
[[noreturn]] void png_write_failed(png_structp, png_const_charp message) {
    // libpng error callbacks must not return, so this one ends the process after printing the
    // message.
    std::fprintf(stderr, "test PNG writer: %s\n", message);
    std::abort();
}

void png_append(png_structp png, png_bytep data, size_t size) {
    // The io pointer is the Bytes vector write_png registers with png_set_write_fn; each block
    // libpng emits is appended in order.
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

// Output goes to memory, so there is nothing to flush.
void png_flush(png_structp) {}

uint32_t next_random(uint32_t& state) {
    // A linear congruential step modulo 2^32 through unsigned overflow. The low bits of such a
    // generator have short periods, so only the upper 24 bits are returned.
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

void put_u32_be(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// Packs one row of samples the way PNG stores them: below 8 bits the first sample in the
// highest bits of a byte, 16 bits big-endian.
Bytes pack_row(const PngPicture& p, int y) {
    int channels = png_channels(p.color_type);
    int values = p.width * channels;
    // Row y starts width × channels samples into the flat samples vector.
    const uint16_t* s = p.samples.data() + size_t(y) * values;
    Bytes row;
    if (p.bit_depth == 16) {
        for (int i = 0; i < values; ++i) {
            row.push_back(uint8_t(s[i] >> 8));
            row.push_back(uint8_t(s[i]));
        }
    } else if (p.bit_depth == 8) {
        for (int i = 0; i < values; ++i) row.push_back(uint8_t(s[i]));
    } else {
        // At depth 2, four samples share a byte: sample 0 is shifted by 6, sample 1 by 4, sample 3
        // by 0. A last byte the row doesn't fill stays zero-padded. A sample of 2^bit_depth or
        // more would spill into its neighbour.
        int per_byte = 8 / p.bit_depth;
        row.assign(size_t((values + per_byte - 1) / per_byte), 0);
        for (int i = 0; i < values; ++i)
            row[size_t(i / per_byte)] |= uint8_t(s[i] << (8 - p.bit_depth * (i % per_byte + 1)));
    }
    return row;
}

uint8_t to_8bit(uint16_t v, int bit_depth) {
    // Smaller depths are stretched to 0 … 255: a 2-bit 1 becomes 1 × 255 / 3 = 85 and 3 becomes
    // 255. 16-bit values keep their high byte.
    if (bit_depth == 16) return uint8_t(v >> 8);
    return uint8_t(v * 255 / ((1 << bit_depth) - 1));
}

}  // namespace

// Grey and palette pictures, and any unknown type, count as one channel.
int png_channels(int color_type) {
    switch (color_type) {
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 1;
    }
}

Bytes write_png(const PngPicture& p) {
    Bytes out;
    std::vector<Bytes> rows;
    // The packed rows live in rows until libpng has written them, because row_pointers only points
    // into their storage.
    for (int y = 0; y < p.height; ++y) rows.push_back(pack_row(p, y));
    std::vector<png_bytep> row_pointers;
    for (Bytes& r : rows) row_pointers.push_back(r.data());

    // Errors go to png_write_failed, which aborts, so no setjmp is set up here.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_write_failed, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, png_append, png_flush);
    png_set_IHDR(png, info, png_uint_32(p.width), png_uint_32(p.height), p.bit_depth, p.color_type,
                 p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // The palette is read three bytes per entry; trailing bytes that don't make a whole entry are
    // dropped.
    for (size_t i = 0; i + 2 < p.palette.size(); i += 3)
        palette.push_back(png_color{p.palette[i], p.palette[i + 1], p.palette[i + 2]});
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    // One png_color_16 serves grey and RGB pictures alike: the grey field and the red field both
    // take trns_color[0].
    png_color_16 trns_color{};
    trns_color.gray = p.trns_color[0];
    trns_color.red = p.trns_color[0];
    trns_color.green = p.trns_color[1];
    trns_color.blue = p.trns_color[2];
    if (!p.trns.empty()) png_set_tRNS(png, info, p.trns.data(), int(p.trns.size()), nullptr);
    if (p.has_trns_color) png_set_tRNS(png, info, nullptr, 0, &trns_color);
    // write_info writes the header chunks set above, so IHDR, PLTE and tRNS must already be set.
    // The image and end chunks follow in that order.
    png_write_info(png, info);
    png_write_image(png, row_pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes expected_rgba(const PngPicture& p, bool* has_alpha) {
    int channels = png_channels(p.color_type);
    // The picture counts as having alpha for a palette with any tRNS entries, for a tRNS colour
    // and for both alpha colour types, even if every alpha ends up 255.
    bool palette = p.color_type == PNG_COLOR_TYPE_PALETTE;
    *has_alpha = (palette && !p.trns.empty()) || p.has_trns_color || p.color_type == PNG_COLOR_TYPE_GRAY_ALPHA ||
                 p.color_type == PNG_COLOR_TYPE_RGB_ALPHA;
    Bytes out;
    for (int i = 0; i < p.width * p.height; ++i) {
        const uint16_t* s = p.samples.data() + size_t(i) * channels;
        uint8_t rgba[4] = {0, 0, 0, 255};
        if (palette) {
            std::memcpy(rgba, &p.palette[size_t(s[0]) * 3], 3);
            // Indices past the end of trns stay opaque, so a short list covers only the lowest
            // entries.
            if (s[0] < p.trns.size()) rgba[3] = p.trns[s[0]];
        } else if (channels <= 2) {
            rgba[0] = rgba[1] = rgba[2] = to_8bit(s[0], p.bit_depth);
            if (channels == 2) rgba[3] = to_8bit(s[1], p.bit_depth);
            // The transparent colour is compared with the raw sample, at the file's bit depth, not
            // with the scaled value.
            if (p.has_trns_color && s[0] == p.trns_color[0]) rgba[3] = 0;
        } else {
            // For RGB_ALPHA the fourth channel lands in rgba[3]; with three channels the default
            // 255 stays.
            for (int c = 0; c < channels; ++c) rgba[c] = to_8bit(s[c], p.bit_depth);
            if (p.has_trns_color && s[0] == p.trns_color[0] && s[1] == p.trns_color[1] && s[2] == p.trns_color[2])
                rgba[3] = 0;
        }
        out.insert(out.end(), rgba, rgba + 4);
    }
    return out;
}

PngPicture random_png_picture(uint32_t seed, int width, int height, int color_type, int bit_depth) {
    PngPicture p;
    p.width = width;
    p.height = height;
    p.color_type = color_type;
    p.bit_depth = bit_depth;
    uint32_t state = seed;
    // Samples are drawn below limit; for palettes it is lowered to the number of entries, so every
    // index has a colour.
    uint32_t limit = 1u << bit_depth;
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        // The entry count is 2 + r mod (2^depth − 1), so from 2 to 2^depth: at depth 1 always 2,
        // at depth 8 from 2 to 256.
        limit = std::min<uint32_t>(limit, 2 + next_random(state) % (limit - 1));  // entries in use
        for (uint32_t i = 0; i < limit * 3; ++i) p.palette.push_back(uint8_t(next_random(state)));
    }
    size_t count = size_t(width) * height * png_channels(color_type);
    // Runs of equal pixels besides noise, so that transparent colours and repeated rows occur.
    for (size_t i = 0; i < count; ++i) {
        // A repeat copies the same channel of the previous pixel. The first pixel has none, and
        // through short-circuiting it draws no number for the test.
        bool repeat = i >= size_t(png_channels(color_type)) && next_random(state) % 3 == 0;
        p.samples.push_back(repeat ? p.samples[i - png_channels(color_type)] : uint16_t(next_random(state) % limit));
    }
    return p;
}

void append_png_chunk(Bytes& out, const char* type, const Bytes& data) {
    put_u32_be(out, uint32_t(data.size()));
    // The CRC covers type and data but not the length, so it starts after the length word.
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_u32_be(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

Bytes png_from_chunks(uint32_t width, uint32_t height, int bit_depth, int color_type, int interlace,
                      const Bytes& idat_payload) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put_u32_be(ihdr, width);
    put_u32_be(ihdr, height);
    ihdr.push_back(uint8_t(bit_depth));
    ihdr.push_back(uint8_t(color_type));
    // These are the compression and filter method bytes, which PNG defines only as 0. Interlace
    // comes from the caller, so any value can be tried.
    ihdr.push_back(0);
    ihdr.push_back(0);
    ihdr.push_back(uint8_t(interlace));
    append_png_chunk(out, "IHDR", ihdr);
    // compressBound gives room for the worst case, and compress shrinks packed_size to the real
    // length of the zlib stream. The payload is compressed as given, so it must already hold each
    // row's filter byte.
    uLongf packed_size = compressBound(uLong(idat_payload.size()));
    Bytes packed(packed_size);
    compress(packed.data(), &packed_size, idat_payload.data(), uLong(idat_payload.size()));
    packed.resize(packed_size);
    append_png_chunk(out, "IDAT", packed);
    append_png_chunk(out, "IEND", {});
    return out;
}

Bytes write_jpeg(int width, int height, int components, const Bytes& pixels, int quality, int progressive_bits) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    // libjpeg's standard error manager ends the process on a fatal error instead of returning.
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates and grows buffer itself and sets size on finishing. The bytes are
    // copied out before the buffer is freed.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // jpeg_set_defaults resets the sampling factors and the scan script. Quality, the 1 × 1
    // sampling (no chroma subsampling) and scan_info must therefore be set after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    for (int c = 0; c < cinfo.num_components; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;

    std::vector<jpeg_scan_info> scans;
    if (progressive_bits >= 0) {
        // DC of every component in one scan, then each AC coefficient of each component alone;
        // each first sent without its low `progressive_bits` bits, which follow one per scan.
        auto add = [&](int component_count, int first_component, int ss, int se) {
            // Successive approximation: the first scan has Ah 0 and Al progressive_bits, and each
            // later one has Ah set to the previous Al and Al one lower, down to 0.
            // progressive_bits 2 gives (0,2), (2,1), (1,0): three scans per band.
            for (int ah = 0, al = progressive_bits; al >= 0; ah = al, --al) {
                jpeg_scan_info s{};
                s.comps_in_scan = component_count;
                for (int c = 0; c < component_count; ++c) s.component_index[c] = first_component + c;
                s.Ss = ss;
                s.Se = se;
                s.Ah = ah;
                s.Al = al;
                scans.push_back(s);
            }
        };
        // The DC band may carry every component in one scan, but a progressive AC scan holds one
        // component, so each coefficient of each component gets its own scans.
        add(components, 0, 0, 0);
        for (int k = 1; k < 64; ++k)
            for (int c = 0; c < components; ++c) add(1, c, k, k);
        // libjpeg reads scans during compression; the vector lives until this function returns.
        cinfo.scan_info = scans.data();
        cinfo.num_scans = int(scans.size());
    }

    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Rows are read in place, width × components bytes each; the const_cast only satisfies
        // libjpeg's row type.
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + size_t(cinfo.next_scanline) * width * components);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

DdsHeader DdsHeader::valid(uint32_t width, uint32_t height, const char* fourcc, uint32_t levels) {
    DdsHeader h;
    auto four = [](const char* t) { return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 | uint32_t(uint8_t(t[3])) << 24; };
    // DXT1 blocks take 8 bytes, other formats 16.
    uint32_t block = std::strcmp(fourcc, "DXT1") == 0 ? 8 : 16;
    h.at(0) = four("DDS ");
    h.at(4) = 124;
    h.at(8) = 0x1007 | 0x80000 | (levels > 1 ? 0x20000 : 0);
    h.at(12) = height;
    h.at(16) = width;
    // The linear size counts 4 × 4 blocks rounded up: a 10 × 6 DXT1 picture has 3 × 2 blocks × 8 =
    // 48 bytes.
    h.at(20) = (width + 3) / 4 * ((height + 3) / 4) * block;
    // The level count is stored only for mipmapped headers, and the flags at offsets 8 and 108
    // gain their extra bits likewise.
    h.at(28) = levels > 1 ? levels : 0;
    h.at(76) = 32;
    h.at(80) = 0x4;
    h.at(84) = four(fourcc);
    h.at(108) = 0x1000 | (levels > 1 ? 0x8 | 0x400000 : 0);
    return h;
}

Bytes DdsHeader::file(size_t data_bytes) const {
    Bytes out;
    for (uint32_t w : words)
        for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(w >> shift));
    for (size_t i = 0; i < data_bytes; ++i) out.push_back(uint8_t(i * 7));
    return out;
}

}  // namespace me::test
