// Textures and the quad batch on a real GL context.
//
// 1. Decode + upload: a 2048 × 2048 RGBA PNG loaded as a texture through the resource cache
//    (read, decode with the texture's flags, upload, glFinish), against libpng's own decode of
//    the same file into a plain buffer. Goal: at most 1.3 times libpng.
// 2. Quad batch: 100,000 textured sprite quads reserved one by one and written into the batch
//    (flushed every 1024 quads: map, unmap, one draw), against a bare loop writing the same
//    vertices into plain memory without GL. Goal: at most 2 times the bare loop.
//
// Needs a display for its GL context: run it as `xvfb-run -a build/bench_texture` where there
// is none. Medians of interleaved runs.
#include <GL/glew.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/png_reference.h"
#include "bench/support.h"
#include "image/image.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "render/quad_batch.h"
#include "render/render_device.h"
#include "render/texture.h"
#include "resources/resource_type.h"

using namespace me;
using namespace bench;

namespace {

constexpr int kSide = 2048;
constexpr int kRuns = 11;
constexpr int kQuads = 100000;


// Loads a fresh texture from the definition and waits for the GL to finish the upload.
double load_texture_us(const char* definition, int serial) {
    std::string name = "bench" + std::to_string(serial);
    std::string source = "g_texture_defs[\"" + name + "\"] <- " + definition + ";";
    run(source.c_str());
    Clock::time_point start = Clock::now();
    Ref<ResourceObject> texture = get_resource(resource_types::texture, name.c_str());
    glFinish();
    double us = microseconds_since(start);
    if (!texture) std::exit(1);
    return us;
}

// The sprite quads of the benchmark: small, spread over the screen, each with its own matrix.
inline void quad_matrix(int i, Transform2d& m) {
    float s = 0.5f + float(i & 7) * 0.125f;
    m.a = s, m.b = 0, m.c = 0, m.d = s;
    m.tx = float((i * 37) % 600), m.ty = float((i * 91) % 440);
}

const float kUv[8] = {0, 0, 0.25f, 0, 0, 0.25f, 0.25f, 0.25f};

double batch_us(QuadBatch& batch, const Texture* texture, bool finish) {
    Clock::time_point start = Clock::now();
    Transform2d m;
    const uint32_t color = pack_color(1, 1, 1, 1);
    for (int i = 0; i < kQuads; ++i) {
        QuadVertex* v = batch.reserve(texture, 1);
        if (!v) std::exit(1);
        quad_matrix(i, m);
        QuadBatch::Writer(m).sprite(v, 4, 4, 8, 8, color, kUv);
    }
    batch.end();
    if (finish) glFinish();
    return microseconds_since(start);
}

// The same vertices into plain memory, 1024 quads at a time, without GL.
double bare_us(std::vector<QuadVertex>& memory) {
    Clock::time_point start = Clock::now();
    Transform2d m;
    const uint32_t color = pack_color(1, 1, 1, 1);
    int used = 0;
    for (int i = 0; i < kQuads; ++i) {
        if (used == QuadBatch::kMaxQuads) used = 0;
        quad_matrix(i, m);
        QuadBatch::Writer(m).sprite(&memory[size_t(used) * 4], 4, 4, 8, 8, color, kUv);
        ++used;
    }
    // Keep the compiler from dropping the work.
    volatile float sink = memory[7].x;
    (void)sink;
    return microseconds_since(start);
}

}  // namespace

