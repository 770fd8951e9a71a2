// Clip resources (sampling, validation, definitions) and clip playback (steps, loops, jumps,
// commands, controllers, drawing order and colours, scene objects playing clips), driven from
// C++ with the command calls recorded by a hook; definitions and script misuse through the VM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "clip/clip.h"
#include "clip/clip_bindings.h"
#include "clip/clip_resource.h"
#include "render/quad_batch.h"
#include "render/render_device.h"
#include "render/texture.h"
#include "resources/resource_type.h"
#include "scene2d/scene.h"
#include "support/test_vm.h"

namespace me::clip {

namespace {

// Game objects live inside script instances; built natively they need storage that outlives
// their destruction (the last release only runs the destructor). The arena frees it at exit.
std::vector<std::unique_ptr<std::byte[]>>& arena() {
    static std::vector<std::unique_ptr<std::byte[]>> blocks;
    return blocks;
}
template <typename T>
Ref<T> make() {
    arena().emplace_back(new std::byte[sizeof(T)]);
    return Ref<T>(new (arena().back().get()) T());
}

ChannelValue f(float x) { return ChannelValue{.f = x}; }
ChannelValue i(int32_t x) { return ChannelValue{.i = x}; }

// Duration 1000 ticks, 11 keys, channels: 0 float (k × 10), 1 integer (k), 2 fixed (k × 1.0),
// 3 constant float 7.5, 4..6 a float position pair and a fixed one (for controllers).
Ref<ClipResource> eleven_keys() {
    Ref<ClipResource> r(new ClipResource());
    r->duration = 1000;
    EXPECT_TRUE(r->init_channels(7, 11, 3));
    std::vector<ChannelValue> fl, in, fx;
    for (int k = 0; k < 11; ++k) fl.push_back(f(k * 10.0f)), in.push_back(i(k)), fx.push_back(i(k * 65536));
    r->set_channel_data(0, kFloatChannel, 0, fl.data(), 11);
    r->set_channel_data(1, kIntChannel, 1, in.data(), 11);
    r->set_channel_data(2, kFixedChannel, 2, fx.data(), 11);
    const ChannelValue c = f(7.5f);
    r->set_channel_data(3, kFloatChannel, -1, &c, 1);
    return r;
}

float sampled(const ClipResource& r, uint32_t t, int32_t channel) {
    std::vector<ChannelValue> out(r.channels.size());
    r.apply(r.sample(t), out.data());
    return value_as_float(r.channels[size_t(channel)].type, out[size_t(channel)]);
}

// Records the command indices the clips fire.
struct CommandRecorder {
    CommandRecorder() {
        saved = g_clip_hooks.command;
        fired().clear();
        g_clip_hooks.command = [](Clip&, int32_t index) { fired().push_back(index); };
    }
    ~CommandRecorder() { g_clip_hooks.command = saved; }
    static std::vector<int32_t>& fired() {
        static std::vector<int32_t> list;
        return list;
    }
    void (*saved)(Clip&, int32_t);
};

// A clip of duration D with K keys whose command channel fires command k at key k, played by a
// commands controller on the clip itself.
Ref<Clip> command_clip(uint32_t D, int32_t K, Ref<ClipResource>* out_resource = nullptr) {
    Ref<ClipResource> r(new ClipResource());
    r->duration = D;
    r->init_channels(1, K, 1);
    std::vector<ChannelValue> keys;
    for (int k = 0; k < K; ++k) keys.push_back(i(k));
    r->set_channel_data(0, kIntChannel, 0, keys.data(), K);
    Ref<Clip> c = make<Clip>();
    c->init(r.get());
    auto controller = make<ClipCommandsChannelController>();
    controller->target.set(c.get());
    controller->channel = 0;
    EXPECT_TRUE(c->add_controller(controller.get()));
    if (out_resource) *out_resource = r;
    return c;
}

}  // namespace

TEST(ClipResource, SamplesChannelsOfEveryTypeAtGivenTimes) {
    Ref<ClipResource> r = eleven_keys();
    struct Case {
        uint32_t t;
        int32_t channel;
        float expected;
    };
    const Case cases[] = {
        {0, 0, 0},       {150, 0, 15},     {1000, 0, 100},  {999, 0, 99.9f}, {50, 0, 5},
        {0, 1, 0},       {99, 1, 0},       {100, 1, 1},     {150, 1, 1},     {999, 1, 9},  {1000, 1, 10},
        {150, 2, 1.5f},  {125, 2, 1.25f},  {1000, 2, 10},   {0, 2, 0},
        {0, 3, 7.5f},    {555, 3, 7.5f},   {1000, 3, 7.5f},
        {5000, 0, 100},  // beyond the duration: the last key
    };
    for (const Case& c : cases)
        EXPECT_NEAR(sampled(*r, c.t, c.channel), c.expected, 1e-4) << "t=" << c.t << " channel " << c.channel;

    const ClipSample s = r->sample(150);
    EXPECT_EQ(s.k0, 1);
    EXPECT_EQ(s.k1, 2);
    EXPECT_FLOAT_EQ(s.fraction, 0.5f);
    EXPECT_EQ(s.fixed_fraction, 32768);
    const ClipSample end = r->sample(1000);
    EXPECT_EQ(end.k0, 10);
    EXPECT_EQ(end.k1, 10);
    EXPECT_EQ(end.fraction, 0);
}

TEST(ClipResource, ConstantsAndDegenerateTimeBases) {
    // Without keys, or with a zero duration, every channel gives its constant or key 0.
    Ref<ClipResource> none(new ClipResource());
    none->duration = 500;
    ASSERT_TRUE(none->init_channels(2, 0, 0));
    const ChannelValue c = i(42);
    none->set_channel_data(0, kIntChannel, -1, &c, 1);
    EXPECT_EQ(sampled(*none, 0, 0), 42);
    EXPECT_EQ(sampled(*none, 250, 0), 42);
    EXPECT_EQ(sampled(*none, 250, 1), 0);

    // Keys closer than a tick (duration 3, 5 keys) share times: no division by zero, and
    // every sample stays between two keys' values.
    Ref<ClipResource> dense(new ClipResource());
    dense->duration = 3;
    ASSERT_TRUE(dense->init_channels(1, 5, 1));
    const ChannelValue v[5] = {f(0), f(1), f(2), f(3), f(4)};
    dense->set_channel_data(0, kFloatChannel, 0, v, 5);
    for (uint32_t t = 0; t <= 3; ++t) {
        const float x = sampled(*dense, t, 0);
        EXPECT_TRUE(std::isfinite(x));
        EXPECT_GE(x, 0);
        EXPECT_LE(x, 4);
    }
    EXPECT_EQ(sampled(*dense, 3, 0), 4);
}

TEST(ClipResource, SamplingInvariantsOverGeneratedTimeBases) {
    std::mt19937 rng(1234);
    for (int n = 0; n < 3000; ++n) {
        Ref<ClipResource> r(new ClipResource());
        const uint32_t D = n % 7 == 0 ? uint32_t(rng()) : 1 + rng() % 5000;
        const int32_t K = 2 + int32_t(rng() % 200);
        r->duration = D;
        ASSERT_TRUE(r->init_channels(2, K, 2));
        std::vector<ChannelValue> fl, fx;
        for (int k = 0; k < K; ++k)
            fl.push_back(f(float(int(rng() % 2001) - 1000))), fx.push_back(i(int32_t(rng() % 0x7FFFFFFF) - 0x3FFFFFFF));
        r->set_channel_data(0, kFloatChannel, 0, fl.data(), K);
        r->set_channel_data(1, kFixedChannel, 1, fx.data(), K);
        const uint32_t t = n % 5 == 0 ? D : n % 5 == 1 ? r->key_time(int32_t(rng() % uint32_t(K))) : uint32_t(uint64_t(rng()) % (uint64_t(D) + 1));
        const ClipSample s = r->sample(t);
        ASSERT_GE(s.k0, 0);
        ASSERT_LT(s.k0, K);
        ASSERT_TRUE(s.k1 == s.k0 + 1 || (s.k1 == s.k0 && s.k0 == K - 1));
        // Key times are rounded down, so t may already be the next key's time (fraction 1).
        ASSERT_LE(r->key_time(s.k0), t);
        if (s.k0 + 1 < K) {
            ASSERT_LE(t, r->key_time(s.k0 + 1)) << "D=" << D << " K=" << K << " t=" << t;
        }
        ASSERT_GE(s.fraction, 0.0f);
        ASSERT_LE(s.fraction, 1.0f);
        ASSERT_GE(s.fixed_fraction, 0);
        ASSERT_LE(s.fixed_fraction, 65536);
        std::vector<ChannelValue> out(2);
        r->apply(s, out.data());
        const float a = fl[size_t(s.k0)].f, b = fl[size_t(s.k1)].f;
        ASSERT_GE(out[0].f, std::min(a, b) - 1e-3f);
        ASSERT_LE(out[0].f, std::max(a, b) + 1e-3f);
        const int32_t fa = fx[size_t(s.k0)].i, fb = fx[size_t(s.k1)].i;
        ASSERT_GE(out[1].i, std::min(fa, fb));
        ASSERT_LE(out[1].i, std::max(fa, fb));
        // On a key's own time the value is that key's exactly.
        if (t == r->key_time(s.k0)) {
            ASSERT_EQ(out[0].f, a);
            ASSERT_EQ(out[1].i, fa);
        }
    }
}

TEST(ClipResource, SettersRefuseOutOfRangeIndicesAndSizes) {
    ensure_test_vm();
    struct Case {
        int32_t channels, keys, columns;
        const char* message;
    };
    const Case init_cases[] = {
        {-1, 2, 2, "error: Clip resource counts must not be negative (channels -1, keys 2, columns 2).\n"},
        {2, -5, 2, "error: Clip resource counts must not be negative (channels 2, keys -5, columns 2).\n"},
        {70000, 2, 2, "error: Clip resource is too large (channels 70000, keys 2, columns 2).\n"},
        {2, 2000000, 1, "error: Clip resource is too large (channels 2, keys 2000000, columns 1).\n"},
        {2, 100000, 1000, "error: Clip resource is too large (channels 2, keys 100000, columns 1000).\n"},
    };
    for (const Case& c : init_cases) {
        Ref<ClipResource> r = eleven_keys();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(r->init_channels(c.channels, c.keys, c.columns));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(r->channel_count(), 7);  // unchanged
        EXPECT_EQ(r->key_data.size(), 33u);
    }
    struct DataCase {
        int32_t channel, column;
        const char* message;
    };
    const DataCase data_cases[] = {
        {7, 0, "error: Clip channel 7 is out of range (7 channels).\n"},
        {-1, 0, "error: Clip channel -1 is out of range (7 channels).\n"},
        {0, 3, "error: Clip column 3 is out of range (3 columns).\n"},
    };
    for (const DataCase& c : data_cases) {
        Ref<ClipResource> r = eleven_keys();
        const ChannelValue v[2] = {f(1), f(2)};
        testing::internal::CaptureStdout();
        EXPECT_FALSE(r->set_channel_data(c.channel, kFloatChannel, c.column, v, 2));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_NEAR(sampled(*r, 150, 0), 15, 1e-4);
    }
    // Fewer values than keys: the missing keys are 0.
    Ref<ClipResource> r = eleven_keys();
    const ChannelValue two[2] = {f(4), f(6)};
    ASSERT_TRUE(r->set_channel_data(0, kFloatChannel, 0, two, 2));
    EXPECT_NEAR(sampled(*r, 50, 0), 5, 1e-4);
    EXPECT_NEAR(sampled(*r, 250, 0), 0, 1e-4);
}


TEST(ClipResource, DefinitionsHandOutTheirCurrentResource) {
    bool ok = false;
    run_test_script(R"(
        function make_clip_resource(ms) {
            local r = ::ClipResource();
            r.set_duration_in_milliseconds(ms);
            r.set_instantiator(function(res) { local c = ::Clip(); c.init(res); return c; });
            r.finish();
            return r;
        }
        ::first_clip_resource <- make_clip_resource(10);
        g_clip_resource_defs.swapped <- { _clip_resource = ::first_clip_resource };
    )", &ok);
    ASSERT_TRUE(ok);
    Ref<Clip> first = instantiate_clip("swapped");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->duration(), 1000u);
    // Replaced while the first one lives on (held by a script and by the clip).
    run_test_script("g_clip_resource_defs.swapped <- { _clip_resource = make_clip_resource(20) };", &ok);
    ASSERT_TRUE(ok);
    Ref<Clip> second = instantiate_clip("swapped");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->duration(), 2000u);
    Ref<ResourceObject> r = get_resource(resource_types::clip, "swapped");
    EXPECT_EQ(r.get(), second->resource.get());
    first.reset();
    run_test_script("::first_clip_resource = null;", &ok);
    EXPECT_EQ(get_resource(resource_types::clip, "swapped").get(), second->resource.get());
    second.reset();
    r.reset();
    run_test_script("delete g_clip_resource_defs.swapped; delete ::first_clip_resource;", &ok);
}

