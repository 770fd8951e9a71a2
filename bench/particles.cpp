// 20,000 live particles a frame (moved, aged, animated by every run: alpha, colour, scale,
// occlusion, spin) updated and drawn by a scene emitter, compared in the same run with its
// floor: 20,000 plain sprite quads of the same sprite through the same quad batch. Goal: at
// most 2 times the floor.
//
// Runs headless: the null render backend keeps the batch's vertices in client memory, so the
// figures are the CPU side of the frame (particle update, vertex writing, batch flushes).
#include <cstdio>
#include <vector>

#include "bench/support.h"
#include "app/engine.h"
#include "math/random.h"
#include "render/quad_batch.h"
#include "render/render_device.h"
#include "render/texture.h"
#include "scene2d/view2d.h"
#include "resources/resource_type.h"
#include "scene2d/emitter.h"

using namespace me;
using namespace bench;

namespace {

constexpr int kParticles = 20000, kFrames = 300;

}  // namespace

int main() {
    start_headless_engine();
    run("g_sprite_defs.dot <- { texture = \"_white_\", rect = [0, 0, 4, 4], pivot = \"center\" };"
        "g_emitter_defs.bench <- { pulse_count = 1, pulse_particle_count = 20000,"
        "  area = { type = \"box\", size = [400, 300] },"
        "  particle = { sprite = \"dot\", duration = 100000, direction = 0, spread = 360, speed = [5, 20],"
        "    gravity = 1, angle = [0, 360], rotation_speed = 45, alpha = [0.5, 1], alpha_run = [1, 0.5],"
        "    color_run = [255, [255, 128, 0]], scale_run = [1, 2], occlusion_run = [1, 0.5] } };"
        "return 0;");
    Ref<ResourceObject> r = get_resource(resource_types::emitter, "bench");
    SceneEmitterResource* resource = cast<SceneEmitterResource>(r.get());
    if (!resource) return 1;
    Ref<SceneEmitter> emitter(new SceneEmitter(Ref<SceneEmitterResource>(resource)));
    emitter->random.seed_from_word(1);
    emitter->start();
    emitter->update(0.001f, 200, 150);
    if (emitter->particle_count() != kParticles) return 1;

    const double particles_ms = ms_per_2d_frame(kFrames, [&](QuadBatch& batch) {
        emitter->update(1.0f / 60, 200, 150);
        emitter->draw(batch);
    });
    const double draw_only_ms = ms_per_2d_frame(kFrames, [&](QuadBatch& batch) { emitter->draw(batch); });

    // The floor: the same number of quads of the same sprite, each placed, through the same batch.
    const Sprite& s = *resource->sprites[0];
    const uint32_t color = pack_color(1, 1, 1, 1);
    const double quads_ms = ms_per_2d_frame(kFrames, [&](QuadBatch& batch) {
        Transform2d m;
        for (int i = 0; i < kParticles; ++i) {
            m.tx = float(i % 400), m.ty = float(i / 400);
            if (QuadVertex* v = batch.reserve(s.texture.get(), 1))
                QuadBatch::Writer(m).sprite(v, s.pivot[0], s.pivot[1], s.size[0], s.size[1], color, s.uv);
        }
    });
    std::printf("particles: %d live particles a frame (headless, null render backend)\n", emitter->particle_count());
    std::printf("  update + draw      %8.3f ms/frame\n", particles_ms);
    std::printf("  draw only          %8.3f ms/frame\n", draw_only_ms);
    std::printf("  plain sprite quads %8.3f ms/frame (same count, same sprite, same batch)\n", quads_ms);
    std::printf("  ratio              %8.2f x (goal <= 2)\n", particles_ms / quads_ms);
    return 0;
}
