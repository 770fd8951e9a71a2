// A block of text as the engine's text holders keep it (scene objects, clip texts, labels): the
// font, the text, the layout settings, and the laid-out glyphs, rebuilt through the text code
// (with the colour-code palette) only after something changed.
#pragma once

#include <cstdint>

#include "core/object.h"
#include "core/string.h"
#include "math/transform2d.h"
#include "scene2d/font.h"

namespace me {

class QuadBatch;

class TextBlock {
public:
    void set_font(Ref<Font> f) {
        font = std::move(f);
        dirty_ = true;
    }
    // Replaces the text with the UTF-8 `utf8` (up to a NUL, or `length` bytes).
    void set_text(const char* utf8, int32_t length = -1);
    void set_wrap_width(float w) {
        wrap_width = w;
        dirty_ = true;
    }
    void set_scale(float s) {
        scale = s;
        dirty_ = true;
    }
    void set_align(int32_t a) {
        align = a;
        dirty_ = true;
    }
    // Lays out again at the next layout() (after the palette changed, say).
    void mark_dirty() { dirty_ = true; }

    // The laid-out text, rebuilt first when something changed; null without a loaded font.
    const TextLayout* layout();
    // Draws the laid-out glyphs with the font's texture: colours multiplied by `color`, corners
    // placed by `m`. Nothing without a loaded font or glyphs.
    void draw(QuadBatch& batch, const float color[4], const Transform2d& m);

    Ref<Font> font;
    WString text;
    float wrap_width = -1;  // −1: no wrapping
    float scale = 1;
    int32_t align = 0;  // 0 left, 1 right, 2 centre

private:
    TextLayout layout_;
    bool dirty_ = true;
};

}  // namespace me