TEST(ClipPlayback, EndsLoopsAndJumpsAtTheEdges) {
    CommandRecorder rec;
    Ref<Clip> c = command_clip(1000, 11);
    // Non-looping: more than D + 1 ticks leave the clip one past the end.
    c->advance(5000);
    EXPECT_EQ(c->time, 1001u);
    EXPECT_TRUE(c->is_at_end());
    c->advance(10);
    EXPECT_EQ(c->time, 1001u);

    // Looping: 2 × (D + 1) ticks wrap twice and end at 0.
    Ref<Clip> l = command_clip(1000, 11);
    l->looping = true;
    l->advance(2 * 1001);
    EXPECT_EQ(l->time, 0u);
    EXPECT_FALSE(l->is_at_end());
    l->advance(1500);
    EXPECT_EQ(l->time, 499u);

    // Jumps clamp to one past the end and fire nothing.
    CommandRecorder::fired().clear();
    Ref<Clip> j = command_clip(1000, 11);
    j->jump(350);
    EXPECT_EQ(j->time, 350u);
    EXPECT_EQ(j->key_cursor, 4);
    j->jump(300);
    EXPECT_EQ(j->key_cursor, 3);  // the key at 300 is not passed yet
    j->jump(4000000000u);
    EXPECT_EQ(j->time, 1001u);
    EXPECT_TRUE(j->is_at_end());
    EXPECT_TRUE(CommandRecorder::fired().empty());
    // After a jump the next step fires only the keys it passes.
    j->jump(300);
    j->advance(1);
    EXPECT_EQ(CommandRecorder::fired(), std::vector<int32_t>({3}));
}

