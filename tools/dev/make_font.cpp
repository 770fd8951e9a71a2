// Makes a bitmap font for the engine from a TrueType or OpenType font: renders the glyphs of a
// character set at a pixel size with FreeType into one page picture (white, coverage in the
// alpha channel) and writes the text font description next to it, with the kerning pairs the
// font's kerning table gives.
//
//   make_font <font file> <pixel size> <out.fnt> [--chars 32-126,160-255,8364] [--face-index N]
//
// The page is written as <out> with its last three characters replaced by "png", which is the
// name the engine looks for. The output depends only on the font, the size, the character set
// and the FreeType version.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One rendered glyph: its character code, bitmap size, the offset of the bitmap from the pen
// (yoffset counted down from the top of the line), the rounded advance, its place on the page once
// packed, and its coverage bytes stored row by row, exactly width bytes per row.
struct Rendered {
    uint32_t code = 0;
    int width = 0, height = 0, xoffset = 0, yoffset = 0, xadvance = 0;
    int x = 0, y = 0;
    std::vector<uint8_t> coverage;
};

// Parses a comma list of decimal codes and ranges "a-b". Empty parts are skipped, so
// "32-126,,8364" is accepted. A reversed range, a code above 65535 or trailing text rejects the
// whole list. The result is sorted with duplicates dropped, so "65,60-70" yields 60 to 70 once
// each. An empty set fails.
bool parse_chars(const char* text, std::vector<uint32_t>& out) {
    std::string s(text);
    size_t pos = 0;
    while (pos < s.size()) {
        size_t comma = s.find(',', pos);
        std::string part = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? s.size() : comma + 1;
        if (part.empty()) continue;
        char* end = nullptr;
        unsigned long a = std::strtoul(part.c_str(), &end, 10), b = a;
        if (*end == '-') b = std::strtoul(end + 1, &end, 10);
        if (*end || a > 65535 || b > 65535 || b < a) return false;
        for (unsigned long c = a; c <= b; ++c) out.push_back(uint32_t(c));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return !out.empty();
}

bool write_png(const std::string& path, int w, int h, const std::vector<uint8_t>& alpha) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng jumps back here on any write error, so both structs are freed and the file closed
    // before returning false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // One RGBA row buffer reused for every row: colour bytes are always 255 and the alpha byte
    // comes from the coverage page.
    std::vector<uint8_t> row(size_t(w) * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            row[size_t(x) * 4 + 0] = row[size_t(x) * 4 + 1] = row[size_t(x) * 4 + 2] = 255;
            row[size_t(x) * 4 + 3] = alpha[size_t(y) * size_t(w) + size_t(x)];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

// Shelf packing into a page of width w: rows of glyphs, one pixel apart. Returns the height used.
int pack(std::vector<Rendered>& glyphs, int w) {
    // x and y start at 1 to leave a pixel of border at the left and top. row tracks the tallest
    // glyph on the current shelf, which sets how far the next shelf moves down. Example with w=64:
    // widths 30 and 30 go at x=1 and x=32. Then x is 63, so a glyph of width 10 (63+10+1 > 64)
    // starts a new shelf.
    int x = 1, y = 1, row = 0;
    for (Rendered& g : glyphs) {
        // A glyph plus its two border pixels wider than the page can never fit at this width.
        if (g.width + 2 > w) return -1;
        if (x + g.width + 1 > w) {
            x = 1;
            y += row + 1;
            row = 0;
        }
        g.x = x;
        g.y = y;
        x += g.width + 1;
        row = std::max(row, g.height);
    }
    return y + row + 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: make_font <font file> <pixel size> <out.fnt> [--chars 32-126,...] [--face-index N]\n");
        return 2;
    }
    const char* font_path = argv[1];
    // atoi gives 0 for text that is not a number, which the size check below rejects.
    const int size = std::atoi(argv[2]);
    const std::string out = argv[3];
    std::vector<uint32_t> chars;
    long face_index = 0;
    const char* char_spec = "32-126,160-255";
    // Options are read as name and value pairs. An unknown name is skipped along with its value,
    // and a last option without a value is ignored.
    for (int i = 4; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--chars"))
            char_spec = argv[i + 1];
        else if (!std::strcmp(argv[i], "--face-index"))
            face_index = std::atol(argv[i + 1]);
    }
    if (size < 4 || size > 512 || !parse_chars(char_spec, chars)) {
        std::fprintf(stderr, "make_font: bad size or character set\n");
        return 2;
    }
    if (out.size() <= 3) {
        std::fprintf(stderr, "make_font: the output name needs an extension\n");
        return 2;
    }
    // "fonts/ui.fnt" gives "fonts/ui.png" and the file name "ui.png". Without a slash,
    // find_last_of returns npos, +1 wraps to 0, and the whole name is kept.
    const std::string page_path = out.substr(0, out.size() - 3) + "png";
    const std::string page_file = page_path.substr(page_path.find_last_of('/') + 1);

    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) || FT_New_Face(library, font_path, face_index, &face)) {
        std::fprintf(stderr, "make_font: can't open %s\n", font_path);
        return 1;
    }
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(size));
    // Size metrics are 26.6 fixed point. The ascender is floored, while the line height is rounded
    // up: 1200 (18.75 px) gives (1200+63)>>6 = 19.
    const int ascender = int(face->size->metrics.ascender >> 6);
    const int line_height = int((face->size->metrics.height + 63) >> 6);

    std::vector<Rendered> glyphs;
    for (uint32_t code : chars) {
        FT_UInt index = FT_Get_Char_Index(face, code);
        // A code the font does not map is left out, except space, which is kept even when it loads
        // glyph index 0.
        if (!index && code != 32) continue;
        if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL)) continue;
        const FT_GlyphSlot slot = face->glyph;
        Rendered g;
        g.code = code;
        g.width = int(slot->bitmap.width);
        g.height = int(slot->bitmap.rows);
        g.xoffset = slot->bitmap_left;
        // Turns the distance above the baseline into a distance below the line top: ascender 15
        // and bitmap_top 11 give yoffset 4.
        g.yoffset = ascender - slot->bitmap_top;
        // Rounds the advance to the nearest pixel: 600 (9.375 px) gives (600+32)>>6 = 9.
        g.xadvance = int((slot->advance.x + 32) >> 6);
        g.coverage.resize(size_t(g.width) * size_t(g.height));
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) {
                // pitch is the byte length of a bitmap row and can exceed width, so rows are
                // copied one at a time into a tight buffer.
                uint8_t v = slot->bitmap.buffer[y * slot->bitmap.pitch + x];
                g.coverage[size_t(y) * size_t(g.width) + size_t(x)] = v;
            }
        glyphs.push_back(std::move(g));
    }
    // Tallest first packs tighter; the file lists glyphs by code again.
    std::vector<Rendered> packed = glyphs;
    // The stable sort keeps glyphs of equal height in code order, so the layout is the same on
    // every run.
    std::stable_sort(packed.begin(), packed.end(), [](const Rendered& a, const Rendered& b) { return a.height > b.height; });
    // Widths go 64, 128 and up to 8192. The height is the smallest power of two not below the
    // packed height. A page taller than wide moves on to the next width: using 90 px at width 64
    // rounds to 128 > 64, so width 128 is tried.
    int page_w = 64, page_h = 0;
    for (;; page_w *= 2) {
        if (page_w > 8192) {
            std::fprintf(stderr, "make_font: the glyphs do not fit a page of 8192 pixels\n");
            return 1;
        }
        const int used = pack(packed, page_w);
        if (used < 0) continue;
        page_h = 1;
        while (page_h < used) page_h *= 2;
        if (page_h <= page_w) break;
    }
    // The page starts fully transparent; gaps between glyphs keep alpha 0.
    std::vector<uint8_t> alpha(size_t(page_w) * size_t(page_h), 0);
    for (const Rendered& g : packed)
        for (int y = 0; y < g.height; ++y)
            std::memcpy(&alpha[size_t(g.y + y) * size_t(page_w) + size_t(g.x)], &g.coverage[size_t(y) * size_t(g.width)],
                        size_t(g.width));
    // Positions are copied back to the code-ordered list by matching codes, which are unique
    // because parse_chars dropped duplicates.
    for (Rendered& g : glyphs) {
        auto it = std::find_if(packed.begin(), packed.end(), [&](const Rendered& p) { return p.code == g.code; });
        g.x = it->x;
        g.y = it->y;
    }
    if (!write_png(page_path, page_w, page_h, alpha)) {
        std::fprintf(stderr, "make_font: can't write %s\n", page_path.c_str());
        return 1;
    }

    // Kerning pairs, grouped by their first character as the format requires.
    struct Pair {
        uint32_t first, second;
        int amount;
    };
    std::vector<Pair> pairs;
    // Every ordered pair of rendered glyphs is looked up. The outer loop runs over the first
    // character, so pairs come out grouped by it.
    if (FT_HAS_KERNING(face)) {
        for (const Rendered& a : glyphs)
            for (const Rendered& b : glyphs) {
                FT_Vector k;
                if (FT_Get_Kerning(face, FT_Get_Char_Index(face, a.code), FT_Get_Char_Index(face, b.code),
                                   FT_KERNING_DEFAULT, &k) == 0) {
                    // Rounds the magnitude and restores the sign, so kerning rounds the same way
                    // in both directions: -96 (-1.5 px) gives -((96+32)>>6) = -2.
                    const int amount = int(k.x >= 0 ? (k.x + 32) >> 6 : -((-k.x + 32) >> 6));
                    if (amount) pairs.push_back({a.code, b.code, amount});
                }
            }
    }

    FILE* f = std::fopen(out.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "make_font: can't write %s\n", out.c_str());
        return 1;
    }
    std::string family = face->family_name ? face->family_name : "";
    // The family name sits in a double-quoted field, so any double quote in it becomes a single
    // quote.
    std::replace(family.begin(), family.end(), '"', '\'');
    std::fprintf(f, "info face=\"%s\" size=%d bold=0 italic=0 charset=\"\" unicode=1 stretchH=100 smooth=1 aa=1 "
                 "padding=0,0,0,0 spacing=1,1\n", family.c_str(), size);
    // base is the floored ascender, the same value the yoffsets were measured from.
    std::fprintf(f, "common lineHeight=%d base=%d scaleW=%d scaleH=%d pages=1 packed=0\n", line_height, ascender,
                 page_w, page_h);
    std::fprintf(f, "page id=0 file=\"%s\"\n", page_file.c_str());
    std::fprintf(f, "chars count=%zu\n", glyphs.size());
    for (const Rendered& g : glyphs)
        std::fprintf(f, "char id=%-5u x=%-5d y=%-5d width=%-5d height=%-5d xoffset=%-5d yoffset=%-5d xadvance=%-5d "
                     "page=0  chnl=15\n", g.code, g.x, g.y, g.width, g.height, g.xoffset, g.yoffset, g.xadvance);
    std::fprintf(f, "kernings count=%zu\n", pairs.size());
    for (const Pair& p : pairs)
        std::fprintf(f, "kerning first=%-5u second=%-5u amount=%d\n", p.first, p.second, p.amount);
    // A write error can first show at close, so its result decides the exit code, after the
    // FreeType face and library are freed.
    const bool closed = std::fclose(f) == 0;
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    if (!closed) return 1;
    std::printf("make_font: %zu glyphs, %zu kerning pairs, page %dx%d -> %s, %s\n", glyphs.size(), pairs.size(), page_w,
                page_h, out.c_str(), page_path.c_str());
    return 0;
}
