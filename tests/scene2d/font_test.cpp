// Font descriptions (parsing, kerning blocks, every failure message) and text layout (colour
// codes, wrapping, alignment, scale, kerning), on small hand-written descriptions.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/string.h"
#include "render/texture.h"
#include "scene2d/font.h"
#include "scene2d/text_block.h"
#include "support/capturing_device.h"
#include "support/test_vm.h"

namespace me {

namespace {

// Glyphs: 'A' (65) 10 wide advancing 12, 'B' 8 wide advancing 9, '^' 4 wide advancing 5,
// 'H' 'i' 't' 'h' 'e' 'r' each 6 wide advancing 7, space advancing 4; kerning A→B −2, A→A −1.
const char* kFont =
    "info face=\"Test Face\" size=16 bold=0\r\n"
    "common lineHeight=20  base=16 scaleW=128 scaleH=64 pages=1\r\n"
    "page id=0 file=\"t.png\"\r"
    "chars count=10\n"
    "char id=32 x=0 y=0 width=0 height=0 xoffset=0 yoffset=0 xadvance=4 page=0 chnl=15\n"
    "char id=65   x=10  y=20  width=10  height=12  xoffset=1  yoffset=2  xadvance=12 page=0 chnl=15\n"
    "char id=66 x=30 y=0 width=8 height=12 xoffset=0 yoffset=2 xadvance=9 page=0 chnl=15\n"
    "char id=94 x=40 y=0 width=4 height=4 xoffset=0 yoffset=0 xadvance=5 page=0 chnl=15\n"
    "char id=72 x=50 y=0 width=6 height=12 xoffset=0 yoffset=2 xadvance=7 page=0 chnl=15\n"
    "char id=105 x=60 y=0 width=6 height=12 xoffset=0 yoffset=2 xadvance=7 page=0 chnl=15\n"
    "char id=116 x=70 y=0 width=6 height=12 xoffset=0 yoffset=2 xadvance=7 page=0 chnl=15\n"
    "char id=104 x=80 y=0 width=6 height=12 xoffset=0 yoffset=2 xadvance=7 page=0 chnl=15\n"
    "char id=101 x=90 y=0 width=6 height=12 xoffset=0 yoffset=2 xadvance=7 page=0 chnl=15\n"
    "char id=114 x=100 y=0 width=6 height=12 xoffset=0 yoffset=2 xadvance=7 page=0 chnl=15\n"
    "kernings count=2\n"
    "kerning first=65 second=66 amount=-2\n"
    "kerning first=65 second=65 amount=-1\n";

// Runs the parser on the bytes of text with stdout captured, hands the printed messages back
// through log when it is given, and returns the parser's result.
bool parse(const std::string& text, FontData& f, std::string* log = nullptr) {
    testing::internal::CaptureStdout();
    bool ok = parse_font_description(reinterpret_cast<const uint8_t*>(text.data()), text.size(), f);
    std::string out = testing::internal::GetCapturedStdout();
    if (log) *log = out;
    return ok;
}

// layout_text takes UTF-16 units and a count, so the UTF-8 literal is appended to a WString and
// copied out.
std::u16string wide(const char* utf8) {
    WString w;
    append_utf8(w, utf8);
    return std::u16string(w.data(), size_t(w.length()));
}

TEST(FontDescription, ParsesGlyphsKerningsAndMetricsWithAnyLineEnds) {
    FontData f;
    std::string log;
    ASSERT_TRUE(parse(kFont, f, &log)) << log;
    EXPECT_EQ(log, "");
    EXPECT_EQ(f.line_height, 20);
    EXPECT_EQ(f.scale_w, 128);
    EXPECT_EQ(f.scale_h, 64);
    const Glyph& a = f.glyph(65);
    EXPECT_EQ(a.x, 10);
    EXPECT_EQ(a.y, 20);
    EXPECT_EQ(a.width, 10);
    EXPECT_EQ(a.xadvance, 12);
    // first_kerning is the index of the glyph's first pair in the kerning list: 'A' starts the
    // list at 0, while 'B', which has no pairs, holds -1.
    EXPECT_EQ(a.first_kerning, 0);
    EXPECT_EQ(f.glyph(66).first_kerning, -1);
    EXPECT_FALSE(f.glyph(67).present());
    EXPECT_FALSE(f.glyph(0x4E00).present());  // no page for that high byte
    EXPECT_FLOAT_EQ(f.space_advance, 4);
    EXPECT_EQ(f.kerning(a, 65, 66), -2);
    EXPECT_EQ(f.kerning(a, 65, 65), -1);
    // A pair that is not listed kerns by 0.
    EXPECT_EQ(f.kerning(a, 65, 72), 0);
    // "AB": 12 − 2 + 9; "AC": 12 + an absent glyph's space advance.
    const std::u16string ab = u"AB", ac = u"AC";
    EXPECT_FLOAT_EQ(f.measure(ab.data(), 2), 19);
    EXPECT_FLOAT_EQ(f.measure(ac.data(), 2), 16);

    // Without a space glyph the advance is half the line height, with a message.
    std::string no_space = kFont;
    // Renaming the space glyph to 33 leaves no glyph 32, so the advance falls back to line_height
    // / 2 = 20 / 2 = 10; the message has no level prefix and the parse still succeeds.
    no_space.replace(no_space.find("char id=32 "), 4, "char id=33 ");
    ASSERT_TRUE(parse(no_space, f, &log));
    EXPECT_FLOAT_EQ(f.space_advance, 10);
    EXPECT_EQ(log, "Font doesn't have space character available.\n");
}

TEST(FontDescription, BadDescriptionsFailWithTheirMessages) {
    const std::string ok = kFont;
    // A copy of kFont with the first occurrence of from replaced by to; from must be present, or
    // the case would test nothing.
    auto with = [&](const char* from, const char* to) {
        std::string s = ok;
        size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        s.replace(at, std::strlen(from), to);
        return s;
    };
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {"", "error: Empty font file.\n"},
        {with("pages=1", "pages=2"), "error: Fonts support only one texture page.\n"},
        {with("char id=66 ", "char id=65536 "), "error: Invalid glyph id 65536.\n"},
        {with("char id=66 ", "char id=-3 "), "error: Invalid glyph id -3.\n"},
        {with("kernings count=2\n", "kernings count=2\nkernings count=2\n"), "error: Kerning pairs already specified!\n"},
        {with("kernings count=2", "kernings count=-1"), "error: Invalid kerning pair count.\n"},
        {with("second=66", "second=70000"), "error: Invalid kerning pair on input.\n"},
        {with("kernings count=2", "kernings count=1"), "error: Invalid kerning pair on input.\n"},
        {with("kernings count=2\nkerning first=65 second=66 amount=-2\n",
              "kernings count=3\nkerning first=65 second=66 amount=-2\nkerning first=66 second=65 amount=1\n"),
         "error: Kerning pairs are not properly blocked.\n"},
        {with("kernings count=2", "kernings count=3"), "error: Invalid number of kerning pairs.\n"},
        {with("scaleW=128", "scaleW=0"), "error: Invalid font texture size.\n"},
        {"char id=65 x=1\n", "error: Invalid font texture size.\n"},
    };
    // The whole captured output must equal the one expected line: ids outside 0..65535, a second
    // kernings header, a count of -1, a second id of 70000, a count of 1 with two pairs listed,
    // pairs of 'A' split by a pair of 'B', a count of 3 with two pairs, a zero texture width, and
    // a lone char line with no common line.
    for (const Case& c : cases) {
        FontData f;
        std::string log;
        EXPECT_FALSE(parse(c.text, f, &log)) << c.text;
        EXPECT_EQ(log, c.message) << c.text;
    }
    // A pair whose first glyph is unknown is kept with a warning.
    FontData f;
    std::string log;
    // Glyph 90 is not defined in kFont; its pair still counts toward the two pairs, and the file
    // loads with a warning instead of an error.
    EXPECT_TRUE(parse(with("first=65 second=65", "first=90 second=65"), f, &log));
    EXPECT_EQ(log, "warning: First kerning pair glyph not found.\n");
    EXPECT_EQ(f.kernings.size(), 2u);
}

TEST(FontDescription, ArbitraryBytesNeverCrash) {
    // Cut-offs and byte flips of a good description: each either loads or fails cleanly.
    const std::string good = kFont;
    uint32_t seed = 12345;
    for (int i = 0; i < 400; ++i) {
        // Prefix i covers i / 400 of the text, so the first is empty and the last stops one step
        // short of the whole description.
        std::string s = good.substr(0, size_t(i) * good.size() / 400);
        // The emptiness check keeps the modulo below from dividing by zero.
        for (int k = 0; k < 4 && !s.empty(); ++k) {
            // One 32-bit linear congruential step: bits from 8 up pick the position and the top
            // byte the new value; the parse result is ignored, since only not crashing is checked.
            seed = seed * 1664525u + 1013904223u;
            s[(seed >> 8) % s.size()] = char(seed >> 24);
        }
        FontData f;
        parse(s, f);
    }
}

// W is the wrap width (-1 for none), align 0 left, 1 right and 2 centre, s the scale; y0 holds
// every quad's top edge.
struct LayoutCase {
    const char* what;
    const char* text;
    float W;
    int align;
    float s;
    std::vector<float> x0;  // every quad's left edge
    std::vector<float> y0;
    float box_width, height, text_width;
};

TEST(TextLayout, WrapsAlignsScalesAndKerns) {
    FontData f;
    ASSERT_TRUE(parse(kFont, f));
    // "AAB": the first A starts at its xoffset 1, the pen moves 12 − 1 for the A→A pair to 11, so
    // the second A is at 12; then 11 + 12 − 2 = 21 for B, and the width is 21 + 9 = 30. At scale 2
    // every number doubles, the height too. "A\n\nB" has three lines, so B sits at 2 · 20 + 2 =
    // 42.
    const LayoutCase cases[] = {
        {"kerning between glyphs", "AAB", -1, 0, 1, {1, 12, 21}, {2, 2, 2}, 30, 20, 30},
        {"scale", "AB", -1, 0, 2, {2, 20}, {4, 4}, 38, 40, 38},
        {"line feed and empty line", "A\n\nB", -1, 0, 1, {1, 0}, {2, 42}, 12, 60, 12},
        // "Hi there" with W 30: "Hi" (14) + " " (4) = 18, "there" (35) would end at 53.
        // The space glyph has no pixels but is a glyph: a quad of no size at its place.
        {"wrap before the word that overflows", "Hi there", 30, 0, 1, {0, 7, 14, 0, 7, 14, 21, 28},
         {2, 2, 0, 22, 22, 22, 22, 22}, 30, 40, 35},
        {"a word wider than W stays on its line", "there", 10, 0, 1, {0, 7, 14, 21, 28}, {2, 2, 2, 2, 2}, 10, 20, 35},
        {"right alignment", "Hi", 30, 1, 1, {16, 23}, {2, 2}, 30, 20, 30},
        {"centred in an odd width", "Hi", 31, 2, 1, {8, 15}, {2, 2}, 31, 20, 31},
        {"centre without a width uses the widest line", "Hi\nthere", -1, 2, 1, {10, 17, 0, 7, 14, 21, 28},
         {2, 2, 22, 22, 22, 22, 22}, 35, 40, 35},
        {"a caret without a digit is a character", "^A", -1, 0, 1, {0, 6}, {0, 2}, 17, 20, 17},
        {"absent glyphs are blanks", "ACB", -1, 0, 1, {1, 16 + 0}, {2, 2}, 25, 20, 25},
    };
    // Alignment offsets are rounded down: (31 − 14) / 2 = 8.5 gives 8, and "Hi" centred under
    // "there" gives (35 − 14) / 2 = 10. A caret before 'A' is drawn as glyph 94, and 'A' follows
    // at 5 + 1. In "ACB" the absent 'C' advances by the space width without a quad, so B lands at
    // 12 + 4 = 16 with no A→B kerning.
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string t = wide(c.text);
        TextLayout l;
        layout_text(l, f, t.data(), int32_t(t.size()), c.W, c.align, c.s, nullptr);
        ASSERT_EQ(l.quads.size(), c.x0.size());
        for (size_t i = 0; i < c.x0.size(); ++i) {
            EXPECT_FLOAT_EQ(l.quads[i].x0, c.x0[i]) << i;
            EXPECT_FLOAT_EQ(l.quads[i].y0, c.y0[i]) << i;
        }
        EXPECT_FLOAT_EQ(l.box_width, c.box_width);
        EXPECT_FLOAT_EQ(l.height, c.height);
        // No case has a block taller than its text, so the text height always matches the block
        // height.
        EXPECT_FLOAT_EQ(l.text_height, c.height);
        EXPECT_FLOAT_EQ(l.text_width, c.text_width);
    }
}

