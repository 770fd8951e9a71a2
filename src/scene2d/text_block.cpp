/*
 * Setters only raise dirty_, and layout() runs the text layout once per change, so repeated draws
 * of unchanged text reuse the stored glyphs.
 */
#include "scene2d/text_block.h"

namespace me {

void TextBlock::set_text(const char* utf8, int32_t length) {
    text = WString();
    append_utf8(text, utf8, length);
    dirty_ = true;
}

const TextLayout* TextBlock::layout() {
    // Returning here leaves dirty_ set, so the layout is built once the font has finished loading.
    if (!font || !(font->load_state & ResourceObject::kLoaded)) return nullptr;
    if (dirty_) {
        layout_text(layout_, font->data, text.data(), text.length(), wrap_width, align, scale, g_text_palette.colors);
        dirty_ = false;
    }
    return &layout_;
}

void TextBlock::draw(QuadBatch& batch, const float color[4], const Transform2d& m) {
    const TextLayout* l = layout();
    if (!l || l->quads.empty()) return;
    draw_text(batch, *l, font->texture.get(), color, m);
}

}  // namespace me