TEST(ClipPlayback, CommandsFireOncePerPassWhateverTheSteps) {
    CommandRecorder rec;
    std::mt19937 rng(99);
    for (int n = 0; n < 400; ++n) {
        const uint32_t D = 1 + rng() % 3000;
        const int32_t K = 1 + int32_t(rng() % 40);
        const bool looping = n % 2 == 1;
        Ref<Clip> c = command_clip(D, K);
        c->looping = looping;
        CommandRecorder::fired().clear();
        uint64_t total = 0;
        const uint64_t goal = looping ? uint64_t(D + 1) * (1 + rng() % 4) + rng() % (D + 1) : D + 1 + rng() % 50;
        while (total < goal) {
            // Small steps, steps of nothing special and steps longer than the whole clip.
            uint32_t step = rng() % 4 == 0 ? 1 + rng() % (3 * (D + 1)) : 1 + rng() % 97;
            if (total + step > goal) step = uint32_t(goal - total);
            c->advance(step);
            total += step;
        }
        // Expected: every key whose time the playhead passed, in order, pass after pass.
        std::vector<int32_t> expected;
        const uint64_t period = uint64_t(D) + 1;
        const uint64_t passes = looping ? total / period : 1;
        const uint64_t rest = looping ? total % period : 0;
        for (uint64_t p = 0; p < passes; ++p)
            for (int32_t k = 0; k < K; ++k) expected.push_back(k);
        for (int32_t k = 0; k < K && rest > 0; ++k)
            if (c->resource->key_time(k) < rest) expected.push_back(k);
        ASSERT_EQ(CommandRecorder::fired(), expected) << "D=" << D << " K=" << K << " looping=" << looping;
        if (looping) {
            ASSERT_EQ(c->time, rest);
        } else {
            ASSERT_TRUE(c->is_at_end());
        }
    }
}