TEST(TextLayout, ColourCodesPickPaletteEntriesAndDrawNothing) {
    FontData f;
    ASSERT_TRUE(parse(kFont, f));
    float palette[10][4];
    // Entry i has red i / 10, green 1, blue 0 and alpha 0.5, so the premultiplied red tells which
    // entry coloured a quad.
    for (int i = 0; i < 10; ++i) palette[i][0] = float(i) / 10, palette[i][1] = 1, palette[i][2] = 0, palette[i][3] = 0.5f;
    const std::u16string t = wide("^3Hi ^1there^2");
    TextLayout l;
    // ^3 colours "Hi " and ^1 colours "there"; the trailing ^2 has no glyph after it and adds no
    // quad.
    layout_text(l, f, t.data(), int32_t(t.size()), -1, 0, 1, palette);
    // "Hi", the space (a glyph without pixels, so a quad of no size) and "there".
    ASSERT_EQ(l.quads.size(), 8u);
    for (size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(l.quads[i].r, 0.3f * 0.5f) << i;
    for (size_t i = 3; i < 8; ++i) EXPECT_FLOAT_EQ(l.quads[i].r, 0.1f * 0.5f) << i;
    EXPECT_FLOAT_EQ(l.quads[0].g, 0.5f);  // premultiplied by alpha
    EXPECT_FLOAT_EQ(l.quads[0].a, 0.5f);
    EXPECT_FLOAT_EQ(l.quads[3].x0, 18);  // "Hi " advanced 7 + 7 + 4
    // UVs are pixel positions over the page size.
    EXPECT_FLOAT_EQ(l.quads[0].u0, 50.0f / 128);
    EXPECT_FLOAT_EQ(l.quads[0].u1, 56.0f / 128);
    EXPECT_FLOAT_EQ(l.quads[0].v1, 12.0f / 64);
}

}  // namespace

