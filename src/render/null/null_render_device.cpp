// A render device that draws nothing, for programs without a window. Buffers live in client
// memory, so the quad batch fills real vertices; textures get names but no pixels.
#include "render/render_device.h"

namespace me {

namespace {
class NullRenderDevice final : public RenderDevice {
public:
    bool backend_initialize() override { return true; }
    uint32_t gen_texture() override { return ++last_texture_; }

private:
    uint32_t last_texture_ = 0;
};
}  // namespace

RenderDevice* create_null_render_device() { return new NullRenderDevice(); }

}  // namespace me
