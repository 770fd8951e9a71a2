// The System functions of the render device: clearing, text colours, triangle count.
#include "core/format.h"
#include "math/vector_args.h"
#include "render/render_bindings.h"
#include "render/render_device.h"
#include "render/texture.h"
#include "script/binding.h"

namespace me {

namespace {

SQInteger set_clear_screen(HSQUIRRELVM v) {
    if (sq_gettop(v) < 2 || sq_gettype(v, 2) != OT_BOOL) return sq_throwerror(v, "Expecting bool.");
    SQBool b;
    sq_getbool(v, 2, &b);
    g_render->clear_screen = b != SQFalse;
    return 0;
}

SQInteger set_clear_color(HSQUIRRELVM v) {
    SQInteger idx = 2;
    float color[4];
    if (!read_float_vector(v, idx, color, 4)) return SQ_ERROR;
    for (int i = 0; i < 4; ++i) g_render->clear_color[i] = color[i];
    return 0;
}

SQInteger set_text_color(HSQUIRRELVM v) {
    SQInteger index;
    if (!get_integer(v, 2, index)) return SQ_ERROR;
    SQInteger idx = 3;
    float color[4];
    if (!read_float_vector(v, idx, color, 4)) return SQ_ERROR;
    if (index < 0 || index >= kTextColorCount) return throw_error(v, format("Invalid text color index %1.", index));
    for (int i = 0; i < 4; ++i) g_render->text_colors[index][i] = color[i] / 255.0f;
    return 0;
}

SQInteger get_rendered_triangle_count(HSQUIRRELVM v) {
    return push_int(v, g_render->triangles_last_frame());
}

}  // namespace

void register_render_bindings() {
    // Texture is the resource class of the kind "texture"; binding it also links it in, so
    // the resource cache finds its factory.
    bind_class(Texture::class_info, 0);
    register_functions(get_or_create_root_table("System"), {
                                                               {"set_clear_screen", set_clear_screen},
                                                               {"set_clear_color", set_clear_color},
                                                               {"set_text_color", set_text_color},
                                                               {"get_rendered_triangle_count", get_rendered_triangle_count},
                                                           });
}

}  // namespace me
