// Fuzzes reading an emitter definition and running the emitter it describes. The input is the
// text of the definition table (see definition_text.h); the fixture defines a few sprites,
// static and animated, for it to name.
//
// Checks beyond "no crash, no leak, no hang": a loaded emitter's schedule and ranges are within
// what the reader promises (pulse delays of at least 1 ms, no negative initial delay, area size
// or particle duration width, at least one sprite), and running it for a while never keeps more
// particles than the cap or a particle past its life, and once finished it emits nothing more.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/engine.h"
#include "definition_text.h"
#include "math/random.h"
#include "render/quad_batch.h"
#include "render/render_device.h"
#include "render/texture.h"
#include "resources/resource_type.h"
#include "scene2d/emitter.h"
#include "script/script_host.h"

using namespace me;

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "emitter_definition: %s\n", what);
        std::abort();
    }
}

bool start() {
    start_headless_engine();
    const char* sprites =
        "g_sprite_defs.dot <- { texture = \"_white_\", rect = [0, 0, 4, 4] };"
        "g_sprite_defs.dot_c <- { texture = \"_white_\", rect = [0, 0, 4, 4], pivot = \"center\" };"
        "g_sprite_defs.blink <- { frames = [[\"dot\", 0.25], [\"dot_c\", 0.0]], loop = true };"
        "g_sprite_defs.gone <- { texture = \"_null_\" };"
        "return 0;";
    if (!run_script_source(sprites, "fuzz")) std::abort();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = start();
    (void)started;
    std::string literal;
    if (!fuzz::safe_table_literal(data, size, literal)) return 0;
    const std::string source = "g_emitter_defs.fuzzed <- " + literal + "\n; return 0;";
    if (!run_script_source(source.c_str(), "fuzz")) return 0;

    Ref<ResourceObject> r = get_resource(resource_types::emitter, "fuzzed");
    SceneEmitterResource* res = cast<SceneEmitterResource>(r.get());
    if (!res) return 0;
    require(res->pulse_delay.min >= 0.001f && res->pulse_delay.max >= res->pulse_delay.min, "pulse delay");
    require(res->initial_delay.min >= 0 && res->initial_delay.max >= res->initial_delay.min, "initial delay");
    require(res->pulse_count.max >= res->pulse_count.min, "pulse count interval");
    require(res->pulse_particle_count.max >= res->pulse_particle_count.min, "particle count interval");
    require(res->area_size[0] >= 0 && res->area_size[1] >= 0, "negative area");
    require(!(res->particle_duration.width < 0), "negative duration width");
    require(res->sprites.count() >= 1, "no sprite");

    global_random().seed_from_word(uint32_t(size));
    Ref<SceneEmitter> e(new SceneEmitter(Ref<SceneEmitterResource>(res)));
    e->random.seed_from_word(uint32_t(size) * 31u + 7u);
    e->start();
    const float steps[] = {0.0f, 0.016f, 0.1f, 0.5f, 2.0f, 0.016f, 30.0f, 0.016f};
    QuadBatch& batch = g_render->quad_batch();
    for (int round = 0; round < 3; ++round) {
        for (float dt : steps) {
            const bool was_finished = e->finished();
            e->update(dt, 10.0f, -20.0f);
            require(e->particle_count() <= SceneEmitter::kMaxParticles, "more particles than the cap");
            if (was_finished) require(e->finished(), "finished, then emitting again");
            for (int i = 0; i < e->particle_count(); ++i)
                require(e->particle(i).age < e->particle(i).life, "a particle past its life");
        }
        g_render->begin_frame();
        g_render->begin_pass();
        batch.begin();
        e->draw(batch);
        batch.end();
        g_render->end_frame();
        if (round == 1) e->stop();
    }
    require(e->finished(), "stopped but not finished");
    require(e->advance(1.0f) == 0, "stopped but emitting");
    return 0;
}
