// Emitter definitions: the messages of bad ones and what each key reads into.
#include <gtest/gtest.h>

#include <string>

#include "scene2d/emitter_fixture.h"

namespace me {

namespace {

// Angles are stored as fractions of a full turn, so degrees are multiplied by this: direction 90
// with spread 20 reads as base 80 × kDegree and width 20 × kDegree, and rotation_speed 180 as 0.5.
constexpr float kDegree = 1.0f / 360.0f;

TEST_F(EmitterFixture, BadDefinitionsFailOrAreCorrectedWithTheirMessages) {
    struct Case {
        const char* particle;  // the "particle" table, or a whole extra slot after a comma
        const char* message;   // %1 stands for the emitter's name
        // True for the definitions that log an error but are corrected and still load; false for
        // those rejected outright.
        bool loads;
    } cases[] = {
        {"", "Emitter %1: Invalid sprites.", false},
        {"particle = { sprite = 5 }", "Emitter %1: Invalid sprites.", false},
        {"particle = { sprite = [\"dot\", 3] }", "Emitter %1: Invalid sprites.", false},
        {"particle = { sprite = [] }", "Emitter %1: Invalid number of sprites.", false},
        {"particle = { sprite = \"nothing\" }", "Can't load sprite 'nothing', def not found.", false},
        {"area = { type = \"circle\" }, particle = { sprite = \"dot\" }", "Invalid 2D emitter area type 'circle'.", false},
        {"area = { center = [1, 2] }, particle = { sprite = \"dot\" }", "Invalid 2D emitter area type ''.", false},
        {"particle = { sprite = \"dot\", alpha_run = [1, 0.5, 0] }",
         "Emitter %1: Only alpha_run=[start,end] supported for now.", false},
        {"particle = { sprite = \"dot\", alpha_run = \"fade\" }",
         "Emitter %1: Only alpha_run=[start,end] supported for now.", false},
        {"particle = { sprite = \"dot\", color_run = [255] }",
         "Emitter %1: Only color_run=[start,end] supported for now.", false},
        {"particle = { sprite = \"dot\", color_run = [[255, 0], 0] }",
         "Emitter %1: Only color_run=[start,end] supported for now.", false},
        {"particle = { sprite = \"dot\", scale_run = 2 }",
         "Emitter %1: Only scale_run=[start,end] supported for now.", false},
        {"particle = { sprite = \"dot\", occlusion_run = [1] }",
         "Emitter %1: Only occlusion_run=[start,end] supported for now.", false},
        {"particle = { sprite = \"dot\", duration = [2, 1] }", "Emitter %1: Invalid particle duration range.", true},
        {"particle = { sprite = \"dot\", duration = 0 }",
         "Emitter %1: Negative particle duration requires all sprites to be animated.", true},
        {"particle = { sprite = [\"blink\", \"dot\"], duration = -1 }",
         "Emitter %1: Negative particle duration requires all sprites to be animated.", true},
    };
    for (const Case& c : cases) {
        // Each case is wrapped in braces, so the empty first case becomes an emitter with no
        // particle table at all, which reports invalid sprites.
        Ref<SceneEmitterResource> r = load(std::string("{ ") + c.particle + " }");
        std::string message = c.message;
        // load() just gave the definition a fresh name (such as "e7"), and that name is what the
        // message carries; each message has at most one %1.
        if (auto at = message.find("%1"); at != std::string::npos) message.replace(at, 2, name);
        // The message is searched for anywhere in the log, since other lines such as the sprite
        // loader's may be printed around it.
        EXPECT_NE(log.find("error: " + message), std::string::npos) << c.particle << "\n" << log;
        EXPECT_EQ(bool(r), c.loads) << c.particle;
        // The "Unable to load" line must appear exactly when the resource fails, so corrected
        // definitions may not print it.
        const bool failed_line = log.find("error: Unable to load emitter '" + name + "'.") != std::string::npos;
        EXPECT_EQ(failed_line, !c.loads) << c.particle << "\n" << log;
        if (!c.loads) {
            // A failed resource is not cached: the next request tries (and fails) again.
            testing::internal::CaptureStdout();
            // Called directly rather than through load(), so the same name is requested again and
            // its message must be printed a second time.
            EXPECT_FALSE(get_resource(resource_types::emitter, name.c_str()));
            EXPECT_NE(testing::internal::GetCapturedStdout().find(message), std::string::npos);
        }
    }
    // The corrected ones: a negative width becomes 0; a duration ≤ 0 without animated sprites 1.
    auto r = load("{ particle = { sprite = \"dot\", duration = [2, 1] } }");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->particle_duration.base, 2);
    EXPECT_EQ(r->particle_duration.width, 0);
    r = load("{ particle = { sprite = \"dot\", duration = [-1, 3] } }");
    ASSERT_TRUE(r);
    // Once a base of -1 is replaced by 1, the width is 0 as well, not the 4 that max − min would
    // give.
    EXPECT_EQ(r->particle_duration.base, 1);
    EXPECT_EQ(r->particle_duration.width, 0);
    r = load("{ particle = { sprite = \"blink\" } }");
    ASSERT_TRUE(r);
    EXPECT_EQ(log.find("error"), std::string::npos) << log;  // animated sprites may set the life
}

TEST_F(EmitterFixture, DefinitionKeysReadIntoSchedulesRangesAndRuns) {
    auto r = load("{ particle = { sprite = \"dot\" } }");
    ASSERT_TRUE(r);
    // Defaults: one particle a pulse, a pulse a second, forever; no alpha means alpha 0.
    EXPECT_EQ(r->pulse_particle_count.min, 1);
    EXPECT_EQ(r->pulse_particle_count.max, 1);
    EXPECT_FLOAT_EQ(r->pulse_delay.min, 1);
    EXPECT_FLOAT_EQ(r->pulse_delay.max, 1);
    // A negative pulse_count.max stands for no pulse limit and a duration.max of 0 or less for no
    // end in time: the "forever" of the defaults.
    EXPECT_LT(r->pulse_count.max, 0);
    EXPECT_LE(r->duration.max, 0);
    EXPECT_EQ(r->alpha.base, 0);
    EXPECT_EQ(r->alpha.width, 0);
    EXPECT_EQ(r->run_flags, 0);

    struct Case {
        const char* keys;
        // The expected pulse_delay and initial_delay ranges after the keys are read.
        float delay_min, delay_max, initial_min, initial_max;
    } schedules[] = {
        {"pulse_rate = 10", 0.1f, 0.1f, 0, 0},
        {"pulse_rate = [4, 10]", 0.1f, 0.25f, 0, 0},
        {"pulse_rate = 0", 1, 1, 0, 0},  // a rate too small to use keeps the delay
        {"pulse_rate = 10, pulse_delay = 2", 2, 2, 0, 0},
        {"pulse_delay = 0", 0.001f, 0.001f, 0, 0},
        {"pulse_delay = [3, 1]", 3, 3, 0, 0},
        {"pulse_delay = [-5, 0]", 0.001f, 0.001f, 0, 0},
        {"initial_delay = -3", 1, 1, 0, 0},
        {"initial_delay = [-2, 4]", 1, 1, 0, 4},
        {"initial_delay = \"soon\"", 1, 1, 0, 0},
    };
    // A pulse_rate R reads as a delay of 1/R, so [4, 10] gives [0.1, 0.25] with the ends swapped;
    // an explicit pulse_delay wins over the rate; delays are raised to at least 0.001; a max below
    // the min is raised to it; a negative initial delay becomes 0, and a string is ignored.
    for (const Case& c : schedules) {
        r = load(std::string("{ ") + c.keys + ", particle = { sprite = \"dot\" } }");
        ASSERT_TRUE(r) << c.keys;
        EXPECT_FLOAT_EQ(r->pulse_delay.min, c.delay_min) << c.keys;
        EXPECT_FLOAT_EQ(r->pulse_delay.max, c.delay_max) << c.keys;
        EXPECT_FLOAT_EQ(r->initial_delay.min, c.initial_min) << c.keys;
        EXPECT_FLOAT_EQ(r->initial_delay.max, c.initial_max) << c.keys;
    }

    r = load("{ pulse_count = [3, 1], pulse_particle_count = [5, 10], area = { type = \"box\", center = [1, 2], "
             "size = [10, -4] }, particle = { sprite = \"dot\", direction = 90, spread = 20, speed = [10, 30], "
             "angle = [0, 90], rotation_speed = 180, alpha = [0.5, 1], alpha_run = 0.5, "
             "color_run = [255, [0, 51, 255]], scale_run = [1, [2, 3]], occlusion_run = 0.25 } }");
    ASSERT_TRUE(r) << log;
    EXPECT_EQ(r->pulse_count.min, 3);
    // [3, 1]: the max is raised to the min, as with the delays.
    EXPECT_EQ(r->pulse_count.max, 3);
    EXPECT_EQ(r->pulse_particle_count.min, 5);
    EXPECT_EQ(r->pulse_particle_count.max, 10);
    EXPECT_FLOAT_EQ(r->area_center[0], 1);
    EXPECT_FLOAT_EQ(r->area_center[1], 2);
    EXPECT_FLOAT_EQ(r->area_size[0], 10);
    // A negative size on an axis becomes 0.
    EXPECT_FLOAT_EQ(r->area_size[1], 0);
    // Spread is split around the direction: 90 − 20 / 2 = 80 degrees, with the full 20 as the
    // width.
    EXPECT_FLOAT_EQ(r->direction.base, 80 * kDegree);
    EXPECT_FLOAT_EQ(r->direction.width, 20 * kDegree);
    EXPECT_FLOAT_EQ(r->speed.base, 10);
    EXPECT_FLOAT_EQ(r->speed.width, 20);
    // Ranges are base plus width: speed [10, 30] is 10 + 20, angle [0, 90] a width of 90 / 360.
    EXPECT_FLOAT_EQ(r->angle.width, 0.25f);
    EXPECT_FLOAT_EQ(r->rotation_speed, 0.5f);
    EXPECT_FLOAT_EQ(r->alpha.base, 0.25f);  // scaled by the single alpha_run number
    EXPECT_FLOAT_EQ(r->alpha.width, 0.25f);
    // The single alpha_run number is folded into alpha and sets no flag, while the single
    // occlusion_run number still sets its flag, with both ends equal.
    EXPECT_EQ(r->run_flags, SceneEmitterResource::kColorRun | SceneEmitterResource::kScaleRun |
                                SceneEmitterResource::kOcclusionRun);
    // A lone number is a grey level and channels are divided by 255: 255 gives 1 and 51 gives 0.2;
    // a lone scale number is used for both axes.
    EXPECT_FLOAT_EQ(r->color_run[0][1], 1);
    EXPECT_FLOAT_EQ(r->color_run[1][1], 0.2f);
    EXPECT_FLOAT_EQ(r->scale_run[0][1], 1);
    EXPECT_FLOAT_EQ(r->scale_run[1][0], 2);
    EXPECT_FLOAT_EQ(r->scale_run[1][1], 3);
    EXPECT_FLOAT_EQ(r->occlusion_run[0], 0.25f);
    EXPECT_FLOAT_EQ(r->occlusion_run[1], 0.25f);

    r = load("{ particle = { sprite = \"dot\", alpha_run = [1, 0] } }");
    ASSERT_TRUE(r);
    // Only a two-number alpha_run is kept as a run.
    EXPECT_EQ(r->run_flags, SceneEmitterResource::kAlphaRun);
}

}  // namespace

}  // namespace me
