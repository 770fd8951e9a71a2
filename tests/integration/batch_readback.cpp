// Draws through the quad batch on a real GL context (buffer objects, then client memory) and
// reads the pixels back: a 2 × 2 texture stretched over a square shows its four colours, a
// half-transparent tinted quad blends premultiplied over the clear colour, and the triangle
// count is right. Runs under a virtual display; exit code 0 when every check holds.
#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/window.h"
#include "render/quad_batch.h"
#include "render/render_device.h"
#include "render/texture.h"

using namespace me;

namespace {

int g_failures = 0;

void expect_pixel(int x, int y, int r, int g, int b, const char* what, bool client) {
    // Screen y grows downward; GL rows grow upward.
    unsigned char p[4] = {};
    glReadPixels(x, 128 - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    bool ok = std::abs(p[0] - r) <= 2 && std::abs(p[1] - g) <= 2 && std::abs(p[2] - b) <= 2;
    std::printf("%s %s (%s): pixel %d,%d = %d %d %d, expected %d %d %d\n", ok ? "ok" : "FAIL", what,
                client ? "client memory" : "buffer objects", x, y, p[0], p[1], p[2], r, g, b);
    if (!ok) ++g_failures;
}

}  // namespace

int main() {
    std::string error;
    WindowConfig config;
    config.title = "batch readback";
    config.width = config.height = 128;
    if (!create_window(config, error)) {
        std::fprintf(stderr, "no window: %s\n", error.c_str());
        return 1;
    }
    int w = 0, h = 0;
    window_client_size(w, h);
    for (bool client : {false, true}) {
        RenderDevice* device = create_gl_render_device();
        g_render = device;
        device->force_client_buffers = client;
        if (!device->initialize()) return 1;
        device->screen_width = w;
        device->screen_height = h;

        // Red, green / blue, white; nearest filtering so each quarter of the square is flat.
        const uint8_t pixels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
        Ref<Texture> texture(new Texture());
        texture->gl_name = device->gen_texture();
        texture->width = texture->height = texture->image_width = texture->image_height = 2;
        texture->texel_u = texture->texel_v = 0.5f;
        TextureParameters parameters;
        parameters.clamp = parameters.nearest = true;
        device->texture_begin(texture->gl_name, false);
        device->texture_parameters(parameters);
        device->texture_image(ImageFormat::rgba8, 2, 2, pixels);
        device->texture_end(false);

        // A 16-bit texture: one 565 texel of pure green.
        const uint16_t green565 = 0x07E0;
        Ref<Texture> sixteen(new Texture());
        sixteen->gl_name = device->gen_texture();
        sixteen->width = sixteen->height = sixteen->image_width = sixteen->image_height = 1;
        device->texture_begin(sixteen->gl_name, false);
        device->texture_parameters(parameters);
        device->texture_image(ImageFormat::rgb565, 1, 1, &green565);
        device->texture_end(false);

        device->clear_screen = true;
        device->clear_color[0] = 0, device->clear_color[1] = 0, device->clear_color[2] = 0.5f, device->clear_color[3] = 1;
        device->begin_frame();
        device->begin_pass();
        QuadBatch& batch = device->quad_batch();
        const Transform2d identity;
        QuadVertex* v = batch.reserve(texture.get(), 2);
        if (!v) return 1;
        QuadBatch::Writer(identity).rect(v, 16, 16, 80, 80, pack_color(1, 1, 1, 1), 0, 0, 1, 1);
        // Half-transparent grey over the white texel (premultiplied: colour already × alpha).
        QuadBatch::Writer(identity).rect(v + 4, 90, 10, 120, 40, pack_color(0.5f, 0.5f, 0.5f, 0.5f), 0.75f, 0.75f,
                                   0.75f, 0.75f);
        v = batch.reserve(sixteen.get(), 1);
        if (!v) return 1;
        QuadBatch::Writer(identity).rect(v, 90, 90, 120, 120, pack_color(1, 1, 1, 1), 0, 0, 1, 1);
        device->end_frame();
        glFinish();
        expect_pixel(30, 30, 255, 0, 0, "top-left texel", client);
        expect_pixel(66, 30, 0, 255, 0, "top-right texel", client);
        expect_pixel(30, 66, 0, 0, 255, "bottom-left texel", client);
        expect_pixel(66, 66, 255, 255, 255, "bottom-right texel", client);
        expect_pixel(105, 25, 128, 128, 191, "blended quad", client);
        expect_pixel(5, 100, 0, 0, 128, "clear colour", client);
        expect_pixel(105, 105, 0, 255, 0, "16-bit texture", client);
        device->begin_frame();
        if (device->triangles_last_frame() != 6) {
            std::printf("FAIL triangles: %d, expected 6\n", device->triangles_last_frame());
            ++g_failures;
        }
        swap_window_buffers();
        texture.reset();
        sixteen.reset();
        device->shutdown();
        delete device;
        g_render = nullptr;
    }
    destroy_window();
    return g_failures == 0 ? 0 : 1;
}