TEST(ClipPlayback, LoopWrapFiresKeyZeroOnTheNextStepAndHugeAdvancesStayBounded) {
    CommandRecorder rec;
    Ref<Clip> c = command_clip(100, 3);  // keys at 0, 50, 100
    c->looping = true;
    c->advance(101);
    EXPECT_EQ(CommandRecorder::fired(), std::vector<int32_t>({0, 1, 2}));
    EXPECT_EQ(c->time, 0u);
    CommandRecorder::fired().clear();
    c->advance(1);
    EXPECT_EQ(CommandRecorder::fired(), std::vector<int32_t>({0}));

    // A huge advance of a short looping clip ends where the full advance would, quickly.
    Ref<Clip> s = command_clip(1, 2);
    s->looping = true;
    CommandRecorder::fired().clear();
    s->advance(4000000001u);
    EXPECT_EQ(s->time, 4000000001u % 2);
    EXPECT_LE(CommandRecorder::fired().size(), 2u * 1001);
}

TEST(ClipPlayback, ControllersDriveTheirTargetsAndDropDeadOnes) {
    Ref<ClipResource> r(new ClipResource());
    r->duration = 1000;
    ASSERT_TRUE(r->init_channels(9, 2, 9));
    const ChannelValue px[2] = {i(10 * 65536), i(30 * 65536)}, py[2] = {i(-65536), i(-3 * 65536 / 2)};
    r->set_channel_data(0, kFixedChannel, 0, px, 2);
    r->set_channel_data(1, kFixedChannel, 1, py, 2);
    const ChannelValue rot[2] = {f(0), f(0.5f)}, sx[2] = {f(1), f(3)}, z[2] = {i(5), i(-2)}, sprite[2] = {i(-1), i(0)};
    r->set_channel_data(2, kFloatChannel, 2, rot, 2);
    r->set_channel_data(3, kFloatChannel, 3, sx, 2);
    r->set_channel_data(4, kFloatChannel, 4, sx, 2);
    r->set_channel_data(5, kIntChannel, 5, z, 2);
    r->set_channel_data(6, kIntChannel, 6, sprite, 2);
    const ChannelValue red[2] = {f(0.25f), f(0.75f)};
    r->set_channel_data(7, kFloatChannel, 7, red, 2);
    r->set_channel_data(8, kFloatChannel, 8, red, 2);
    Ref<Sprite> s0(new Sprite());
    r->sprites.push_back(s0);

    Ref<Clip> c = make<Clip>();
    c->init(r.get());
    Ref<ClipObject> o = make<ClipObject>();
    c->add_child(o.get());
    auto t = make<ClipTransformChannelController>();
    t->init(*c, o.get(), 0, 2, 3);
    EXPECT_TRUE(t->position_is_fixed);
    auto zc = make<ClipZOrderChannelController>();
    zc->target.set(o.get()), zc->channel = 5;
    auto sc = make<ClipSpriteChannelController>();
    sc->target.set(o.get()), sc->channel = 6;
    auto cc = make<ClipColorChannelController>();
    cc->target.set(o.get()), cc->color_channel = 7, cc->alpha_channel = 8;  // 7, 8, 9: blue is missing
    for (ClipController* x : {(ClipController*)t.get(), (ClipController*)zc.get(), (ClipController*)sc.get(),
                              (ClipController*)cc.get()})
        ASSERT_TRUE(c->add_controller(x));
    // add_controller updated each once, at time 0.
    EXPECT_FLOAT_EQ(o->position[0], 10);
    EXPECT_FLOAT_EQ(o->position[1], -1);
    EXPECT_EQ(o->z_order, 5);
    EXPECT_EQ(o->sprite.get(), nullptr);
    c->advance(500);
    EXPECT_FLOAT_EQ(o->position[0], 20);
    EXPECT_FLOAT_EQ(o->position[1], -1.25f);
    EXPECT_EQ(t->fixed_position[0], 20 * 65536);
    EXPECT_FLOAT_EQ(o->rotation, 0.25f);
    EXPECT_FLOAT_EQ(o->scale[0], 2);
    EXPECT_FLOAT_EQ(o->scale[1], 2);
    EXPECT_EQ(o->z_order, 5);  // integers hold until the next key
    EXPECT_FLOAT_EQ(o->color[0], 1);  // the colour triple reaches past the channels: not driven
    EXPECT_FLOAT_EQ(o->color[3], 0.5f);
    c->advance(500);
    EXPECT_EQ(o->z_order, -2);
    EXPECT_EQ(o->sprite.get(), s0.get());
    // World matrix: scale 3, half a turn, then the position.
    const Transform2d& w = o->world();
    EXPECT_NEAR(w.a, -3, 1e-5);
    EXPECT_NEAR(w.tx, 30, 1e-5);

    // A controller whose target died is dropped at the next update; the others stay in order.
    Ref<ClipObject> other = make<ClipObject>();
    auto weak = make<ClipZOrderChannelController>();
    weak->target.set(other.get()), weak->channel = 5;
    ASSERT_TRUE(c->add_controller(weak.get()));
    ASSERT_EQ(c->controllers.size(), 5u);
    other.reset();
    EXPECT_EQ(weak->target.get(), nullptr);
    c->jump(0);
    ASSERT_EQ(c->controllers.size(), 4u);
    EXPECT_EQ(c->controllers[3].get(), cc.get());
    // A controller without a live target is never added.
    auto orphan = make<ClipZOrderChannelController>();
    EXPECT_FALSE(c->add_controller(orphan.get()));
    // Skins replace the resource's sprites.
    Ref<Sprite> skin(new Sprite());
    c->apply_skin({String("x")}, {skin});
    c->jump(1000);
    EXPECT_EQ(o->sprite.get(), skin.get());
    c->reset_skin();
    c->update_controllers();
    EXPECT_EQ(o->sprite.get(), s0.get());
}

