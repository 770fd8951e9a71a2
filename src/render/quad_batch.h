// The 2D quad batch: textured, coloured quads collected in one vertex buffer and drawn with one
// draw call per run of up to 1024 quads sharing a texture. Sprites, glyphs, particles, clips and
// widgets all draw through it.
#pragma once

#include <cstdint>

#include "core/object.h"
#include "math/transform2d.h"
#include "render/render_device.h"

namespace me {

class Texture;

// One vertex of the batch: position, packed colour (bytes R, G, B, A), texture coordinate.
struct QuadVertex {
    float x, y;
    uint32_t color;
    float u, v;
};
static_assert(sizeof(QuadVertex) == 20, "the batch's vertex format is 20 bytes");

class QuadBatch {
public:
    static constexpr int kMaxQuads = 1024;

    explicit QuadBatch(RenderDevice& device) : device_(device) {}
    ~QuadBatch();
    // Makes the buffers (the index buffer is filled once) and the geometry.
    bool create();
    void destroy();

    // Starts a pass: empty, with the batch's own render state (premultiplied alpha).
    void begin();
    // Room for n quads (4 vertices each) drawn with `texture`, or null: the null texture, n
    // outside 1..1024, or a buffer that cannot be mapped. Flushes first when the texture
    // changes or the batch would overflow.
    QuadVertex* reserve(const Texture* texture, int n);
    // Room for between 1 and `wanted` quads drawn with `texture` (their number in `got`): what
    // is left of the buffer, after a flush when it is full or the texture changes. Null (got 0)
    // where reserve would give null. For callers that skip some of their quads: what they do
    // not write goes back with give_back before anything else uses the batch.
    QuadVertex* reserve_run(const Texture* texture, int wanted, int& got);
    // Returns the last n reserved quads, left unwritten, to the batch.
    void give_back(int n) { quads_ -= n < 0 ? 0 : n > quads_ ? quads_ : n; }
    // Draws what was reserved.
    void flush();
    // Flushes, unmaps and lets go of the texture.
    void end();

    int pending_quads() const { return quads_; }
    void set_render_state(const RenderState* state) { state_ = state ? state : default_state_; }

    // The corners go through m; uv holds top-left, top-right, bottom-left, bottom-right pairs.
    static void write_sprite_quad(QuadVertex* v, const Transform2d& m, float px, float py, float w, float h,
                                  uint32_t color, const float uv[8]);
    static void write_rect_quad(QuadVertex* v, const Transform2d& m, float x0, float y0, float x1, float y1,
                                uint32_t color, float u0, float v0, float u1, float v1);

private:
    RenderDevice& device_;
    Ref<VertexBuffer> vertices_;
    Ref<IndexBuffer> indices_;
    Ref<VertexGeometry> geometry_;
    ShaderProgram shader_;
    const RenderState* default_state_ = nullptr;
    const RenderState* state_ = nullptr;
    QuadVertex* mapped_ = nullptr;
    int quads_ = 0;
    Ref<Texture> texture_;
};

}  // namespace me
