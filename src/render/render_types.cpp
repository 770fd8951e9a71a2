/*
 * Implements the helpers for the plain render types: vertex stream sizes and writes, colour
 * packing, blend and depth mappings, and binding shader attributes to buffer streams. add_stream
 * grows a vertex format by laying streams end to end. build_layout then searches those formats for
 * each shader attribute. The resulting VertexLayout is compared by its active slot set only.
 */
#include "render/render_types.h"

#include <cstring>

#include "core/log.h"

namespace me {

// Float codes take four bytes per component and the colour code takes four bytes in all. Any other
// code gives 0, which add_stream takes as a rejection.
int stream_size(uint32_t code) {
    switch (code) {
        case kStreamFloat1: return 4;
        case kStreamFloat2: return 8;
        case kStreamFloat3: return 12;
        case kStreamFloat4: return 16;
        case kStreamColor: return 4;
        default: return 0;
    }
}

void VertexFormat::add_stream(int semantic, uint32_t format) {
    int size = stream_size(format);
    // A rejected code or a full format leaves the format unchanged.
    if (size == 0 || stream_count >= kMaxStreams) return;
    // The new stream's offset is the stride before it, so streams sit end to end: adding Float3
    // and then Color gives offsets 0 and 12 and a stride of 16.
    streams[stream_count++] = VertexStream{semantic, format, stride};
    stride += size;
}

namespace {
uint8_t unit_to_byte(float v) {
    // The negated test sends both negative values and NaN to 0.
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    // The product is truncated rather than rounded, so 0.5 becomes 127.
    return uint8_t(v * 255.0f);
}
}  // namespace

uint32_t pack_color(float r, float g, float b, float a) {
    uint8_t bytes[4] = {unit_to_byte(r), unit_to_byte(g), unit_to_byte(b), unit_to_byte(a)};
    uint32_t packed;
    // Copying the bytes instead of shifting them keeps R first in memory on either byte order.
    std::memcpy(&packed, bytes, 4);
    return packed;
}

void write_vertex_stream(uint8_t* vertex, const VertexStream& stream, const float value[4]) {
    uint8_t* p = vertex + stream.offset;
    switch (stream.format) {
        case kStreamFloat1:
        case kStreamFloat2:
        case kStreamFloat3:
        // Only the code's components are copied, for example 8 bytes for Float2; value[2] and
        // value[3] are then ignored.
        case kStreamFloat4: std::memcpy(p, value, size_t(stream_components(stream.format)) * sizeof(float)); return;
        case kStreamColor: {
            uint32_t c = pack_color(value[0], value[1], value[2], value[3]);
            std::memcpy(p, &c, 4);
            return;
        }
        default: log_fatal_error("Invalid vertex stream format.");
    }
}

void blend_factors(int mode, uint32_t& source, uint32_t& destination) {
    using namespace gl_enum;
    switch (mode) {
        case kBlendAdditive: source = kOne, destination = kOne; return;
        case kBlendAdditiveAlpha: source = kSrcAlpha, destination = kOne; return;
        case kBlendAlpha: source = kSrcAlpha, destination = kOneMinusSrcAlpha; return;
        case kBlendPremultiplied: source = kOne, destination = kOneMinusSrcAlpha; return;
        case kBlendMultiply: source = kZero, destination = kSrcColor; return;
        case kBlendMultiplyAdd: source = kDstColor, destination = kOne; return;
        // Opaque and any unknown mode give One/Zero, which RenderState::blending reports as no
        // blending.
        default: source = kOne, destination = kZero; return;
    }
}

uint32_t depth_function(int code) {
    // GL_NEVER (0x200) … GL_NOTEQUAL (0x205) in the order of the codes 1..7, GL_GEQUAL being
    // 0x206 and GL_NOTEQUAL 0x205 in GL's own numbering.
    static const uint32_t functions[8] = {0, 0x0200, 0x0201, 0x0203, 0x0202, 0x0204, 0x0206, 0x0205};
    // Masking to the low three bits keeps any code inside the eight-entry table and drops the
    // depth-write bit 3.
    return functions[code & 7];
}

bool VertexLayout::operator==(const VertexLayout& o) const {
    if (generic != o.generic) return false;
    const VertexSlot* a = slots();
    const VertexSlot* b = o.slots();
    // Only the slot set chosen by the generic flag is compared, so differences in the other set do
    // not make two layouts distinct.
    for (int i = 0; i < kSlots; ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

VertexLayout build_layout(bool generic, const ShaderAttribute* attributes, int attribute_count,
                          const VertexFormat* const* formats, int buffer_count) {
    VertexLayout layout;
    layout.generic = generic;
    for (int a = 0; a < attribute_count; ++a) {
        const ShaderAttribute& attribute = attributes[a];
        // Generic slots follow the order of the attributes, while fixed slots are indexed by
        // semantic. An out-of-range slot is skipped, such as a semantic of 4 or above, or an
        // attribute past the fourth in generic mode.
        int slot = generic ? a : attribute.semantic;
        if (slot < 0 || slot >= VertexLayout::kSlots) continue;
        VertexSlot found;
        // The outer loop stops at the first buffer that holds a match, so earlier buffers win. No
        // match leaves the slot unused (buffer −1). Example: a 4-component colour attribute
        // checked against buffer 0, whose Color stream lies at offset 12 with stride 16, yields
        // the slot {0, Color, 12, 16}.
        for (int b = 0; b < buffer_count && !found.used(); ++b) {
            const VertexFormat& f = *formats[b];
            for (int s = 0; s < f.stream_count; ++s) {
                const VertexStream& stream = f.streams[s];
                if (stream.semantic == attribute.semantic && stream_components(stream.format) == attribute.components) {
                    found = VertexSlot{b, stream.format, stream.offset, f.stride};
                    break;
                }
            }
        }
        (generic ? layout.generic_slots : layout.fixed)[slot] = found;
    }
    return layout;
}

}  // namespace me