// Drawn text is each laid-out quad, in order, under the transform, its colour times the tint:
// over a turned and scaled transform, colour codes and more glyphs than one batch draw holds.
TEST(TextLayout, DrawnQuadsFollowTheLayoutTransformAndTint) {
    ensure_test_vm();
    FontData f;
    ASSERT_TRUE(parse(kFont, f));
    const float palette[3][4] = {{1, 1, 1, 1}, {1, 0.5f, 0.25f, 0.75f}, {0.2f, 0.4f, 0.6f, 0.9f}};
    std::u16string text;
    while (text.size() < 1800) text += u"^1Hi ^2there AB^0AAB\n";
    TextLayout layout;
    // Wrap width 60, centred, scale 1.5, with the three-entry palette.
    layout_text(layout, f, text.data(), int32_t(text.size()), 60, 2, 1.5f, palette);
    ASSERT_GT(layout.quads.size(), size_t(QuadBatch::kMaxQuads));

    Ref<Texture> page(new Texture());
    page->gl_name = 9;
    CapturingDevice device;
    ASSERT_TRUE(device.initialize());
    Transform2d m;
    // A transform that both turns and shears, so any corner written in the wrong order or under
    // the wrong matrix changes the positions.
    m.a = 0.8f, m.b = 0.6f, m.c = -1.2f, m.d = 0.9f, m.tx = 13.5f, m.ty = -7.25f;
    const float tint[4] = {0.5f, 1, 0.3f, 0.8f};
    QuadBatch& batch = device.quad_batch();
    batch.begin();
    draw_text(batch, layout, page.get(), tint, m);
    batch.end();

    std::vector<QuadVertex> drawn;
    for (const CapturingDevice::Draw& d : device.draws) {
        // All glyphs come from the one page, so every draw must bind its texture 9.
        EXPECT_EQ(d.texture, 9u);
        drawn.insert(drawn.end(), d.vertices.begin(), d.vertices.end());
    }
    // Concatenated across draws, the vertices must be exactly four per laid-out quad, so a flush
    // neither drops nor repeats quads.
    ASSERT_EQ(drawn.size(), layout.quads.size() * 4);
    for (size_t i = 0; i < layout.quads.size(); ++i) {
        const TextLayout::Quad& q = layout.quads[i];
        QuadVertex want[4];
        // The expected corners use the same Writer, with the quad's colour multiplied channel by
        // channel by the tint.
        QuadBatch::Writer(m).rect(want, q.x0, q.y0, q.x1, q.y1,
                                   pack_color(q.r * tint[0], q.g * tint[1], q.b * tint[2], q.a * tint[3]), q.u0, q.v0,
                                   q.u1, q.v1);
        for (int k = 0; k < 4; ++k) {
            const QuadVertex& v = drawn[i * 4 + size_t(k)];
            ASSERT_TRUE(v.x == want[k].x && v.y == want[k].y && v.color == want[k].color && v.u == want[k].u &&
                        v.v == want[k].v)
                << "quad " << i << " corner " << k;
        }
    }
    device.shutdown();
}

