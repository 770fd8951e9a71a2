// Plain data of the render backend: vertex stream formats and vertex formats, render states and
// blend modes, and the binding of a shader's attributes to buffer streams. No GL here: the GL
// enumerants these carry are written as numbers so that the logic can be tested without a
// context.
#pragma once

#include <cstdint>

namespace me {

// GL enumerants the portable code needs to carry around.
namespace gl_enum {
constexpr uint32_t kZero = 0, kOne = 1;
constexpr uint32_t kSrcColor = 0x0300, kSrcAlpha = 0x0302, kOneMinusSrcAlpha = 0x0303, kDstColor = 0x0306;
constexpr uint32_t kUnsignedByte = 0x1401, kFloat = 0x1406;
}  // namespace gl_enum

// Vertex stream format codes: bits 4-7 component count, bits 8-11 GL type − 0x1400, bit 12
// normalised.
enum : uint32_t {
    kStreamFloat1 = 0x610,
    kStreamFloat2 = 0x620,
    kStreamFloat3 = 0x630,
    kStreamFloat4 = 0x640,  // also the format of an unused slot
    kStreamColor = 0x1140,  // 4 unsigned bytes, normalised
};
inline int stream_components(uint32_t code) { return int((code >> 4) & 0xF); }
inline uint32_t stream_gl_type(uint32_t code) { return 0x1400 + ((code >> 8) & 0xF); }
inline bool stream_normalized(uint32_t code) { return (code & 0x1000) != 0; }
// Bytes of one stream value; 0 for a code not in use.
int stream_size(uint32_t code);

enum VertexSemantic : int { kSemanticPosition = 0, kSemanticNormal = 1, kSemanticColor = 2, kSemanticTexCoord0 = 3 };

struct VertexStream {
    int semantic = 0;
    uint32_t format = kStreamFloat4;
    int offset = 0;
};

struct VertexFormat {
    static constexpr int kMaxStreams = 8;
    VertexStream streams[kMaxStreams];
    int stream_count = 0;
    int stride = 0;
    // Appends a stream at the current stride; an unknown code (or a full format) adds nothing.
    void add_stream(int semantic, uint32_t format);
};

// Writes one stream of one vertex from a 4-float value. An unknown code is a broken invariant
// ("Invalid vertex stream format.", fatal).
void write_vertex_stream(uint8_t* vertex, const VertexStream& stream, const float value[4]);
// Colour components 0..1 packed as bytes R, G, B, A in memory order.
uint32_t pack_color(float r, float g, float b, float a);

// Depth bits: 0-2 the function (0 off, 1 GL_NEVER … 7 GL_NOTEQUAL), bit 3 depth writes.
enum : uint8_t { kDepthOff = 0, kDepthLess = 2, kDepthWrite = 8 };
enum : uint8_t { kCullNone = 0, kCullBack = 1, kCullFront = 2 };

enum BlendMode : int {
    kBlendOpaque = 0,
    kBlendAdditive = 1,
    kBlendAdditiveAlpha = 2,
    kBlendAlpha = 3,
    kBlendPremultiplied = 4,
    kBlendMultiply = 5,
    kBlendMultiplyAdd = 6,
};
// Source and destination factors of a blend mode; an unknown mode is opaque.
void blend_factors(int mode, uint32_t& source, uint32_t& destination);
// GL depth function of the 3-bit code (0 for "off").
uint32_t depth_function(int code);

struct RenderState {
    uint8_t depth = 0;
    uint8_t cull = 0;
    uint32_t blend_source = gl_enum::kOne;
    uint32_t blend_destination = gl_enum::kZero;
    int index = -1;  // position in the device's cache
    bool blending() const { return !(blend_source == gl_enum::kOne && blend_destination == gl_enum::kZero); }
    bool same_as(const RenderState& o) const {
        return depth == o.depth && cull == o.cull && blend_source == o.blend_source &&
               blend_destination == o.blend_destination;
    }
};

// One attribute of a shader: what it reads and how many components.
struct ShaderAttribute {
    int semantic;
    int components;
};

// Where a vertex slot reads from.
struct VertexSlot {
    int buffer = -1;  // index into the geometry's vertex buffers; −1 unused
    uint32_t format = kStreamFloat4;
    int offset = 0;
    int stride = 0;
    bool used() const { return buffer >= 0; }
    bool operator==(const VertexSlot& o) const {
        return buffer == o.buffer && format == o.format && offset == o.offset && stride == o.stride;
    }
};

// Fixed slots: position, normal, colour, texture coordinate 0. Generic slots: a custom
// shader's attributes in order.
struct VertexLayout {
    static constexpr int kSlots = 4;
    bool generic = false;
    VertexSlot fixed[kSlots];
    VertexSlot generic_slots[kSlots];
    const VertexSlot* slots() const { return generic ? generic_slots : fixed; }
    bool operator==(const VertexLayout& o) const;
};

// Binds each attribute to the first stream (buffers in order, streams in order) with the same
// semantic and component count. `generic` false fills the fixed slot of the semantic.
VertexLayout build_layout(bool generic, const ShaderAttribute* attributes, int attribute_count,
                          const VertexFormat* const* formats, int buffer_count);

}  // namespace me