TEST(ClipDrawing, SortsByZOrderStablyAndMultipliesNestedColours) {
    ensure_test_vm();
    Ref<Clip> root = make<Clip>();
    Ref<ClipObject> a = make<ClipObject>(), b = make<ClipObject>(), a1 = make<ClipObject>(), c = make<ClipObject>();
    Ref<Clip> nested = make<Clip>();
    Ref<ClipObject> leaf = make<ClipObject>();
    root->add_child(a.get());
    root->add_child(b.get());
    root->add_child(nested.get());
    root->add_child(c.get());
    a->add_child(a1.get());
    nested->add_child(leaf.get());
    a->z_order = 5;       // a1 inherits 5
    b->z_order = 1;
    c->z_order = 5;       // equal to a: tree order keeps a, a1 before c
    nested->z_order = 3;  // leaf inherits the nested clip's own z-order
    EXPECT_EQ(a1->get_real_z_order(), 5);
    EXPECT_EQ(leaf->get_real_z_order(), 3);
    {
        // Nothing is inherited past a clip without a z-order.
        Ref<Clip> inner = make<Clip>();
        Ref<ClipObject> x = make<ClipObject>();
        inner->add_child(x.get());
        a->add_child(inner.get());
        EXPECT_EQ(x->get_real_z_order(), 0);
        EXPECT_EQ(inner->get_real_z_order(), 0);
        inner->remove_from_parent();
        EXPECT_EQ(a->children.size(), 1u);
    }
    EXPECT_EQ(nested->get_real_z_order(), 3);
    EXPECT_EQ(root->get_real_z_order(), 0);

    root->color[0] = 0.5f, root->color[3] = 0.8f;
    nested->color[1] = 0.5f, nested->color[3] = 0.5f;
    leaf->color[2] = 0.25f;
    root->draw_root(g_render->quad_batch(), Transform2d{});
    g_render->quad_batch().end();
    std::vector<ClipObject*> order;
    for (const DrawEntry& e : root->draw_list) order.push_back(e.object);
    EXPECT_EQ(order, std::vector<ClipObject*>({b.get(), nested.get(), a.get(), a1.get(), c.get()}));
    // Colours multiply down the tree, through the nested clip as well.
    EXPECT_FLOAT_EQ(leaf->final_color[0], 0.5f);
    EXPECT_FLOAT_EQ(leaf->final_color[1], 0.5f);
    EXPECT_FLOAT_EQ(leaf->final_color[2], 0.25f);
    EXPECT_FLOAT_EQ(leaf->final_color[3], 0.4f);
    EXPECT_FLOAT_EQ(a1->final_color[3], 0.8f);
    // The nested clip sorted its own subtree.
    ASSERT_EQ(nested->draw_list.size(), 1u);
    EXPECT_EQ(nested->draw_list[0].object, leaf.get());

    // Trees refuse cycles.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(a1->add_child(root.get()));
    EXPECT_FALSE(a->add_child(a.get()));
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(root->parent, nullptr);
    // Moving a child: it leaves its old parent.
    b->add_child(a1.get(), 0);
    EXPECT_TRUE(a->children.empty());
    EXPECT_EQ(a1->parent, b.get());
    root->add_child(a1.get(), 1);
    EXPECT_EQ(root->children[1].get(), a1.get());
    EXPECT_EQ(root->find_by_name(-1), nullptr);
}

