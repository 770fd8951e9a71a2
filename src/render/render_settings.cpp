#include "render/render_settings.h"

namespace me {
RenderSettings g_render_settings;
}  // namespace me
