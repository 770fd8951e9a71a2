// Laying out and drawing 10,000 glyphs a frame (100 lines of 100 characters with kerning
// pairs, through layout_text and draw_text) compared in the same run with its floor: 10,000
// plain sprite quads written through the same quad batch with the same texture. Goal: at most
// 1.5 times the floor.
//
// Runs headless: the null render backend keeps the batch's vertices in client memory, so the
// figures are the CPU side of the frame (layout, vertex writing, batch flushes), not the GPU's.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support.h"
#include "app/engine.h"
#include "render/quad_batch.h"
#include "render/render_device.h"
#include "render/texture.h"
#include "scene2d/view2d.h"
#include "scene2d/font.h"

using namespace me;
using namespace bench;

namespace {

constexpr int kLines = 100, kColumns = 100, kFrames = 300;

// A 256 × 256 page of printable ASCII glyphs, 8 × 12 each, with a kerning pair for every
// upper-case letter followed by "o".
std::string font_description() {
    std::string d = "info face=\"Bench\" size=12\ncommon lineHeight=14 base=11 scaleW=256 scaleH=256 pages=1\n"
                    "page id=0 file=\"bench.png\"\n";
    for (int c = 32; c < 127; ++c) {
        const int i = c - 32;
        d += "char id=" + std::to_string(c) + " x=" + std::to_string(i % 32 * 8) + " y=" + std::to_string(i / 32 * 12) +
             " width=" + std::to_string(c == 32 ? 0 : 8) + " height=12 xoffset=0 yoffset=0 xadvance=9 page=0\n";
    }
    d += "kernings count=26\n";
    for (int c = 'A'; c <= 'Z'; ++c) d += "kerning first=" + std::to_string(c) + " second=111 amount=-1\n";
    return d;
}

}  // namespace

int main() {
    start_headless_engine();
    const std::string description = font_description();
    FontData font;
    if (!parse_font_description(reinterpret_cast<const uint8_t*>(description.data()), description.size(), font)) return 1;
    Ref<Texture> texture = get_texture("_white_");

    std::u16string text;
    for (int line = 0; line < kLines; ++line) {
        for (int column = 0; column < kColumns; ++column) text += char16_t(33 + (line * 7 + column * 13) % 94);
        if (line + 1 < kLines) text += u'\n';
    }
    const float white[4] = {1, 1, 1, 1};
    Transform2d m;
    TextLayout layout;
    size_t glyphs = 0;
    const double text_ms = ms_per_2d_frame(kFrames, [&](QuadBatch& batch) {
        layout_text(layout, font, text.data(), int32_t(text.size()), -1, 0, 1.0f, nullptr);
        draw_text(batch, layout, texture.get(), white, m);
        glyphs = layout.quads.size();
    });

    // What a scene object does on most frames: its layout is kept until the text changes.
    const double cached_ms =
        ms_per_2d_frame(kFrames, [&](QuadBatch& batch) { draw_text(batch, layout, texture.get(), white, m); });

    // The floor: the same number of quads, each with its own position, through the same batch.
    const uint32_t color = pack_color(1, 1, 1, 1);
    const float uv[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    const double quads_ms = ms_per_2d_frame(kFrames, [&](QuadBatch& batch) {
        Transform2d q;
        for (size_t i = 0; i < glyphs; ++i) {
            q.tx = float(i % kColumns) * 9, q.ty = float(i / kColumns) * 14;
            if (QuadVertex* v = batch.reserve(texture.get(), 1)) QuadBatch::Writer(q).sprite(v, 0, 0, 8, 12, color, uv);
        }
    });
    std::printf("text: %zu glyphs laid out and drawn a frame (headless, null render backend)\n", glyphs);
    std::printf("  layout + draw      %8.3f ms/frame\n", text_ms);
    std::printf("  draw, layout kept  %8.3f ms/frame\n", cached_ms);
    std::printf("  plain sprite quads %8.3f ms/frame (same count, same batch)\n", quads_ms);
    std::printf("  ratio              %8.2f x (goal <= 1.5); with the layout kept %.2f x\n", text_ms / quads_ms,
                cached_ms / quads_ms);
    return 0;
}
