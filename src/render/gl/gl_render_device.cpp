// The OpenGL render device. Besides the creation of the context, this backend is the only
// code that calls GL.
#include <GL/glew.h>

#include "core/format.h"
#include "core/log.h"
#include "render/render_device.h"

namespace me {

namespace {
class GLRenderDevice final : public RenderDevice {
public:
    bool initialize() override {
        glewExperimental = GL_TRUE;
        GLenum status = glewInit();
        // GLEW can report a missing extension loader on virtual displays although the core
        // entry points work, so a failure is a warning.
        if (status != GLEW_OK)
            log_warning(format("GLEW: %1", reinterpret_cast<const char*>(glewGetErrorString(status))));
        return true;
    }

protected:
    void clear(const float color[4]) override {
        glClearColor(color[0], color[1], color[2], color[3]);
        glClearDepth(1.0);
        glClearStencil(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
};
}  // namespace

RenderDevice* create_gl_render_device() { return new GLRenderDevice(); }

}  // namespace me
