// Sprite resources from their definitions (sizes, pivots, borders, flips, colours, frames,
// shapes and every failure message), the animation cursor and the shape point tests.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "image/test_pictures.h"
#include "render/texture.h"
#include "resources/resource_type.h"
#include "scene2d/sprite.h"
#include "support/test_vm.h"

namespace me {

namespace {

// Fixture for sprite loading. The suite setup works inside a fresh temporary directory that holds
// data/pic.png, and it registers four texture definitions in the script VM. Each load call defines
// a sprite under a new name from a script table, loads it through the resource system and keeps
// what it printed. Tests depend on the working directory staying there for the whole suite.
struct SpriteFixture : testing::Test {
    static void SetUpTestSuite() {
        ensure_test_vm();
        // mkdtemp replaces the trailing XXXXXX in place, so pattern holds the created path
        // afterwards; it must be a writable char array, not a string literal.
        char pattern[] = "/tmp/qm-sprite-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // From here on, every relative path resolves against the temporary directory, including
        // data/pic.png and the shell commands.
        ASSERT_EQ(chdir(dir.c_str()), 0);
        ASSERT_EQ(system("mkdir -p data"), 0);
        // 40 × 20 picture: frames of 10 × 10 (4 columns, 2 rows).
        test::PngPicture p;
        p.width = 40;
        p.height = 20;
        p.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
        // Each of the 800 pixels gets four samples, all 255, so the picture is opaque white.
        for (int i = 0; i < 40 * 20; ++i) p.samples.insert(p.samples.end(), {255, 255, 255, 255});
        test::Bytes bytes = test::write_png(p);
        // The temporary stream is flushed and closed at the end of this statement, before the
        // script below defines textures that name the file.
        std::ofstream("data/pic.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // framed cuts pic into 10 × 10 frames, and double yields sprites twice the picture's size
        // (80 × 40 in the tests). missing names a file that was never written, for the failure
        // cases.
        script("g_texture_defs.pic <- { file = \"pic.png\" };"
               "g_texture_defs.framed <- { file = \"pic.png\", frame_size = [10, 10] };"
               "g_texture_defs.double <- { file = \"pic.png\", scale2x = true };"
               "g_texture_defs.missing <- { file = \"nothing.png\" };");
    }
    // Leaves the directory before removing it, so the process is not left inside a deleted working
    // directory.
    static void TearDownTestSuite() {
        ASSERT_EQ(chdir("/"), 0);
        ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
    }
    // Appends a return so every snippet ends with a value. ASSERT_TRUE here only returns from
    // script itself, so the calling test carries on after a failure, with the snippet's text in
    // the message.
    static void script(const std::string& text) {
        bool ok = false;
        run_test_script((text + " return 0;").c_str(), &ok);
        ASSERT_TRUE(ok) << text;
    }
    // Defines sprite `name` and loads it; the log lines are captured.
    Ref<Sprite> load(const std::string& table) {
        // counter is static, so every definition in the suite gets a new name (s0, s1, …) and
        // never replaces a sprite an earlier case loaded.
        const std::string name = "s" + std::to_string(counter++);
        script("g_sprite_defs[\"" + name + "\"] <- " + table + ";");
        // Capture starts after the definition script, so log holds only what the lookup and
        // loading print.
        testing::internal::CaptureStdout();
        Ref<ResourceObject> r = get_resource(resource_types::sprite, name.c_str());
        Sprite* s = cast<Sprite>(r.get());
        // A resource that is not a Sprite, or that fails to load, yields an empty Ref. The failure
        // tests check for that and still read log.
        bool loaded = s && s->ensure_loaded();
        log = testing::internal::GetCapturedStdout();
        // Kept so tests can build expected messages that quote the generated sprite name.
        last_name = name;
        return loaded ? Ref<Sprite>(s) : Ref<Sprite>();
    }
    static std::string dir;
    static int counter;
    std::string log, last_name;
};
std::string SpriteFixture::dir;
int SpriteFixture::counter = 0;

// Static cases. On a 15 × 10 rect, "center" gives pivot (7, 5), so halves are truncated. Frame 5
// of the 4-column framed texture is column 1, row 1, giving rect (10, 10, 10, 10). Frame 8 lies
// past the eight frames and yields the whole picture.
TEST_F(SpriteFixture, StaticSpritesTakeRectPivotBorderAndColour) {
    struct Case {
        const char* def;
        float rect[4], pivot[2], size[2], border[4];
        bool has_border;
    } cases[] = {
        {"{ texture = \"pic\" }", {0, 0, 40, 20}, {0, 0}, {40, 20}, {0, 0, 0, 0}, false},
        {"{ texture = \"double\" }", {0, 0, 80, 40}, {0, 0}, {80, 40}, {0, 0, 0, 0}, false},
        {"{ texture = \"pic\", rect = [0, 0, 15, 10], pivot = \"center\" }", {0, 0, 15, 10}, {7, 5}, {15, 10},
         {0, 0, 0, 0}, false},
        {"{ texture = \"pic\", rect = [0, 0, 15, 10], pivot = \"bottom\" }", {0, 0, 15, 10}, {7, 10}, {15, 10},
         {0, 0, 0, 0}, false},
        {"{ texture = \"pic\", rect = [5, 6], pivot = [1, 2] }", {5, 6, 40, 20}, {1, 2}, {40, 20}, {0, 0, 0, 0},
         false},
        {"{ texture = \"framed\", frame = 5 }", {10, 10, 10, 10}, {0, 0}, {10, 10}, {0, 0, 0, 0}, false},
        {"{ texture = \"framed\", frame = 8 }", {0, 0, 40, 20}, {0, 0}, {40, 20}, {0, 0, 0, 0}, false},
        {"{ texture = \"pic\", rect = [0, 0, 40, 20], border = [30, 30, 0, 0] }", {0, 0, 40, 20}, {0, 0}, {40, 20},
         {20, 20, 0, 0}, true},
        {"{ texture = \"pic\", border = [-5, 0, 0, 0] }", {0, 0, 40, 20}, {0, 0}, {40, 20}, {0, 0, 0, 0}, false},
        {"{ texture = \"pic\", border = [1, 2, 15, 15] }", {0, 0, 40, 20}, {0, 0}, {40, 20}, {1, 2, 10, 10}, true},
    };
    // The borders come out bounded, as the expectations show: 30 becomes 20 and 15 becomes 10. A
    // negative border leaves has_border false and all four at zero.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.def);
        Ref<Sprite> s = load(c.def);
        ASSERT_TRUE(s) << log;
        EXPECT_EQ(log, "");
        EXPECT_EQ(s->kind, Sprite::kStatic);
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(s->rect[i], c.rect[i]) << i;
        for (int i = 0; i < 2; ++i) EXPECT_FLOAT_EQ(s->pivot[i], c.pivot[i]) << i;
        for (int i = 0; i < 2; ++i) EXPECT_FLOAT_EQ(s->size[i], c.size[i]) << i;
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(s->border[i], c.border[i]) << i;
        EXPECT_EQ(s->has_border, c.has_border);
        // With no colour given, every packed byte is 0xFF.
        EXPECT_EQ(s->packed_color, 0xFFFFFFFFu);
    }

