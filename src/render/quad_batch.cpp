/*
 * Builds and drives the quad batch. create makes a dynamic vertex buffer for 1024 quads, a static
 * index buffer filled once, a three-attribute shader description and the geometry that ties them
 * together. reserve and reserve_run hand out runs of mapped vertices, flushing when the texture
 * changes or space runs out. flush unmaps and issues one indexed draw with the batch's state and
 * texture, and begin and end bracket a pass. The mapped pointer, pending quad count and current
 * texture are the state these calls share, and the buffer is unmapped before any draw.
 */
#include "render/quad_batch.h"

#include <algorithm>

#include "render/texture.h"

namespace me {

QuadBatch::~QuadBatch() { destroy(); }

bool QuadBatch::create() {
    VertexFormat format;
    format.add_stream(kSemanticPosition, kStreamFloat2);
    format.add_stream(kSemanticColor, kStreamColor);
    format.add_stream(kSemanticTexCoord0, kStreamFloat2);
    vertices_ = Ref<VertexBuffer>(new VertexBuffer(device_));
    indices_ = Ref<IndexBuffer>(new IndexBuffer(device_));
    // Each quad takes four vertices and six indices; 1024 quads keep the largest vertex index,
    // 4095, inside the 16-bit index range.
    if (!vertices_->create(format, kMaxQuads * 4, kUsageDynamic)) return false;
    if (!indices_->create(kMaxQuads * 6, kUsageStatic)) return false;
    // Built once: quad i is the triangles (4i, 4i+1, 4i+2) and (4i+1, 4i+3, 4i+2).
    static uint16_t indices[kMaxQuads * 6];
    for (int i = 0; i < kMaxQuads; ++i) {
        // Quad 2, for example, gives b = 8 and the indices 8, 9, 10, 9, 11, 10.
        uint16_t b = uint16_t(i * 4);
        uint16_t* q = indices + i * 6;
        q[0] = b, q[1] = uint16_t(b + 1), q[2] = uint16_t(b + 2);
        q[3] = uint16_t(b + 1), q[4] = uint16_t(b + 3), q[5] = uint16_t(b + 2);
    }
    indices_->update(indices);
    shader_ = ShaderProgram();
    shader_.attributes[0] = {kSemanticPosition, 2};
    shader_.attributes[1] = {kSemanticColor, 4};
    shader_.attributes[2] = {kSemanticTexCoord0, 2};
    shader_.attribute_count = 3;
    geometry_ = Ref<VertexGeometry>(new VertexGeometry(device_));
    VertexBuffer* list[1] = {vertices_.get()};
    geometry_->set(shader_, list, 1, indices_.get());
    // The batch draws with depth off, no culling and premultiplied blending unless
    // set_render_state replaces state_ for the current pass; begin restores it.
    default_state_ = state_ = device_.get_render_state(kDepthOff, kCullNone, kBlendPremultiplied);
    // Success depends on the device finding or making a layout, and get_layout returns null once
    // 128 layouts exist.
    return geometry_->layout != nullptr;
}

void QuadBatch::destroy() {
    if (vertices_) vertices_->unmap();
    mapped_ = nullptr;
    quads_ = 0;
    texture_.reset();
    geometry_.reset();
    vertices_.reset();
    indices_.reset();
}

void QuadBatch::begin() {
    if (quads_) flush();
    state_ = default_state_;
}

QuadVertex* QuadBatch::reserve(const Texture* texture, int n) {
    if (!texture || texture->is_null() || n < 1 || n > kMaxQuads || !vertices_) return nullptr;
    // A pending run is drawn before a texture switch or when n more quads would pass 1024: with
    // 1000 pending, asking for 30 flushes first, and the 30 start at quad 0.
    if (quads_ && (quads_ + n > kMaxQuads || texture != texture_.get())) flush();
    if (!mapped_) {
        mapped_ = reinterpret_cast<QuadVertex*>(vertices_->map());
        if (!mapped_) return nullptr;
    }
    // The texture reference is replaced only when it differs, so consecutive reserves with the
    // same texture leave it as it is.
    if (texture != texture_.get()) texture_ = Ref<Texture>(const_cast<Texture*>(texture));
    QuadVertex* first = mapped_ + quads_ * 4;
    quads_ += n;
    return first;
}

QuadVertex* QuadBatch::reserve_run(const Texture* texture, int wanted, int& got) {
    got = 0;
    if (wanted > kMaxQuads) wanted = kMaxQuads;
    if (!texture || texture->is_null() || wanted < 1 || !vertices_) return nullptr;
    if (quads_ && (quads_ == kMaxQuads || texture != texture_.get())) flush();
    if (!mapped_) {
        mapped_ = reinterpret_cast<QuadVertex*>(vertices_->map());
        if (!mapped_) return nullptr;
    }
    if (texture != texture_.get()) texture_ = Ref<Texture>(const_cast<Texture*>(texture));
    // Unlike reserve, a partly full buffer is not flushed first: with 1000 pending and 100 wanted,
    // got is 24 and the caller asks again for the rest.
    got = std::min(wanted, kMaxQuads - quads_);
    QuadVertex* first = mapped_ + quads_ * 4;
    quads_ += got;
    return first;
}

void QuadBatch::flush() {
    if (!vertices_) return;
    // Unmapping happens even with nothing pending, so the buffer is never left mapped after a
    // flush.
    vertices_->unmap();
    mapped_ = nullptr;
    if (quads_ == 0) return;
    device_.use_shader(&shader_);
    device_.apply_render_state(state_);
    device_.bind_geometry(geometry_.get());
    if (texture_) device_.bind_texture(0, texture_->is_cube_map(), texture_->gl_name);
    // quads_ × 4 vertices and quads_ × 6 indices: 10 quads draw 40 vertices and 60 indices, 20
    // triangles.
    device_.draw_triangles(quads_ * 4, quads_ * 6, indices_.get());
    quads_ = 0;
}

void QuadBatch::end() {
    if (quads_) flush();
    if (vertices_) vertices_->unmap();
    mapped_ = nullptr;
    texture_.reset();
}

}  // namespace me
