// Bitmap fonts: the line-oriented text font description format (tags "common", "char",
// "kernings", "kerning", ...) read into a glyph table with kerning pairs, one texture page, and
// the layout of text into coloured glyph quads with wrapping, alignment, scaling, kerning and
// inline colour codes ("^" and a digit picks a palette colour).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/object.h"
#include "core/string.h"
#include "resources/resource_object.h"
#include "scene2d/sprite.h"

namespace me {

class Texture;
class QuadBatch;

struct Glyph {
    int16_t x = 0, y = 0, width = -1, height = 0, xoffset = 0, yoffset = 0, xadvance = 0, first_kerning = -1;
    bool present() const { return width != -1; }
};
static_assert(sizeof(Glyph) == 16, "glyph records are 16 bytes");

struct KerningPair {
    uint16_t first = 0, second = 0;
    int16_t amount = 0;
};

// A parsed font description: plain data, no texture.
struct FontData {
    int32_t line_height = 0;
    int32_t base = 0;
    int32_t scale_w = 0, scale_h = 0;
    std::unique_ptr<Glyph[]> pages[256];  // by high byte; a page holds 256 glyphs by low byte
    std::vector<KerningPair> kernings;
    Glyph missing_glyph;
    float space_advance = 0;

    const Glyph& glyph(uint16_t code) const {
        const Glyph* page = pages[code >> 8].get();
        return page ? page[code & 0xFF] : missing_glyph;
    }
    // The kerning amount between `code` (whose glyph is g) and `next`.
    int32_t kerning(const Glyph& g, uint16_t code, uint16_t next) const;
    // Width in pixels at scale 1 of count code units from `text`.
    float measure(const char16_t* text, int32_t count) const;
};

// Parses a description; false after logging the reason (the caller adds its own last line).
bool parse_font_description(const uint8_t* bytes, size_t size, FontData& out);

struct TextLayout {
    struct Quad {
        float r, g, b, a;
        float x0, y0, x1, y1;
        float u0, v0, u1, v1;
    };
    struct Line {
        float width;
        int32_t first, count;
    };
    float box_width = 0, height = 0, text_width = 0, text_height = 0;
    std::vector<Quad> quads;
    std::vector<Line> lines;
};

// The palette of the colour codes: "^i" picks entry i, and entry 0 is also the colour text
// starts in. White until a script sets an entry (System.set_text_color); the layouts of the
// engine's text objects (scene objects, labels, clip texts) choose from it.
constexpr int kTextColorCount = 10;
struct TextPalette {
    float colors[kTextColorCount][4];
    constexpr TextPalette() : colors{} {
        for (auto& c : colors)
            for (float& k : c) k = 1.0f;
    }
};
extern TextPalette g_text_palette;

// Lays out `text` (W −1: no wrapping; align 0 left, 1 right, 2 centre; scale s) with colour
// codes choosing from `palette` (null: every code is white).
void layout_text(TextLayout& out, const FontData& font, const char16_t* text, int32_t length, float W, int align,
                 float s, const float (*palette)[4]);

class Font : public ResourceObject {
    ME_DECLARE_CLASS()
public:
    ~Font() override;
    bool load() override;

    FontData data;
    Ref<Texture> texture;
};

// The g_font_defs font of that name, loaded; null when it is unknown or fails to load (logged).
Ref<Font> get_font(const char* name);

// Adds the layout's quads to the batch with the font's texture: each quad's colour multiplied
// by `color`, its corners by the transform.
void draw_text(QuadBatch& batch, const TextLayout& layout, const Texture* texture, const float color[4],
               const Transform2d& m);

}  // namespace me
