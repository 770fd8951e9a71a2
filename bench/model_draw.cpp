// Drawing 200 models of 5,000 triangles through one camera on a real GL context: the time of
// a frame (World3d::render, then glFinish so the GL's work is counted) with the fixed-function
// material and with a lit GLSL material; then the engine's own share of a frame (matrices,
// state changes, draw submission) on the null device, which draws nothing. Reported; no peer
// figure.
//
// Needs a display for its GL context: run it as `xvfb-run -a build/bench_model_draw` where
// there is none. Medians over frames.
#include <GL/glew.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support.h"
#include "platform/window.h"
#include "render/camera.h"
#include "render/render_device.h"
#include "scene3d/world3d.h"

using namespace me;
using bench::Clock;

namespace {

// n = 51 points per side, so each model has 2,601 grid points.
constexpr int kGrid = 50;  // 50 × 50 quads: 5,000 triangles
constexpr int kModels = 200;
// The same frame count is used for each of the three passes below.
constexpr int kFrames = 40;

// A bumpy square of kGrid × kGrid quads, facing −y (towards the camera).
std::string make_model() {
    const int n = kGrid + 1;
    std::string positions, normals, uvs, p;
    char buffer[128];
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x) {
            float u = float(x) / kGrid, v = float(z) / kGrid;
            // x and z run from −0.5 to 0.5 and y carries a bump of height at most 0.1. Every
            // normal is (0, −1, 0), whatever the bump.
            std::snprintf(buffer, sizeof buffer, "%.5f %.5f %.5f ", u - 0.5f, 0.1f * std::sin(u * 12) * std::sin(v * 12), v - 0.5f);
            positions += buffer;
            normals += "0 -1 0 ";
            std::snprintf(buffer, sizeof buffer, "%.5f %.5f ", u, v);
            uvs += buffer;
        }
    for (int z = 0; z < kGrid; ++z)
        for (int x = 0; x < kGrid; ++x) {
            // The same quad split as in the COLLADA load benchmark; quad (0, 0) gives a = 0, b =
            // 1, c = 52, d = 51.
            int a = z * n + x, b = a + 1, c = a + n + 1, d = a + n;
            for (int corner : {a, b, c, a, c, d}) {
                // VERTEX and NORMAL share offset 0 and TEXCOORD uses offset 1, so each corner
                // carries two indices: six integers per triangle.
                std::snprintf(buffer, sizeof buffer, "%d %d ", corner, corner);
                p += buffer;
            }
        }
    // Unlike a full COLLADA accessor, this one gives only a stride, with no count and no source
    // reference.
    auto source = [](const char* id, const std::string& values, int count, int stride) {
        return std::string("<source id=\"") + id + "\"><float_array id=\"" + id + "-a\" count=\"" + std::to_string(count) +
               "\">" + values + "</float_array><technique_common><accessor stride=\"" + std::to_string(stride) +
               "\"/></technique_common></source>";
    };
    // The triangles name material "s", which the instance_material binding maps to material "#m"
    // (named "skin").
    return "<COLLADA><asset><up_axis>Z_UP</up_axis></asset><library_materials><material id=\"m\" name=\"skin\"/>"
           "</library_materials><library_geometries><geometry id=\"g\"><mesh>" +
           source("pos", positions, n * n * 3, 3) + source("nrm", normals, n * n * 3, 3) + source("uv", uvs, n * n * 2, 2) +
           "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices><triangles material=\"s\" count=\"" +
           std::to_string(kGrid * kGrid * 2) +
           "\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><input semantic=\"TEXCOORD\" source=\"#uv\" "
           "offset=\"1\"/><input semantic=\"NORMAL\" source=\"#nrm\" offset=\"0\"/><p>" +
           p + "</p></triangles></mesh></geometry></library_geometries><library_visual_scenes><visual_scene id=\"vs\">"
               "<node id=\"n\" name=\"n\"><instance_geometry url=\"#g\"><bind_material><technique_common>"
               "<instance_material symbol=\"s\" target=\"#m\"/></technique_common></bind_material></instance_geometry>"
               "</node></visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#vs\"/></scene></COLLADA>";
}

// The matrices arrive as four vec4 columns each, because the shader definition below declares wvp
// and world as vector4f[] uniforms. wvp is filled from the world_view_projection property.
const char* kVertexShader = R"(attribute vec3 position; attribute vec3 normal; attribute vec2 uv;
uniform vec4 wvp[4]; uniform vec4 world[4]; varying vec3 n; varying vec2 t;
void main() { n = (mat4(world[0], world[1], world[2], world[3]) * vec4(normal, 0.0)).xyz; t = uv;
  gl_Position = mat4(wvp[0], wvp[1], wvp[2], wvp[3]) * vec4(position, 1.0); })";
// Shading is an ambient 0.2 plus the clamped dot of the normal with light_direction, multiplied by
// the texture colour.
const char* kPixelShader = R"(uniform sampler2D diffuse; uniform vec3 light_direction; varying vec3 n; varying vec2 t;
void main() { gl_FragColor = texture2D(diffuse, t) * (0.2 + max(dot(normalize(n), light_direction), 0.0)); })";

}  // namespace