TEST(ClipScenePlayback, SameStateWhateverTheFrameRate) {
    CommandRecorder rec;
    struct Run {
        int frames;
        int mode;
        bool looping;
    };
    // Each row: 1 s given as `frames` equal updates; the clips must agree with the 1-frame run.
    const int frame_counts[] = {1, 2, 3, 7, 30, 60, 144, 1000};
    for (int mode = 0; mode < 2; ++mode) {
        for (bool looping : {false, true}) {
            uint64_t reference_time = 0;
            std::vector<int32_t> reference_fired;
            for (int frames : frame_counts) {
                Ref<Clip> c = command_clip(37000, 23);  // 0.37 s, looping passes several times
                c->looping = looping;
                auto content = Ref<ClipContent>(new ClipContent(c, mode, mode == 1 ? 150000 : 0, true));
                Ref<SceneObject> o(new SceneObject());
                o->set_content(SceneObject::kClip, Ref<SceneContent>(content.get()));
                CommandRecorder::fired().clear();
                const float dt = 1.0f / float(frames);
                for (int k = 0; k < frames; ++k) o->update(dt);
                if (frames == 1) {
                    reference_time = c->time;
                    reference_fired = CommandRecorder::fired();
                    EXPECT_EQ(reference_time, mode == 1 ? (looping ? 150000u % 37001 : 37001u) : (looping ? 100000u % 37001 : 37001u));
                } else {
                    EXPECT_EQ(c->time, reference_time) << "frames " << frames << " mode " << mode << " looping " << looping;
                    EXPECT_EQ(CommandRecorder::fired(), reference_fired) << "frames " << frames;
                }
            }
        }
    }
}