    // Colour: r, g, b premultiplied by A, alpha multiplied by O; missing elements are 255.
    Ref<Sprite> s = load("{ texture = \"pic\", color = [255, 0, 102, 51, 128] }");
    ASSERT_TRUE(s);
    // Red is full, so only the premultiplier shows: 255/255 × 51/255 = 0.2. Blue is 102/255 = 0.4
    // times that.
    EXPECT_FLOAT_EQ(s->color[0], 0.2f);
    EXPECT_FLOAT_EQ(s->color[2], 0.4f * 0.2f);
    EXPECT_NEAR(s->color[3], 0.2f * 128.0f / 255.0f, 1e-6);
    EXPECT_EQ(s->packed_color, pack_color(s->color[0], s->color[1], s->color[2], s->color[3]));
    EXPECT_EQ(s->packed_color & 0xFF, 51u);  // 0.2 × 255 truncated
    s = load("{ texture = \"pic\", color = [0] }");
    ASSERT_TRUE(s);
    // A one-element list sets only red to 0; the rest default to 255. Red lands in the low byte of
    // the packed value.
    EXPECT_EQ(s->packed_color, 0xFFFFFF00u);

    // UVs in texture coordinates of the 64 × 32 power-of-two texture.
    s = load("{ texture = \"pic\", rect = [8, 4, 16, 8] }");
    ASSERT_TRUE(s);
    // The rect spans 8..24 by 4..12 on a 64 × 32 texture. That gives u = 8/64 = 0.125 to 24/64 =
    // 0.375 and v = 4/32 = 0.125 to 12/32 = 0.375. The corners are listed as (u, v) pairs: top row
    // first, left before right.
    const float uv[8] = {0.125f, 0.125f, 0.375f, 0.125f, 0.125f, 0.375f, 0.375f, 0.375f};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(s->uv[i], uv[i]) << i;
}

// In these cases, character 1 mirrors horizontally: x moves to the right edge (8 + 16 = 24), the
// width turns negative and u swaps within each row. Character 2 does the same vertically. With
// character 4 set, the pivot follows as well, 16 − 2 = 14. A six-character string warns, yet its
// first characters still apply.
TEST_F(SpriteFixture, FlipsMirrorAndTurn) {
    // rect [8, 4, 16, 8], pivot [2, 3]: u 0.125..0.375, v 0.125..0.375.
    struct Case {
        const char* flip;
        float rect[4], pivot[2], size[2], uv[8];
        const char* warning;
    } cases[] = {
        {"10", {24, 4, -16, 8}, {2, 3}, {16, 8}, {0.375f, 0.125f, 0.125f, 0.125f, 0.375f, 0.375f, 0.125f, 0.375f}, ""},
        {"1001", {24, 4, -16, 8}, {14, 3}, {16, 8}, {0.375f, 0.125f, 0.125f, 0.125f, 0.375f, 0.375f, 0.125f, 0.375f},
         ""},
        {"01", {8, 12, 16, -8}, {2, 3}, {16, 8}, {0.125f, 0.375f, 0.375f, 0.375f, 0.125f, 0.125f, 0.375f, 0.125f}, ""},
        // A quarter turn: sizes swap, corners rotate, the pivot turns with character 4.
        {"0011", {8, 4, 16, 8}, {5, 2}, {8, 16}, {0.125f, 0.375f, 0.125f, 0.125f, 0.375f, 0.375f, 0.375f, 0.125f}, ""},
        {"100100", {24, 4, -16, 8}, {14, 3}, {16, 8},
         {0.375f, 0.125f, 0.125f, 0.125f, 0.375f, 0.375f, 0.125f, 0.375f}, "warning: Invalid format of flip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flip);
        Ref<Sprite> s = load(std::string("{ texture = \"pic\", rect = [8, 4, 16, 8], pivot = [2, 3], flip = \"") +
                             c.flip + "\", border = [1, 2, 3, 4] }");
        ASSERT_TRUE(s) << log;
        // rfind at position 0 checks that log starts with the warning. An empty warning always
        // matches, so cases without one do not check that the log is empty.
        EXPECT_EQ(log.rfind(c.warning, 0), 0u) << log;
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(s->rect[i], c.rect[i]) << i;
        for (int i = 0; i < 2; ++i) EXPECT_FLOAT_EQ(s->pivot[i], c.pivot[i]) << i;
        for (int i = 0; i < 2; ++i) EXPECT_FLOAT_EQ(s->size[i], c.size[i]) << i;
        for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(s->uv[i], c.uv[i]) << i;
    }
    // With only the third character set, borders (1, 2, 3, 4) come out as (4, 3, 1, 2).
    Ref<Sprite> s = load("{ texture = \"pic\", rect = [0, 0, 16, 8], flip = \"0010\", border = [1, 2, 3, 4] }");
    ASSERT_TRUE(s);
    const float border[4] = {4, 3, 1, 2};
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(s->border[i], border[i]) << i;
}

// Frames named by sprite split the duration evenly: 1.0 over two frames gives 0.5 each. The
// animated pivot and size come from the union of the frames' boxes, each placed around its own
// pivot.
TEST_F(SpriteFixture, AnimatedSpritesBuildFramesTimesAndBounds) {
    script("g_sprite_defs.a <- { texture = \"pic\", rect = [0, 0, 10, 10], pivot = [5, 5] };"
           "g_sprite_defs.b <- { texture = \"pic\", rect = [0, 0, 20, 4], pivot = [0, 8] };");
    Ref<Sprite> s = load("{ frames = [\"a\", \"b\"], duration = 1.0 }");
    ASSERT_TRUE(s) << log;
    EXPECT_EQ(s->kind, Sprite::kAnimated);
    ASSERT_EQ(s->frame_count(), 2);
    EXPECT_FLOAT_EQ(s->frames[0].time, 0.5f);
    EXPECT_FLOAT_EQ(s->frames[1].time, 0.5f);
    // Box of a (−5..5, −5..5) and b (0..20, −8..−4): left −5, top −8, right 20, bottom 5.
    EXPECT_FLOAT_EQ(s->pivot[0], 5);
    EXPECT_FLOAT_EQ(s->pivot[1], 8);
    EXPECT_FLOAT_EQ(s->size[0], 25);
    EXPECT_FLOAT_EQ(s->size[1], 13);

    // Two numbers after a name give a span: b's 0.3 and 0.1 become time 0.1 and range 0.2. Totals
    // are sums over the frames: 0.2 + 0.1 = 0.3 and 0 + 0.2 = 0.2. The table's 5.0 is not used.
    s = load("{ frames = [[\"a\", 0.2], [\"b\", 0.3, 0.1]], duration = 5.0 }");
    ASSERT_TRUE(s) << log;
    EXPECT_FLOAT_EQ(s->duration, 0.3f);
    EXPECT_FLOAT_EQ(s->duration_range, 0.2f);
    EXPECT_FLOAT_EQ(s->frames[1].time, 0.1f);
    EXPECT_FLOAT_EQ(s->frames[1].range, 0.2f);
    // Sampled many times because a frame with a range may return a different time on each call.
    for (int i = 0; i < 50; ++i) {
        float t = s->frame_time(1);
        EXPECT_GE(t, 0.1f);
        EXPECT_LE(t, 0.3f + 1e-6f);
    }

    // Numeric frames index the framed texture, so frame 4 is column 0, row 1, at (0, 10). A
    // duration of 0.4 splits into 0.2 per frame. Flip and pivot are dropped, with one warning
    // each.
    s = load("{ texture = \"framed\", frames = [3, 4], duration = 0.4, flip = \"1\", pivot = [1, 1] }");
    ASSERT_TRUE(s) << log;
    EXPECT_NE(log.find("warning: The flip is ignored for animated sprite '" + last_name + "'."), std::string::npos);
    EXPECT_NE(log.find("warning: The pivot is ignored for animated sprite '" + last_name + "'."), std::string::npos);
    EXPECT_FLOAT_EQ(s->frames[1].sprite->rect[0], 0);
    EXPECT_FLOAT_EQ(s->frames[1].sprite->rect[1], 10);
    EXPECT_FLOAT_EQ(s->frames[0].time, 0.2f);

    // A single [index, time] frame sets the whole duration to its time.
    s = load("{ texture = \"framed\", frames = [[7, 0.5]] }");
    ASSERT_TRUE(s) << log;
    EXPECT_FLOAT_EQ(s->duration, 0.5f);
}

// Every bad definition must fail, printing its specific first message with the generated name in
// place of %s. After it, the log must hold a general "Unable to load" line.
TEST_F(SpriteFixture, BadDefinitionsFailWithTheirMessages) {
    struct Case {
        const char* def;
        const char* message;  // first line; %s is the sprite's name
    } cases[] = {
        {"{ texture = \"missing\" }", "error: Sprite texture 'missing' failed to load."},
        {"{ rect = [0, 0, 1, 1] }", "error: No texture specified for static sprite '%s'."},
        {"{ texture = \"pic\", frames = [] }", "error: Empty frames not supported for animated sprite '%s'."},
        {"{ frames = [\"nope\"] }", "error: Can't load subsprite 'nope' of animated sprite '%s'."},
        {"{ frames = [[\"a\", \"x\"]] }", "error: Invalid subsprite of animated sprite '%s'."},
        {"{ frames = [[\"a\", 1, 2, 3]] }", "error: Invalid subsprite of animated sprite '%s'."},
        {"{ texture = \"framed\", frames = [[\"a\", 1], [2, 1]] }", "error: Invalid subsprite of animated sprite '%s'."},
        {"{ texture = \"framed\", frames = [0, 8] }", "error: Invalid subsprite index 8 of animated sprite '%s'."},
        {"{ texture = \"framed\", frames = [[-1, 0.1]] }", "error: Invalid subsprite index of animated sprite '%s'."},
        {"{ frames = [0, 1] }", "error: Texture required for animated sprite '%s'."},
        {"{ texture = \"pic\", ccircle = [1, 2] }", "error: Specify x,y,radius for circle collision."},
        {"{ texture = \"pic\", ccircle = [1, 2, 0] }", "error: Zero or negative radius of collision circle!"},
        {"{ texture = \"pic\", crect = [1, 2, 3] }", "error: Specify x,y,width,height for rect collsion."},
        {"{ texture = \"pic\", crect = \"all\" }", "error: Specify x,y,width,height for rect collsion."},
    };
    // Gives the cases a valid subsprite named a, while "nope" stays undefined.
    script("g_sprite_defs.a <- { texture = \"pic\" };");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.def);
        Ref<Sprite> s = load(c.def);
        EXPECT_FALSE(s);
        std::string first = c.message;
        if (size_t at = first.find("%s"); at != std::string::npos) first.replace(at, 2, last_name);
        // The specific message, then the sprite's own failure line.
        const size_t at = log.find(first + "\n");
        EXPECT_NE(at, std::string::npos) << log;
        const size_t final_line = log.find("error: Unable to load sprite '" + last_name + "'.\n");
        EXPECT_NE(final_line, std::string::npos) << log;
        // The specific message must come before the general failure line.
        EXPECT_GT(final_line, at) << log;
    }
}

// The circle centre (5, 5) is taken relative to pivot (2, 1), giving (3, 4). crect = -1 covers the
// whole rect: the centre is top-left (−2, −1) plus half of 10 × 6, and ox, oy hold the negated
// half sizes.
TEST_F(SpriteFixture, CollisionShapesFromDefinitions) {
    Ref<Sprite> s = load("{ texture = \"pic\", rect = [0, 0, 10, 6], pivot = [2, 1], ccircle = [5, 5, 3], crect = -1 }");
    ASSERT_TRUE(s) << log;
    ASSERT_EQ(s->shapes.count(), 2);
    EXPECT_EQ(s->shapes[0].kind, CollisionShape::kCircle);
    EXPECT_FLOAT_EQ(s->shapes[0].cx, 3);
    EXPECT_FLOAT_EQ(s->shapes[0].cy, 4);
    EXPECT_EQ(s->shapes[1].kind, CollisionShape::kRect);
    EXPECT_FLOAT_EQ(s->shapes[1].cx, 3);  // top-left (−2, −1) + size / 2
    EXPECT_FLOAT_EQ(s->shapes[1].cy, 2);
    EXPECT_FLOAT_EQ(s->shapes[1].ox, -5);
    EXPECT_FLOAT_EQ(s->shapes[1].oy, -3);

    // A zero-sized rect gives no shape from crect = -1, and loading still succeeds.
    s = load("{ texture = \"pic\", rect = [0, 0, 0, 0], crect = -1 }");
    ASSERT_TRUE(s) << log;
    EXPECT_EQ(s->shapes.count(), 0);
    script("g_sprite_defs.a <- { texture = \"pic\" };");
    // On an animated sprite crect is dropped, and the whole log must equal that single warning
    // line.
    s = load("{ frames = [\"a\"], crect = -1 }");
    ASSERT_TRUE(s) << log;
    EXPECT_EQ(log, "warning: crect ignored for for animated sprite '" + last_name + "'!\n");
}

// --- Player: built by hand so each case names its frames. ---

Ref<Sprite> animated(std::initializer_list<float> times, bool loop) {
    // Frames are blank sprites carrying the given times and zero range, and their sum becomes the
    // duration, so player cases need no texture.
    Ref<Sprite> s(new Sprite());
    s->kind = Sprite::kAnimated;
    for (float t : times) {
        s->frames.append(SpriteFrame{Ref<Sprite>(new Sprite()), t, 0});
        s->duration += t;
    }
    s->loop = loop;
    return s;
}

// Each case starts at offset 0, feeds its steps, then checks frame, time left (only when not
// ended), the last advance's result and playing. Looping by 2.7 over a total of 1.0 leaves 0.7,
// which is 0.2 into frame 1 with 0.3 left. Backward by 0.3 from frame 1 (0.25 long) runs 0.05 into
// frame 0, leaving 0.45.
TEST(SpritePlayer, AdvancesThroughFramesAndReportsTheEnd) {
    struct Case {
        const char* what;
        std::initializer_list<float> times;
        bool loop, backward;
        std::initializer_list<float> steps;
        int frame;
        float left;
        bool ended, playing;
    } cases[] = {
        {"one step within the second frame", {0.5f, 0.5f}, false, false, {0.7f}, 1, 0.3f, false, true},
        {"past the end in one call", {0.5f, 0.5f}, false, false, {2.0f}, 1, 0, true, false},
        {"backward past the end", {0.5f, 0.5f}, false, true, {2.0f}, 0, 0, true, false},
        {"backward step", {0.5f, 0.25f}, false, true, {0.3f}, 0, 0.45f, false, true},
        {"ends exactly at the total", {0.5f, 0.5f}, false, false, {0.5f, 0.5f}, 1, 0, true, false},
        {"looping by the remainder only", {0.5f, 0.5f}, true, false, {2.7f}, 1, 0.3f, false, true},
        {"looping wraps to the first frame", {0.5f, 0.5f}, true, false, {0.6f, 0.6f}, 0, 0.3f, false, true},
        {"several frames in one step", {0.1f, 0.1f, 0.1f, 1.0f}, false, false, {0.35f}, 3, 0.95f, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<Sprite> s = animated(c.times, c.loop);
        SpritePlayer p;
        if (c.backward) p.flags |= SpritePlayer::kBackward;
        p.start(*s, 0);
        bool ended = false;
        // Only the last advance's result is kept.
        for (float dt : c.steps) ended = p.advance(*s, dt);
        EXPECT_EQ(p.frame, c.frame);
        if (!c.ended) {
            EXPECT_NEAR(p.time_left, c.left, 1e-5);
        }
        EXPECT_EQ(ended, c.ended);
        EXPECT_EQ(p.playing(), c.playing);
    }
}

// With every time zero, a looping player sets kSingleTimer, stays on frame 0 and returns false on
// each advance.
TEST(SpritePlayer, LoopingZeroDurationRunsOneTimerAndNeverEnds) {
    Ref<Sprite> s = animated({0, 0, 0}, true);
    SpritePlayer p;
    p.start(*s, 0);
    EXPECT_TRUE(p.flags & SpritePlayer::kSingleTimer);
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(p.advance(*s, 0.016f));
    EXPECT_EQ(p.frame, 0);
    EXPECT_TRUE(p.playing());
    // Not looping, zero-time frames: the player runs out at once instead of spinning.
    Ref<Sprite> once = animated({0, 0}, false);
    SpritePlayer q;
    q.start(*once, 0);
    EXPECT_TRUE(q.advance(*once, 0.016f));
    EXPECT_FALSE(q.playing());
}

// An offset equal to the total leaves the player playing; the end is reported by the next advance.
TEST(SpritePlayer, StartOffsetThatEndsStillReportsOnTheNextAdvance) {
    Ref<Sprite> s = animated({0.5f, 0.5f}, false);
    SpritePlayer p;
    p.start(*s, 1.0f);  // exactly the total: the start offset runs the animation out
    EXPECT_TRUE(p.playing());
    EXPECT_TRUE(p.advance(*s, 0.01f));
    // A static sprite with a duration plays once that long; looping restarts it.
    Ref<Sprite> still(new Sprite());
    still->duration = 1.0f;
    SpritePlayer q;
    q.start(*still, 0);
    EXPECT_FALSE(q.advance(*still, 0.6f));
    EXPECT_TRUE(q.advance(*still, 0.6f));
    q.flags |= SpritePlayer::kLooping | SpritePlayer::kLoopFixed;
    q.start(*still, 0);
    EXPECT_FALSE(q.advance(*still, 1.5f));
    EXPECT_FLOAT_EQ(q.time_left, 1.0f);
}

// Only the centre goes through t, as (−2y + 100, 2x + 100); the radius and half sizes are neither
// scaled nor turned. So the circle hits within 5 of (100, 120), and the rect hits for 96 ≤ x < 100
// and 103 ≤ y < 105, upper edges excluded.
TEST(CollisionShape, PointTestsTransformOnlyTheCentre) {
    Transform2d t;  // scale 2 and a quarter turn, then moved to (100, 100)
    t.a = 0, t.b = 2, t.c = -2, t.d = 0, t.tx = 100, t.ty = 100;
    const CollisionShape circle = CollisionShape::circle(10, 0, 5);  // centre → (100, 120)
    const CollisionShape rect = CollisionShape::rect(0, 0, 4, 2);    // centre (2, 1) → (98, 104)
    struct Case {
        const CollisionShape& shape;
        float x, y;
        bool hit;
    } cases[] = {
        {circle, 100, 120, true}, {circle, 100, 125, true},  {circle, 100, 125.1f, false},
        {circle, 106, 120, false}, {rect, 96, 103, true},    {rect, 99.9f, 104.9f, true},
        {rect, 100, 104, false},   {rect, 95.9f, 103, false}, {rect, 96, 105, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.shape.hit(t, c.x, c.y), c.hit) << c.x << "," << c.y;
}

}  // namespace

}  // namespace me
