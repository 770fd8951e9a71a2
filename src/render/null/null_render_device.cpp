// A render device that draws nothing, for programs without a window.
#include "render/render_device.h"

namespace me {

namespace {
class NullRenderDevice final : public RenderDevice {
public:
    bool initialize() override { return true; }

protected:
    void clear(const float*) override {}
};
}  // namespace

RenderDevice* create_null_render_device() { return new NullRenderDevice(); }

}  // namespace me
