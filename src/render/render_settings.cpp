/*
 * Holds the shared render settings and the text colour palette, whose ten entries all start as
 * opaque white.
 */
#include "render/render_settings.h"

namespace me {
RenderSettings g_render_settings;
float g_text_colors[kTextColorCount][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1},
                                           {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
}  // namespace me