TEST(ClipScenePlayback, ReportsTheEndOnceAndPlaysToAPoint) {
    CommandRecorder rec;
    static int ends;
    ends = 0;
    auto saved = g_scene_callbacks.call;
    g_scene_callbacks.call = [](SceneObject&, SceneCallbacks::Name n, SceneObject*) {
        if (n == SceneCallbacks::clip_end) ++ends;
    };
    ensure_test_vm();
    Ref<SceneObject> o(new SceneObject());
    // Callbacks go to objects with a script instance: give this one an instance handle.
    HSQOBJECT fake;
    sq_resetobject(&fake);
    fake._type = OT_INTEGER;  // not reference counted: nothing is added or released
    o->set_instance(fake);

    Ref<Clip> c = command_clip(1000, 3);
    o->set_content(SceneObject::kClip, Ref<SceneContent>(new ClipContent(c, 0, 0, false)));
    o->update(0.005f);
    EXPECT_EQ(ends, 0);
    o->update(0.006f);  // 1100 ticks in all: past the end
    EXPECT_EQ(ends, 1);
    o->update(0.1f);
    EXPECT_EQ(ends, 1);
    // Without a clip the end is reported at once.
    o->set_content(SceneObject::kClip, Ref<SceneContent>(new ClipContent({}, 0, 0, false)));
    o->update(0.01f);
    EXPECT_EQ(ends, 2);
    // Played to half: the first update with time runs the whole half and stops there.
    Ref<Clip> h = command_clip(1000, 3);
    o->set_content(SceneObject::kClip, Ref<SceneContent>(new ClipContent(h, 1, 500, true)));
    CommandRecorder::fired().clear();
    o->update(0);
    EXPECT_EQ(h->time, 0u);
    o->update(0.0001f);
    EXPECT_EQ(h->time, 500u);
    o->update(1);
    EXPECT_EQ(h->time, 500u);
    EXPECT_EQ(CommandRecorder::fired(), std::vector<int32_t>({0}));  // the key at 500 is not passed
    EXPECT_EQ(ends, 2);
    o->clear_instance();
    g_scene_callbacks.call = saved;
}