// A text block lays out again after each change of font, text, wrap width, scale or alignment
// (the same result as the text code called directly), and keeps its layout otherwise.
TEST(TextBlock, EachSettingLaysOutAgainAndNothingElseDoes) {
    // The font is filled by parsing straight into its data, so it stays in the not-loaded state
    // until set by hand below.
    Ref<Font> font(new Font());
    ASSERT_TRUE(parse(kFont, font->data));
    TextBlock block;
    block.set_text("Hi there");
    EXPECT_EQ(block.layout(), nullptr) << "no font";
    block.set_font(font);
    EXPECT_EQ(block.layout(), nullptr) << "a font that is not loaded";
    font->load_state = ResourceObject::kLoaded;

    struct Step {
        const char* what;
        std::function<void(TextBlock&)> change;
    };
    // Each step changes one setting and is checked against a fresh layout_text with the block's
    // own fields; setting the same font again, now loaded, counts as a change.
    const Step steps[] = {
        {"font", [&](TextBlock& b) { b.set_font(font); }},
        {"text", [](TextBlock& b) { b.set_text("AB ^1Hi the^2re AAB"); }},
        {"wrap width", [](TextBlock& b) { b.set_wrap_width(30); }},
        {"scale", [](TextBlock& b) { b.set_scale(2); }},
        {"alignment", [](TextBlock& b) { b.set_align(2); }},
        {"alignment right", [](TextBlock& b) { b.set_align(1); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(block);
        const TextLayout* got = block.layout();
        ASSERT_NE(got, nullptr);
        TextLayout want;
        layout_text(want, font->data, block.text.data(), block.text.length(), block.wrap_width, block.align,
                    block.scale, g_text_palette.colors);
        ASSERT_EQ(got->quads.size(), want.quads.size());
        EXPECT_EQ(got->lines.size(), want.lines.size());
        EXPECT_FLOAT_EQ(got->text_width, want.text_width);
        EXPECT_FLOAT_EQ(got->height, want.height);
        // Positions and red are compared exactly, since the block must give the same floats as the
        // direct call.
        for (size_t i = 0; i < want.quads.size(); ++i)
            EXPECT_TRUE(got->quads[i].x0 == want.quads[i].x0 && got->quads[i].y0 == want.quads[i].y0 &&
                        got->quads[i].x1 == want.quads[i].x1 && got->quads[i].r == want.quads[i].r)
                << "quad " << i;
    }
    // Unchanged settings keep the layout: a palette change shows only after the next change.
    const float saved = g_text_palette.colors[1][0];
    g_text_palette.colors[1][0] = 0.25f;
    block.set_text("^1A");
    EXPECT_FLOAT_EQ(block.layout()->quads[0].r, 0.25f);
    g_text_palette.colors[1][0] = saved;
    EXPECT_FLOAT_EQ(block.layout()->quads[0].r, 0.25f) << "laid out again without a change";
    // mark_dirty makes the next layout() lay out again, so the restored palette value shows
    // without any setting changing.
    block.mark_dirty();
    EXPECT_FLOAT_EQ(block.layout()->quads[0].r, saved);
}

}  // namespace me
