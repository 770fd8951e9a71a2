/*
 * Parses a text font description (lines of a tag followed by key=value pairs) into glyph pages and
 * kerning pairs. It lays UTF-16 text out into positioned, coloured quads and draws those quads
 * through a quad batch. parse_font_description fills FontData, which measure and layout_text then
 * read. layout_text fills a TextLayout whose lines index runs of its quads, and draw_text maps
 * those quads through a transform. Font::load ties these together: it reads the file, parses it
 * and loads its single texture page, defining that texture when no definition exists yet.
 */
#include "scene2d/font.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/files.h"
#include "core/format.h"
#include "core/log.h"
#include "render/quad_batch.h"
#include "render/texture.h"
#include "resources/resource_type.h"
#include "script/binding.h"

namespace me {

// Gives an empty reference when the name is not a Font or its loading fails.
Ref<Font> get_font(const char* name) {
    Ref<ResourceObject> r = get_resource(resource_types::font, name);
    Font* f = cast<Font>(r.get());
    return f && f->ensure_loaded() ? Ref<Font>(f) : Ref<Font>();
}

ClassInfo Font::class_info(
    "Font", "Font", &ResourceObject::class_info, []() -> ResourceObject* { return new Font(); },
    &resource_types::font);

TextPalette g_text_palette;

// --- Parsing ------------------------------------------------------------------------------------

namespace {

struct Token {
    const char* text;
    size_t length;
    // Compares by length first, so "x" does not match the token "xoffset".
    bool is(const char* s) const { return std::strlen(s) == length && std::memcmp(text, s, length) == 0; }
};

// Splits a line at runs of spaces, tabs and "="; a double-quoted value stays whole.
void tokenize(const char* p, const char* end, std::vector<Token>& out) {
    out.clear();
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '=')) ++p;
        if (p >= end) break;
        const char* start = p;
        // A quoted token keeps its quote marks; an unclosed quote runs to the end of the line.
        if (*p == '"') {
            ++p;
            while (p < end && *p != '"') ++p;
            if (p < end) ++p;
        } else {
            while (p < end && *p != ' ' && *p != '\t' && *p != '=') ++p;
        }
        out.push_back({start, size_t(p - start)});
    }
}

// A decimal integer token; values beyond ±2^40 are clamped there (large enough for every
// check below, small enough never to overflow).
bool token_int(const Token& t, int64_t& out) {
    size_t i = 0;
    bool negative = false;
    // Only one leading sign is read. "+" or "-" alone, and the empty token, return false at the
    // next line.
    if (i < t.length && (t.text[i] == '-' || t.text[i] == '+')) negative = t.text[i++] == '-';
    if (i == t.length) return false;
    int64_t v = 0;
    for (; i < t.length; ++i) {
        if (t.text[i] < '0' || t.text[i] > '9') return false;
        // Once v reaches 2^40, later digits are skipped, so a long run of digits cannot overflow.
        if (v < (int64_t(1) << 40)) v = v * 10 + (t.text[i] - '0');
    }
    out = negative ? -v : v;
    return true;
}

