// The System functions of the render device (clearing, text colours, triangle count), the
// script class Camera, and the resource classes Shader and Material.
#include "core/format.h"
#include "math/vector_args.h"
#include "render/render_bindings.h"
#include "render/camera.h"
#include "render/material.h"
#include "render/render_device.h"
#include "render/shader.h"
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

SQInteger get_rendered_triangle_count(HSQUIRRELVM v) {
    return push_int(v, g_render->triangles_last_frame());
}

// --- Camera ---------------------------------------------------------------------------------

Camera* camera_self(HSQUIRRELVM v) { return get_self<Camera>(v, "Expecting Camera"); }

template <void (Camera::*Set)(float, float)>
SQInteger camera_set2(HSQUIRRELVM v) {
    Camera* c = camera_self(v);
    if (!c) return SQ_ERROR;
    SQInteger idx = 2;
    float xy[2];
    if (!read_float_vector(v, idx, xy, 2)) return SQ_ERROR;
    (c->*Set)(xy[0], xy[1]);
    return 0;
}

template <void (Camera::*Set)(float)>
SQInteger camera_set1(HSQUIRRELVM v) {
    Camera* c = camera_self(v);
    float f;
    if (!c || !get_float(v, 2, f)) return SQ_ERROR;
    (c->*Set)(f);
    return 0;
}

SQInteger camera_fit_viewport_to_screen(HSQUIRRELVM v) {
    Camera* c = camera_self(v);
    if (!c) return SQ_ERROR;
    c->fit_viewport_to_screen(float(g_render->screen_width), float(g_render->screen_height));
    return 0;
}

SQInteger camera_get_near_plane(HSQUIRRELVM v) {
    Camera* c = camera_self(v);
    return c ? push_float(v, c->near_plane) : SQ_ERROR;
}

SQInteger camera_get_far_plane(HSQUIRRELVM v) {
    Camera* c = camera_self(v);
    return c ? push_float(v, c->far_plane) : SQ_ERROR;
}

SQInteger camera_set_position(HSQUIRRELVM v) {
    Camera* c = camera_self(v);
    SQInteger idx = 2;
    if (!c || !read_vector(v, idx, c->position)) return SQ_ERROR;
    return 0;
}

SQInteger camera_set_orientation(HSQUIRRELVM v) {
    Camera* c = camera_self(v);
    SQInteger idx = 2;
    if (!c || !read_vector(v, idx, c->orientation)) return SQ_ERROR;
    return 0;
}

SQInteger camera_get_position(HSQUIRRELVM v) {
    Camera* c = camera_self(v);
    return c ? push_vector(v, c->position) : SQ_ERROR;
}

SQInteger camera_get_orientation(HSQUIRRELVM v) {
    Camera* c = camera_self(v);
    return c ? push_vector(v, c->orientation) : SQ_ERROR;
}

SQInteger camera_screen_to_eye(HSQUIRRELVM v) {
    Camera* c = camera_self(v);
    if (!c) return SQ_ERROR;
    SQInteger idx = 2;
    float xy[2], depth;
    if (!read_float_vector(v, idx, xy, 2) || !get_float(v, idx, depth)) return SQ_ERROR;
    return push_vector(v, c->screen_to_eye(xy[0], xy[1], depth));
}

}  // namespace

void register_camera_class() {
    ScriptValue cls = bind_class(Camera::class_info, 0,
                                 "A 3D camera: viewport, field of view, clipping planes, position and orientation.");
    register_function(cls, "constructor", construct_engine_object<Camera>, "(): a camera with the default settings.");
    register_functions(cls, {
                                {"set_viewport_position", camera_set2<&Camera::set_viewport_position>, -2, "xn",
                                 "(x, y): the viewport's top-left corner on the screen, in pixels (the first argument must be a number)."},
                                {"set_viewport_size", camera_set2<&Camera::set_viewport_size>,
                                 "(size): the viewport's width and height in pixels (an array or two numbers)."},
                                {"fit_viewport_to_screen", camera_fit_viewport_to_screen,
                                 "(): scales the viewport, keeping its proportions, to fill the screen in one direction and centres it in the other."},
                                {"set_canvas_size", camera_set2<&Camera::set_canvas_size>,
                                 "(size): the canvas size the viewport maps (an array or two numbers)."},
                                {"set_fov_angles", camera_set2<&Camera::set_fov_angles>, -2, "xn",
                                 "(x, y): the horizontal and vertical field of view in turns; an angle ≤ 0 is derived from the other and the viewport's proportions."},
                                {"set_near_plane", camera_set1<&Camera::set_near_plane>, 2, nullptr,
                                 "(distance): the near clipping plane."},
                                {"set_far_plane", camera_set1<&Camera::set_far_plane>, 2, nullptr,
                                 "(distance): the far clipping plane."},
                                {"get_near_plane", camera_get_near_plane, "() → float: the near clipping plane."},
                                {"get_far_plane", camera_get_far_plane, "() → float: the far clipping plane."},
                                {"set_position", camera_set_position,
                                 "(position): the camera's position, a 3-vector (array or three numbers)."},
                                {"set_orientation", camera_set_orientation,
                                 "(q): the camera's orientation, a quaternion [x, y, z, w] (array or four numbers)."},
                                {"get_position", camera_get_position, "() → array: the camera's position [x, y, z]."},
                                {"get_orientation", camera_get_orientation,
                                 "() → array: the camera's orientation [x, y, z, w]."},
                                {"screen_to_eye", camera_screen_to_eye,
                                 "(screen position, depth) → array: the camera-space point depth units ahead under the screen pixel (straight ahead for a zero viewport)."},
                            });
}

void register_render_bindings() {
    // Texture is the resource class of the kind "texture"; binding it also links it in, so
    // the resource cache finds its factory.
    bind_class(Texture::class_info, 0, "A texture resource (g_texture_defs); used by sprites, fonts and materials.");
    bind_class(Shader::class_info, 0, "A GLSL shader program resource (g_shader_defs).");
    bind_class(Material::class_info, 0, "A material resource (g_material_defs): render passes of a shader, states and properties.");
    register_camera_class();
    register_functions(get_or_create_root_table("System"), {
                                                               {"set_clear_screen", set_clear_screen,
                                                                "(bool): whether the screen is cleared at the start of each frame (must be a bool)."},
                                                               {"set_clear_color", set_clear_color,
                                                                "(color): the clear colour, r, g, b, a floats 0..1 (an array or four numbers)."},
                                                               {"get_rendered_triangle_count", get_rendered_triangle_count,
                                                                "() → integer: the triangles drawn in the last frame."},
                                                           });
}

}  // namespace me
