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
#include "script/binding_kit.h"

namespace me {

namespace {

// Read by begin_pass and end_frame: only the first pass of a frame clears, or end_frame clears
// once when no pass ran.
void set_clear_screen(bool clear) { g_render->clear_screen = clear; }

// Copies the colour channel by channel into the device's four-float clear colour, which clear()
// hands to the backend.
void set_clear_color(Color c) {
    const float color[4] = {c.r, c.g, c.b, c.a};
    for (int i = 0; i < 4; ++i) g_render->clear_color[i] = color[i];
}

// Reports the count saved at the last begin_frame, so it describes the previous frame, not the one
// being drawn.
int get_rendered_triangle_count() { return g_render->triangles_last_frame(); }

// --- Camera ---------------------------------------------------------------------------------

void camera_fit_viewport_to_screen(Camera& c) {
    // Takes the screen size from the global device at call time; after the screen size changes,
    // the viewport keeps the old fit until this is called again.
    c.fit_viewport_to_screen(float(g_render->screen_width), float(g_render->screen_height));
}

// Unpacks the script's 2D position into separate x and y for the camera.
Vec3 camera_screen_to_eye(Camera& c, Vec2 xy, float depth) { return c.screen_to_eye(xy.x, xy.y, depth); }

}  // namespace

void register_camera_class() {
    ScriptValue cls = bind_class(Camera::class_info, 0,
                                 "A 3D camera: viewport, field of view, clipping planes, position and orientation.");
    bind_constructor<Camera>(cls, "(): a camera with the default settings.");
    using K = Bind<Camera>;
    // The braced entries give the argument count and a type string ("xn") by hand, matching the
    // first-argument check their help texts describe; the K:: helpers derive these from the bound
    // member or function.
    register_functions(cls, {
                                {"set_viewport_position", native<Camera, xy_setter<&Camera::set_viewport_position>>, -2, "xn",
                                 "(x, y): the viewport's top-left corner on the screen, in pixels (the first argument must be a number)."},
                                K::call<xy_setter<&Camera::set_viewport_size>>("set_viewport_size",
                                 "(size): the viewport's width and height in pixels (an array or two numbers)."),
                                K::call<camera_fit_viewport_to_screen>("fit_viewport_to_screen",
                                 "(): scales the viewport, keeping its proportions, to fill the screen in one direction and centres it in the other."),
                                K::call<xy_setter<&Camera::set_canvas_size>>("set_canvas_size",
                                 "(size): the canvas size the viewport maps (an array or two numbers)."),
                                {"set_fov_angles", native<Camera, xy_setter<&Camera::set_fov_angles>>, -2, "xn",
                                 "(x, y): the horizontal and vertical field of view in turns; an angle ≤ 0 is derived from the other and the viewport's proportions."},
                                {"set_near_plane", native<Camera, &Camera::set_near_plane>, 2, nullptr,
                                 "(distance): the near clipping plane."},
                                {"set_far_plane", native<Camera, &Camera::set_far_plane>, 2, nullptr,
                                 "(distance): the far clipping plane."},
                                K::get<&Camera::near_plane>("get_near_plane", "() → float: the near clipping plane."),
                                K::get<&Camera::far_plane>("get_far_plane", "() → float: the far clipping plane."),
                                K::set<&Camera::position>("set_position",
                                 "(position): the camera's position, a 3-vector (array or three numbers)."),
                                K::set<&Camera::orientation>("set_orientation",
                                 "(q): the camera's orientation, a quaternion [x, y, z, w] (array or four numbers)."),
                                K::get<&Camera::position>("get_position", "() → array: the camera's position [x, y, z]."),
                                K::get<&Camera::orientation>("get_orientation",
                                 "() → array: the camera's orientation [x, y, z, w]."),
                                K::call<camera_screen_to_eye>("screen_to_eye",
                                 "(screen position, depth) → array: the camera-space point depth units ahead under the screen pixel (straight ahead for a zero viewport)."),
                            });
}

// Binds the three resource classes, then Camera, then adds its functions to the System root table;
// scripts can use these classes and functions only after this has run.
void register_render_bindings() {
    // Texture is the resource class of the kind "texture"; binding it also links it in, so
    // the resource cache finds its factory.
    bind_class(Texture::class_info, 0, "A texture resource (g_texture_defs); used by sprites, fonts and materials.");
    bind_class(Shader::class_info, 0, "A GLSL shader program resource (g_shader_defs).");
    bind_class(Material::class_info, 0, "A material resource (g_material_defs): render passes of a shader, states and properties.");
    register_camera_class();
    // The System table is created if no earlier registration made it, otherwise these functions
    // join the existing one.
    register_functions(get_or_create_root_table("System"), {
        bind_function<set_clear_screen>("set_clear_screen",
         "(bool): whether the screen is cleared at the start of each frame (must be a bool)."),
        bind_function<set_clear_color>("set_clear_color",
         "(color): the clear colour, r, g, b, a floats 0..1 (an array or four numbers)."),
        bind_function<get_rendered_triangle_count>("get_rendered_triangle_count",
         "() → integer: the triangles drawn in the last frame."),
    });
}

}  // namespace me
