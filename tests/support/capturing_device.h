// A render backend for tests that keeps the vertices of every draw of the quad batch and the
// texture each was drawn with (the batch's buffer stays in client memory).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/quad_batch.h"
#include "render/render_device.h"

namespace me {

class CapturingDevice final : public RenderDevice {
public:
    struct Draw {
        uint32_t texture;
        std::vector<QuadVertex> vertices;
    };
    std::vector<Draw> draws;

    bool backend_initialize() override { return true; }
    uint32_t gen_texture() override { return ++names_; }
    void fixed_array_pointer(int slot, const VertexSlot& s, const uint8_t* base) override {
        if (slot == 0) base_ = base ? base + s.offset : nullptr;
    }
    void bind_texture_object(bool, uint32_t n) override { texture_ = n; }
    void draw_indexed(int vertex_count, int, const uint16_t*) override {
        ASSERT_NE(base_, nullptr);
        std::vector<QuadVertex> v(static_cast<size_t>(vertex_count));
        std::memcpy(v.data(), base_, v.size() * sizeof(QuadVertex));
        draws.push_back({texture_, std::move(v)});
    }

private:
    uint32_t names_ = 100, texture_ = 0;
    const uint8_t* base_ = nullptr;
};

}  // namespace me