int16_t clamp16(int64_t v) { return int16_t(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

// The value of `key` among the line's key/value pairs.
bool value_of(const std::vector<Token>& tokens, const char* key, int64_t& out) {
    // Keys sit at odd indices after the tag. Example: "char id=65 x=3" tokenizes to char, id, 65,
    // x, 3, so i visits "id" then "x".
    for (size_t i = 1; i + 1 < tokens.size(); i += 2)
        if (tokens[i].is(key)) return token_int(tokens[i + 1], out);
    return false;
}

int64_t value_or(const std::vector<Token>& tokens, const char* key, int64_t fallback) {
    int64_t v;
    return value_of(tokens, key, v) ? v : fallback;
}

}  // namespace

int32_t FontData::kerning(const Glyph& g, uint16_t code, uint16_t next) const {
    if (g.first_kerning < 0) return 0;
    // A glyph's pairs are stored contiguously from first_kerning, so the scan stops at the first
    // pair whose first code differs.
    for (size_t i = size_t(uint16_t(g.first_kerning)); i < kernings.size() && kernings[i].first == code; ++i)
        if (kernings[i].second == next) return kernings[i].amount;
    return 0;
}

float FontData::measure(const char16_t* text, int32_t count) const {
    float width = 0;
    for (int32_t i = 0; i < count; ++i) {
        const Glyph& g = glyph(uint16_t(text[i]));
        if (!g.present()) {
            // Absent glyphs advance like a space and take no kerning.
            width += space_advance;
            continue;
        }
        width += g.xadvance;
        if (i + 1 < count) width += kerning(g, uint16_t(text[i]), uint16_t(text[i + 1]));
    }
    return width;
}

bool parse_font_description(const uint8_t* bytes, size_t size, FontData& f) {
    if (size == 0) {
        log_error("Empty font file.");
        return false;
    }
    // Resets everything first, so a failed parse never mixes with an earlier font's data.
    f = FontData();
    bool kernings_declared = false;
    int64_t declared = 0;
    std::vector<Token> tokens;
    const char* p = reinterpret_cast<const char*>(bytes);
    const char* end = p + size;
    while (p < end) {
        const char* line_end = p;
        while (line_end < end && *line_end != '\n' && *line_end != '\r') ++line_end;
        tokenize(p, line_end, tokens);
        p = line_end;
        // Accepts "\n", "\r" and "\r\n" as line ends; "\r\n" is consumed as one break.
        if (p < end && *p == '\r') {
            ++p;
            if (p < end && *p == '\n') ++p;
        } else if (p < end) {
            ++p;  // '\n'
        }
        if (tokens.empty()) continue;
        const Token& tag = tokens[0];
        if (tag.is("common")) {
            // A missing pages key reads as 0 and fails too.
            if (value_or(tokens, "pages", 0) != 1) {
                log_error("Fonts support only one texture page.");
                return false;
            }
            f.line_height = int32_t(std::clamp<int64_t>(value_or(tokens, "lineHeight", 0), INT32_MIN, INT32_MAX));
            f.base = int32_t(std::clamp<int64_t>(value_or(tokens, "base", 0), INT32_MIN, INT32_MAX));
            f.scale_w = int32_t(std::clamp<int64_t>(value_or(tokens, "scaleW", 0), INT32_MIN, INT32_MAX));
            f.scale_h = int32_t(std::clamp<int64_t>(value_or(tokens, "scaleH", 0), INT32_MIN, INT32_MAX));
        } else if (tag.is("char")) {
            const int64_t id = value_or(tokens, "id", 0);
            // The id is limited to 16 bits so it splits into a page (high byte) and a slot (low
            // byte): 0x0141 goes to page 1, slot 0x41.
            if (id > 65535 || id < 0) {
                log_error(format("Invalid glyph id %1.", id));
                return false;
            }
            std::unique_ptr<Glyph[]>& page = f.pages[id >> 8];
            // Pages are allocated lazily, 256 glyphs at a time, only for ranges the file uses.
            if (!page) page.reset(new Glyph[256]);
            Glyph& g = page[id & 0xFF];
            g.x = clamp16(value_or(tokens, "x", 0));
            g.y = clamp16(value_or(tokens, "y", 0));
            g.width = clamp16(value_or(tokens, "width", 0));
            if (g.width < 0) g.width = 0;  // −1 would read as an absent glyph
            g.height = clamp16(value_or(tokens, "height", 0));
            g.xoffset = clamp16(value_or(tokens, "xoffset", 0));
            g.yoffset = clamp16(value_or(tokens, "yoffset", 0));
            g.xadvance = clamp16(value_or(tokens, "xadvance", 0));
            // A repeated char line resets the glyph, dropping any kerning link made before it.
            g.first_kerning = -1;
        } else if (tag.is("kernings")) {
            const int64_t count = value_or(tokens, "count", 0);
            // Only one kernings line is allowed; its count must later match the number of pairs
            // exactly.
            if (kernings_declared) {
                log_error("Kerning pairs already specified!");
                return false;
            }
            if (count < 0) {
                log_error("Invalid kerning pair count.");
                return false;
            }
            kernings_declared = true;
            declared = count;
            // Room is made as pairs arrive: a count is a claim of the file, not a size to trust.
            f.kernings.reserve(size_t(std::min<int64_t>(count, 65536)));
        } else if (tag.is("kerning")) {
            const int64_t first = value_or(tokens, "first", -1), second = value_or(tokens, "second", -1);
            const int64_t ordinal = int64_t(f.kernings.size());
            // Pairs before the kernings line, or beyond its count, fail here because `declared` is
            // still smaller than the ordinal.
            if (first < 0 || first > 65535 || second < 0 || second > 65535 || ordinal >= declared) {
                log_error("Invalid kerning pair on input.");
                return false;
            }
            // Ordinals above INT16_MAX do not fit a glyph's 16-bit first_kerning field.
            if (ordinal > INT16_MAX) {
                // Glyphs index their first pair with 16 bits.
                log_error("Invalid kerning pair on input.");
                return false;
            }
            f.kernings.push_back({uint16_t(first), uint16_t(second), clamp16(value_or(tokens, "amount", 0))});
            Glyph* page = f.pages[first >> 8].get();
            Glyph* g = page && page[first & 0xFF].present() ? &page[first & 0xFF] : nullptr;
            if (!g) {
                // The pair is kept, but no glyph links to it, so kerning never finds it.
                log_warning("First kerning pair glyph not found.");
            } else if (g->first_kerning == -1) {
                g->first_kerning = int16_t(ordinal);
            } else if (f.kernings[size_t(ordinal - 1)].first != first) {
                log_error("Kerning pairs are not properly blocked.");
                return false;
            }
        }
    }
    // This also catches a file with no common line, since the sizes then stay 0.
    if (f.scale_w < 1 || f.scale_h < 1) {
        log_error("Invalid font texture size.");
        return false;
    }
    if (int64_t(f.kernings.size()) != declared) {
        log_error("Invalid number of kerning pairs.");
        return false;
    }
    f.missing_glyph = Glyph();
    const Glyph& space = f.glyph(32);
    if (space.present()) {
        f.space_advance = space.xadvance;
    } else {
        // Integer halving before conversion: a line height of 25 gives 12.
        f.space_advance = float(f.line_height / 2);
        log_message("Font doesn't have space character available.");
    }
    return true;
}

// --- Layout -------------------------------------------------------------------------------------

namespace {

// Checks for a '^' followed by a digit. The code is consumed and never drawn, and a palette passed
// in must have a row for each digit 0 to 9.
bool is_code(const char16_t* t, int32_t n, int32_t i) { return t[i] == u'^' && i + 1 < n && t[i + 1] >= u'0' && t[i + 1] <= u'9'; }

struct Pen {
    TextLayout& out;
    const FontData& font;
    const char16_t* text;
    int32_t n;
    float s;
    const float (*palette)[4];
    float x = 0, y = 0, widest = 0;
    float color[4] = {1, 1, 1, 1};
    int32_t line_first = 0;
    // The page's texel size: multiplied, not divided, for every glyph.
    const float texel_u = 1.0f / float(font.scale_w), texel_v = 1.0f / float(font.scale_h);

    void codes(int32_t& i) {
        while (i < n && is_code(text, n, i)) {
            const float* c = palette ? palette[text[i + 1] - u'0'] : nullptr;
            // Without a palette, every colour code resets the pen to white.
            for (int k = 0; k < 4; ++k) color[k] = c ? c[k] : 1.0f;
            i += 2;
        }
    }
    int32_t word_end(int32_t i) const {
        // Each control or space unit is a word of its own, so a space can end one line and start
        // the next.
        if (text[i] <= 32) return i + 1;
        int32_t j = i;
        while (j < n && text[j] > 32 && !is_code(text, n, j)) ++j;
        return j;
    }
    void place(int32_t from, int32_t to) {
        for (int32_t i = from; i < to; ++i) {
            const uint16_t code = uint16_t(text[i]);
            const Glyph& g = font.glyph(code);
            if (!g.present()) {
                x += font.space_advance * s;
                continue;
            }
            const float x0 = x + g.xoffset * s, y0 = y + g.yoffset * s;
            const float u0 = float(g.x) * texel_u, v0 = float(g.y) * texel_v;
            const float a = color[3];
            // The colour is stored premultiplied by alpha.
            out.quads.push_back({color[0] * a, color[1] * a, color[2] * a, a, x0, y0, x0 + g.width * s,
                                 y0 + g.height * s, u0, v0, u0 + float(g.width) * texel_u,
                                 v0 + float(g.height) * texel_v});
            x += g.xadvance * s;
            // The kerning uses the next code unit even when that unit lies beyond `to`.
            if (i + 1 < n) x += float(font.kerning(g, code, uint16_t(text[i + 1]))) * s;
        }
    }
    void end_line() {
        widest = std::max(widest, x);
        // Each line records its width and the run of quads placed since the previous line ended.
        out.lines.push_back({x, line_first, int32_t(out.quads.size()) - line_first});
        line_first = int32_t(out.quads.size());
        y += float(font.line_height) * s;
        x = 0;
    }
};

}  // namespace

void layout_text(TextLayout& out, const FontData& font, const char16_t* text, int32_t n, float W, int align, float s,
                 const float (*palette)[4]) {
    out.quads.clear();
    out.lines.clear();
    out.quads.reserve(size_t(std::max(n, 0)));  // a quad at most per code unit; kept between layouts
    // Only the first six members are given here; pen position, colour and line start take their
    // defaults.
    Pen pen{out, font, text, n, s, palette};
    // Row 0 of the palette is the starting colour, before any code.
    if (palette)
        for (int k = 0; k < 4; ++k) pen.color[k] = palette[0][k];
    int32_t i = 0;
    for (;;) {
        // Colour codes are applied before each line's first word.
        pen.codes(i);
        if (i >= n) break;
        // A newline here ends an empty line. Example: "a\n\nb" gives three lines: "a", an empty
        // line, then "b".
        if (text[i] == u'\n') {
            ++i;
            pen.end_line();
            continue;
        }
        int32_t e = pen.word_end(i);
        // The first word of a line is placed without measuring, so a word wider than W still takes
        // its own line and the loop always advances.
        pen.place(i, e);
        i = e;
        for (;;) {
            pen.codes(i);
            if (i >= n) {
                pen.end_line();
                break;
            }
            if (text[i] == u'\n') {
                ++i;
                pen.end_line();
                break;
            }
            e = pen.word_end(i);
            // A word that would pass W ends the line; the outer loop then places it as the first
            // word of the next line. A W of 0 or less never wraps.
            if (W > 0 && pen.x + font.measure(text + i, e - i) * s > W) {
                pen.end_line();
                break;
            }
            pen.place(i, e);
            i = e;
        }
    }
    for (const TextLayout::Line& line : out.lines) {
        // Only right (1) and centre (2) shift lines; any other value leaves the loop at once.
        if (align != 1 && align != 2) break;
        const float reference = W >= 0 ? std::max(W, line.width) : pen.widest;
        // The shift is floored, which keeps glyph edges on whole units. Centring a 37-wide line in
        // 100 shifts it by 31.
        const float shift = align == 1 ? std::floor(reference - line.width) : std::floor((reference - line.width) / 2);
        for (int32_t q = line.first; q < line.first + line.count; ++q) {
            out.quads[size_t(q)].x0 += shift;
            out.quads[size_t(q)].x1 += shift;
        }
    }
    out.box_width = W >= 0 ? W : pen.widest;
    // Height is lines times line height times s: three lines of 20 at s 0.5 give 30. Empty text
    // gives no lines and a height of 0.
    out.height = out.text_height = pen.y;
    // Aligned text reports the full box when W exceeds the widest line.
    out.text_width = (align != 0 && W > pen.widest) ? W : pen.widest;
}

void draw_text(QuadBatch& batch, const TextLayout& layout, const Texture* texture, const float color[4],
               const Transform2d& m) {
    size_t done = 0;
    // Runs of glyphs share their colour: it is packed once per change.
    float last[4] = {-1, -1, -1, -1};
    uint32_t c = 0;
    // The tint in locals and the transform in the writer: the vertex stores could otherwise
    // alias them.
    const QuadBatch::Writer writer(m);
    const float tint[4] = {color[0], color[1], color[2], color[3]};
    while (done < layout.quads.size()) {
        // Quads are sent in chunks of at most kMaxQuads per reserve call.
        const int n = int(std::min<size_t>(layout.quads.size() - done, QuadBatch::kMaxQuads));
        QuadVertex* v = batch.reserve(texture, n);
        // When the batch cannot reserve, the remaining quads are not drawn.
        if (!v) return;
        // Each quad takes four vertices.
        for (int k = 0; k < n; ++k, v += 4) {
            const TextLayout::Quad& q = layout.quads[done + size_t(k)];
            if (q.r != last[0] || q.g != last[1] || q.b != last[2] || q.a != last[3]) {
                last[0] = q.r, last[1] = q.g, last[2] = q.b, last[3] = q.a;
                // The layout's premultiplied colour is multiplied by the caller's tint before
                // packing.
                c = pack_color(q.r * tint[0], q.g * tint[1], q.b * tint[2], q.a * tint[3]);
            }
            writer.rect(v, q.x0, q.y0, q.x1, q.y1, c, q.u0, q.v0, q.u1, q.v1);
        }
        done += size_t(n);
    }
}

// --- Resource -----------------------------------------------------------------------------------

Font::~Font() = default;

bool Font::load() {
    const char* name = this->name.is_string() ? this->name.string() : "";
    const char* file = definition_string(definition, "file");
    // Without a file key, the resource name is used as the file path.
    if (!file) file = name;
    // The lambda gives every failing step one exit, so the cleanup and log below run for each of
    // them.
    bool ok = [&] {
        std::vector<uint8_t> bytes;
        if (!read_whole_file(data_path(file), bytes)) return false;
        if (!parse_font_description(bytes.data(), bytes.size(), data)) return false;
        // The page is the texture named like the file with "png" for its last three characters;
        // a page without a definition of its own gets one that reads that file.
        std::string page_name(file);
        // Example: "fonts/big.fnt" gives "fonts/big.png". Names of three characters or fewer are
        // used unchanged.
        if (page_name.size() > 3) page_name = page_name.substr(0, page_name.size() - 3) + "png";
        const String page(page_name.c_str());
        bool defined = false;
        definition_value(resource_types::texture.definitions, page.c_str(), &defined);
        if (!defined) {
            ScriptValue def = add_definition(resource_types::texture, page.c_str());
            // Pushes the new definition table and sets its "file" slot to the page name, then pops
            // the table so the stack is left balanced.
            def.push(g_vm);
            sq_pushstring(g_vm, "file", -1);
            sq_pushstring(g_vm, page.c_str(), page.length());
            sq_newslot(g_vm, -3, SQFalse);
            sq_pop(g_vm, 1);
        }
        Ref<ResourceObject> r = get_resource(resource_types::texture, page.c_str());
        Texture* t = cast<Texture>(r.get());
        if (!t || !t->ensure_loaded()) return false;
        texture = Ref<Texture>(t);
        return true;
    }();
    if (!ok) {
        // Drops any texture from this or an earlier load, so a failed font holds none.
        texture.reset();
        log_error(format("Unable to load font '%1'.", name));
    }
    return ok;
}

}  // namespace me