int main() {
    // The process works inside a fresh temporary directory so that the relative data/ paths
    // written below resolve there.
    char dir[] = "/tmp/qm-bench-models-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
    if (system("mkdir -p data") != 0) return 1;
    std::ofstream("data/grid.dae") << make_model();
    std::ofstream("data/lit.vs") << kVertexShader;
    std::ofstream("data/lit.ps") << kPixelShader;

    // The headless engine is started before the window exists; without a display create_window
    // fails, and the program exits with a hint.
    start_headless_engine();
    std::string error;
    WindowConfig config;
    config.title = "bench models";
    config.width = 640;
    config.height = 480;
    if (!create_window(config, error)) {
        std::fprintf(stderr, "bench_model_draw: no GL context (%s); run it under xvfb-run -a\n", error.c_str());
        return 1;
    }
    // The GL device replaces the engine's render device. Its screen size is set to match the 640 ×
    // 480 window.
    g_render = create_gl_render_device();
    if (!g_render->initialize()) return 1;
    g_render->screen_width = 640;
    g_render->screen_height = 480;
    // Two models share one mesh: fixed uses a material without a shader, and lit uses the GLSL
    // pair through the lit shader. The attribute names match kVertexShader.
    bench::run(R"(
        g_mesh_resource_defs.grid <- { file = "grid.dae" };
        g_material_defs.fixed <- { properties = { color = "_white_" } };
        g_shader_defs.lit <- {
            attributes = [ { name = "position", semantic = "position", type = "vector3" },
                           { name = "normal", semantic = "normal", type = "vector3" },
                           { name = "uv", semantic = "texcoord", type = "vector2" } ],
            uniforms = [ { name = "wvp", type = "vector4f[]", property_name = "world_view_projection", internal = true },
                         { name = "world", type = "vector4f[]", internal = true },
                         { name = "light_direction", type = "vector3f", internal = true },
                         { name = "diffuse", type = "texture" } ],
            vertex_shader = "lit.vs", pixel_shader = "lit.ps" };
        g_material_defs.lit <- { shader = "lit", properties = { diffuse = "_white_" } };
        g_model_defs.fixed <- { mesh = "grid", material = "fixed" };
        g_model_defs.lit <- { mesh = "grid", material = "lit" };
    )");
    // glGetString needs the current GL context, so this print comes only after the window and
    // device have been set up.
    std::printf("bench_model_draw: %d models of %d triangles, 640x480; %s\n", kModels, kGrid * kGrid * 2,
                reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    Camera camera;
    camera.set_viewport_size(640, 480);
    camera.set_fov_angles(0.2f, 0);
    camera.position = {0, -12, 0};
    RenderDevice* gl_device = g_render;
    // The null device is created here but is used only on the third pass.
    RenderDevice* null_device = create_null_render_device();
    // The order matters: fixed and lit run on the GL device, then cpu switches g_render to the
    // null device. The cpu pass defines a second mesh resource from the same file, plus model cpu
    // with the fixed material.
    for (const char* model : {"fixed", "lit", "cpu"}) {
        if (!std::strcmp(model, "cpu")) {
            g_render = null_device;
            if (!g_render->initialize()) return 1;
            g_render->screen_width = 640;
            g_render->screen_height = 480;
            bench::run(R"(
                g_mesh_resource_defs.grid_null <- { file = "grid.dae" };
                g_model_defs.cpu <- { mesh = "grid_null", material = "fixed" };)");
        }
        // A new world for each pass; objects keeps a Ref to each model for the whole pass.
        Ref<World3d> world(new World3d());
        std::vector<Ref<ModelObject>> objects;
        for (int i = 0; i < kModels; ++i) {
            Ref<ModelObject> o(new ModelObject());
            if (!o->set_model(model)) return 1;
            // 20 columns (x from −9.5 to 9.5), 10 rows 0.5 apart in y, and z cycling over seven
            // steps; i = 27 gives (−2.5, 0.5, 1.2).
            o->position = {float(i % 20) - 9.5f, float(i / 20) * 0.5f, float(i % 7) * 0.4f - 1.2f};
            o->orientation = quaternion_from_euler_angles(float(i) * 0.01f, 0, 0);
            world->add(o.get());
            objects.push_back(o);
        }
        std::vector<double> frames;
        for (int f = 0; f < kFrames; ++f) {
            // The frame time covers begin_frame, render and end_frame, plus glFinish on GL so that
            // queued GPU work is counted; the buffer swap happens after the time is taken.
            Clock::time_point start = Clock::now();
            g_render->begin_frame();
            world->render(camera);
            g_render->end_frame();
            if (g_render == gl_device) glFinish();
            frames.push_back(bench::microseconds_since(start));
            if (g_render == gl_device) swap_window_buffers();
        }
        // The device's triangle count from the last timed frame shows what each pass submitted.
        std::printf("  %-5s%s: %7.2f ms/frame (median of %d), %d triangles a frame\n", model,
                    g_render == gl_device ? " material" : " device  ", bench::median(frames) / 1000, kFrames,
                    g_render->triangles_last_frame());
    }
    return 0;
}
