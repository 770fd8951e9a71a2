// Fuzzes reading a bitmap font description and laying text out with it.
//
// Checks beyond "no crash, no leak, no read past the input": a font that loads has a page size
// of at least one pixel, every glyph's first kerning pair is a pair of its own character, and
// laying out text (the input's own bytes as
// text, wrapped and aligned) gives at most one quad per character with finite coordinates.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scene2d/font.h"

using namespace me;

namespace {
void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "font_description: %s\n", what);
        std::abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FontData font;
    if (!parse_font_description(data, size, font)) return 0;
    require(font.scale_w >= 1 && font.scale_h >= 1, "a page without pixels");
    for (int p = 0; p < 256; ++p) {
        if (!font.pages[p]) continue;
        for (int i = 0; i < 256; ++i) {
            const Glyph& g = font.pages[p][i];
            if (!g.present() || g.first_kerning < 0) continue;
            require(size_t(g.first_kerning) < font.kernings.size(), "first kerning pair out of range");
            require(font.kernings[size_t(g.first_kerning)].first == (p << 8 | i), "first kerning pair of another glyph");
        }
    }
    const size_t n = size < 512 ? size : 512;
    std::u16string text(n, u' ');
    for (size_t i = 0; i < n; ++i) text[i] = char16_t(data[i] | (i % 7 == 3 ? 0x100 : 0));
    static const float palette[10][4] = {};
    for (int align = 0; align < 3; ++align) {
        TextLayout layout;
        layout_text(layout, font, text.data(), int32_t(text.size()), align == 1 ? -1.0f : 37.0f, align, 1.5f, palette);
        require(layout.quads.size() <= text.size(), "more quads than characters");
        for (const TextLayout::Quad& q : layout.quads)
            require(std::isfinite(q.x0) && std::isfinite(q.y1) && std::isfinite(q.u1), "a coordinate that is not finite");
    }
    return 0;
}