// The cached world matrices stay those of the current locals through any mix of moves, turns,
// scales, insertions and removals (matrices read in between, so stale caches would show).
TEST(ClipObject, CachedWorldsMatchTheLocalsThroughRandomEdits) {
    std::vector<Ref<ClipObject>> nodes;
    for (int i = 0; i < 8; ++i) nodes.push_back(make<ClipObject>());
    auto fresh = [](ClipObject* o) {
        Transform2d m = o->local_matrix();
        for (ClipObject* p = o->parent; p; p = p->parent) m = m.then(p->local_matrix());
        return m;
    };
    std::mt19937 rng(7);
    auto next = [&](uint32_t n) { return uint32_t(rng() % n); };
    for (int step = 0; step < 2000; ++step) {
        ClipObject* o = nodes[next(8)].get();
        switch (next(5)) {
            case 0: o->set_position(float(next(21)) - 10, float(next(21)) - 10); break;
            case 1: o->set_rotation(float(next(8)) / 8); break;
            case 2: o->set_scale(0.5f + float(next(4)) / 2, -1.0f + float(next(4))); break;
            case 3:
                if (ClipObject* p = nodes[next(8)].get(); !p->has_in_ancestry(o))
                    p->add_child(o, int32_t(next(4)) - 1);
                break;
            default: o->remove_from_parent(); break;
        }
        ClipObject* q = nodes[next(8)].get();
        const Transform2d got = q->world(), want = fresh(q);
        float size = 1;
        for (float v : {want.a, want.b, want.c, want.d, want.tx, want.ty}) size = std::max(size, std::fabs(v));
        const float tol = 1e-4f * size;
        ASSERT_TRUE(std::fabs(got.a - want.a) < tol && std::fabs(got.b - want.b) < tol &&
                    std::fabs(got.c - want.c) < tol && std::fabs(got.d - want.d) < tol &&
                    std::fabs(got.tx - want.tx) < tol && std::fabs(got.ty - want.ty) < tol)
            << "step " << step;
    }
}

}  // namespace me::clip
