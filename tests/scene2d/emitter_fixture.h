// The emitter tests' fixture: a VM with dot sprites, and emitter definitions loaded (their log
// kept) or started with seeded generators. One counter names the definitions of every test
// file, so no two share a name in the resource cache.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "math/random.h"
#include "resources/resource_type.h"
#include "scene2d/emitter.h"
#include "support/test_vm.h"

namespace me {

struct EmitterFixture : testing::Test {
    static void SetUpTestSuite() {
        ensure_test_vm();
        // 4 × 4 white dots, one pivoted at its centre; an animated sprite of two frames lasting
        // 0.25 s each (0.5 s in all).
        script("g_sprite_defs.dot <- { texture = \"_white_\", rect = [0, 0, 4, 4] };"
               "g_sprite_defs.dot_c <- { texture = \"_white_\", rect = [0, 0, 4, 4], pivot = \"center\" };"
               "g_sprite_defs.blink <- { frames = [[\"dot\", 0.25], [\"dot_c\", 0.25]] };");
    }
    static void script(const std::string& text) {
        bool ok = false;
        run_test_script((text + " return 0;").c_str(), &ok);
        ASSERT_TRUE(ok) << text;
    }
    // Defines emitter `name` from a table literal and asks the cache for it; the log is kept.
    Ref<SceneEmitterResource> load(const std::string& table) {
        name = "e" + std::to_string(counter++);
        script("g_emitter_defs[\"" + name + "\"] <- " + table + ";");
        testing::internal::CaptureStdout();
        Ref<ResourceObject> r = get_resource(resource_types::emitter, name.c_str());
        log = testing::internal::GetCapturedStdout();
        return Ref<SceneEmitterResource>(cast<SceneEmitterResource>(r.get()));
    }
    // A started emitter of the definition, its own and the global generator seeded.
    Ref<SceneEmitter> run(const std::string& table, uint32_t seed = 1) {
        Ref<SceneEmitterResource> r = load(table);
        EXPECT_TRUE(r) << table << "\n" << log;
        if (!r) return {};
        global_random().seed_from_word(seed * 7919u + 1);
        Ref<SceneEmitter> e(new SceneEmitter(r));
        e->random.seed_from_word(seed);
        e->start();
        return e;
    }
    static inline int counter = 0;
    std::string name, log;
};

}  // namespace me
