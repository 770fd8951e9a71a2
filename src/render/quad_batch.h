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

    // Writes reserved quads: the one place a 2D vertex is transformed and stored. The writer
    // keeps its own copy of the transform, so the vertex stores of a loop never make the
    // compiler reload it. Texture corners `uv` are (u, v) pairs top-left, top-right,
    // bottom-left, bottom-right; a quad's four vertices are its top-right, top-left,
    // bottom-right and bottom-left corners, the order the index buffer expects.
    class Writer {
    public:
        explicit Writer(const Transform2d& m) : m_(m) {}

        // The rectangle (x0, y0)–(x1, y1) of local space.
        void rect(QuadVertex* v, float x0, float y0, float x1, float y1, uint32_t color, const float uv[8]) const {
            vertex(v[0], x1, y0, color, uv[2], uv[3]);
            vertex(v[1], x0, y0, color, uv[0], uv[1]);
            vertex(v[2], x1, y1, color, uv[6], uv[7]);
            vertex(v[3], x0, y1, color, uv[4], uv[5]);
        }
        // The same with the texture rectangle (u0, v0)–(u1, v1).
        void rect(QuadVertex* v, float x0, float y0, float x1, float y1, uint32_t color, float u0, float v0, float u1,
                  float v1) const {
            vertex(v[0], x1, y0, color, u1, v0);
            vertex(v[1], x0, y0, color, u0, v0);
            vertex(v[2], x1, y1, color, u1, v1);
            vertex(v[3], x0, y1, color, u0, v1);
        }
        // A sprite of size w × h whose pivot (px, py) sits at the origin.
        void sprite(QuadVertex* v, float px, float py, float w, float h, uint32_t color, const float uv[8]) const {
            rect(v, -px, -py, w - px, h - py, color, uv);
        }
        // Any four corners, `xy` like `uv` in the order top-left, top-right, bottom-left,
        // bottom-right.
        void quad(QuadVertex* v, const float xy[8], uint32_t color, const float uv[8]) const {
            vertex(v[0], xy[2], xy[3], color, uv[2], uv[3]);
            vertex(v[1], xy[0], xy[1], color, uv[0], uv[1]);
            vertex(v[2], xy[6], xy[7], color, uv[6], uv[7]);
            vertex(v[3], xy[4], xy[5], color, uv[4], uv[5]);
        }

    private:
        void vertex(QuadVertex& out, float x, float y, uint32_t color, float u, float v) const {
            out.x = m_.a * x + m_.c * y + m_.tx;
            out.y = m_.b * x + m_.d * y + m_.ty;
            out.color = color;
            out.u = u;
            out.v = v;
        }

        const Transform2d m_;
    };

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