int main() {
    keep_freed_heap_memory();  // as the engine does at start-up
    char dir[] = "/tmp/qm-bench-tex-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
    if (system("mkdir -p data") != 0) return 1;
    std::vector<uint8_t> file = make_png(kSide);
    if (FILE* f = std::fopen("data/big.png", "wb")) {
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }

    start_headless_engine();
    std::string error;
    WindowConfig config;
    config.title = "bench texture";
    config.width = 640;
    config.height = 480;
    if (!create_window(config, error)) {
        std::fprintf(stderr, "bench_texture: no GL context (%s); run it under xvfb-run -a\n", error.c_str());
        return 1;
    }
    // The headless engine's null device stays allocated; the GL device takes its place.
    g_render = create_gl_render_device();
    if (!g_render->initialize()) return 1;
    g_render->screen_width = 640;
    g_render->screen_height = 480;

    std::printf("bench_texture: %dx%d RGBA PNG (%zu bytes); %s\n", kSide, kSide, file.size(),
                reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    std::vector<double> reference, decode_only, plain, mipmapped;
    int serial = 0;
    for (int run_index = 0; run_index < kRuns; ++run_index) {
        std::vector<uint8_t> out;
        Clock::time_point start = Clock::now();
        libpng_decode(file, out);
        reference.push_back(microseconds_since(start));
        {
            Image image;
            start = Clock::now();
            if (!image.decode_png(file.data(), file.size(), DecodeFlags::extend_pow2 | DecodeFlags::premultiply)) return 1;
            decode_only.push_back(microseconds_since(start));
        }
        plain.push_back(load_texture_us("{ file = \"big.png\", mipmaps = false }", serial++));
        mipmapped.push_back(load_texture_us("{ file = \"big.png\" }", serial++));
    }
    double ref = median(reference);
    std::printf("  %-52s %9.2f ms\n", "libpng decode into a plain buffer", ref / 1000.0);
    std::printf("  %-52s %9.2f ms  ratio %.3f\n", "engine decode alone (the texture's flags)",
                median(decode_only) / 1000.0, median(decode_only) / ref);
    std::printf("  %-52s %9.2f ms  ratio %.3f (goal <= 1.3)\n", "texture: read + decode + upload (mipmaps false)",
                median(plain) / 1000.0, median(plain) / ref);
    std::printf("  %-52s %9.2f ms  ratio %.3f\n", "texture: the same with GL-generated mipmaps", median(mipmapped) / 1000.0,
                median(mipmapped) / ref);

    // A GL texture of this device for the quads (the built-in ones belong to the headless
    // engine's null device).
    run("g_texture_defs.quads <- { file = \"big.png\", mipmaps = false };");
    Ref<Texture> texture = get_texture("quads");
    std::vector<QuadVertex> memory(size_t(QuadBatch::kMaxQuads) * 4);
    RenderDevice* gl_device = g_render;
    RenderDevice* null_device = create_null_render_device();
    struct Round {
        const char* name;
        RenderDevice* device;
        bool client;
    } rounds[] = {
        {"the batch alone (null backend: no GL calls)", null_device, true},
        {"GL buffer objects", gl_device, false},
        {"GL with client-memory arrays", gl_device, true},
    };
    for (const Round& round : rounds) {
        g_render = round.device;
        g_render->shutdown();
        g_render->force_client_buffers = round.client;
        if (!g_render->initialize()) return 1;
        g_render->screen_width = 640;
        g_render->screen_height = 480;
        QuadBatch& b = g_render->quad_batch();
        std::vector<double> bare, submitted, finished;
        for (int run_index = 0; run_index < kRuns; ++run_index) {
            bare.push_back(bare_us(memory));
            g_render->begin_frame();
            g_render->begin_pass();
            submitted.push_back(batch_us(b, texture.get(), false));
            g_render->end_frame();
            if (round.device == gl_device) {
                g_render->begin_frame();
                g_render->begin_pass();
                finished.push_back(batch_us(b, texture.get(), true));
                g_render->end_frame();
                swap_window_buffers();
            }
        }
        double base = median(bare), sub = median(submitted);
        std::printf("  quad batch, %s; %d quads in batches of %d:\n", round.name, kQuads, QuadBatch::kMaxQuads);
        std::printf("    %-50s %9.1f quads/ms\n", "bare loop filling plain memory", kQuads / (base / 1000.0));
        std::printf("    %-50s %9.1f quads/ms  ratio %.3f (goal <= 2)\n", "batch: reserve + fill + flushes",
                    kQuads / (sub / 1000.0), sub / base);
        if (!finished.empty()) {
            double fin = median(finished);
            std::printf("    %-50s %9.1f quads/ms  ratio %.3f\n", "the same, waiting for the GL to draw (glFinish)",
                        kQuads / (fin / 1000.0), fin / base);
        }
        g_render->shutdown();
    }
    g_render = gl_device;
    g_render->initialize();
    texture.reset();
    g_render->shutdown();
    destroy_window();
    std::string cleanup = std::string("rm -rf ") + dir;
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
