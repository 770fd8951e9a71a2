// Playing clips against plain scene objects: 500 clips of 20 objects each (10,000 clip objects
// driven by transform, colour and z-order controllers over a 30-key resource), updated and
// drawn once a frame, compared in the same run with the same 10,000 sprites as plain scene
// objects moved and turned by tweens. Both draw through the quad batch of the null render
// backend (headless: no GL), so the figures are the engine's own CPU work per frame.
//
// BENCH_FRAMES=<n> sets the number of timed frames of each side; for profiling, BENCH_ONLY=clips
// or plain runs only that side (and prints nothing).
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/engine.h"
#include "bench/support.h"
#include "script/script_host.h"

using namespace me;
using namespace bench;

namespace {

const char kSetup[] = R"(
g_sprite_defs.dot <- { texture = "_white_" };
const OBJECTS = 20;
const KEYS = 30;
// Channels per object: x, y (fixed), rotation, scale x, y, r, g, b, alpha, z-order.
const PER = 10;
function fx(v) { return (v * 65536).tointeger(); }
local r = ::ClipResource();
r.set_duration_in_milliseconds(2000);
r.init_channels(OBJECTS * PER, KEYS, OBJECTS * PER);
for (local o = 0; o < OBJECTS; ++o) {
    local first = o * PER;
    local xs = [], ys = [], rot = [], sc = [], col = [], z = [];
    for (local k = 0; k < KEYS; ++k) {
        xs.append(fx(10 + o * 3 + k)); ys.append(fx(20 + (o * 7 + k * 3) % 50));
        rot.append(k * 0.01); sc.append(1.0 + (k % 5) * 0.1); col.append(0.5 + (k % 2) * 0.5);
        z.append((o * 13 + k) % 7);
    }
    r.set_fixed_channel_data(first, first, xs);
    r.set_fixed_channel_data(first + 1, first + 1, ys);
    r.set_float_channel_data(first + 2, first + 2, rot);
    r.set_float_channel_data(first + 3, first + 3, sc);
    r.set_float_channel_data(first + 4, first + 4, sc);
    for (local c = 5; c < 9; ++c) r.set_float_channel_data(first + c, first + c, col);
    r.set_int_channel_data(first + 9, first + 9, z);
}
r.set_instantiator(function(res) {
    local clip = ::Clip();
    clip.init(res);
    for (local o = 0; o < OBJECTS; ++o) {
        local obj = ::ClipObject();
        obj.set_sprite("dot");
        clip.add_child(obj);
        local first = o * PER;
        clip.add_controller(::ClipTransformChannelController(clip, obj, first, first + 2, first + 3));
        clip.add_controller(::ClipColorChannelController(clip, obj, first + 5, first + 8));
        clip.add_controller(::ClipZOrderChannelController(clip, obj, first + 9));
    }
    return clip;
});
r.finish();
g_clip_resource_defs.bench <- { _clip_resource = r };

::view <- ::View2d();
view.set_viewport_size(1024, 768);
view.set_canvas_size(1024, 768);

::clip_scene <- ::Scene();
clip_scene.set_view(view);
::clip_objects <- [];
for (local i = 0; i < 500; ++i) {
    local o = ::SceneObject();
    o.set_scene(clip_scene);
    o.set_position((i % 25) * 40, (i / 25) * 38);
    if (!o.play_clip("bench", true)) throw "no clip";
    // Spread the clips over the animation.
    o.get_clip().advance_in_time(i * 397);
    clip_objects.append(o);
}

::plain_scene <- ::Scene();
plain_scene.set_view(view);
::plain_objects <- [];
for (local i = 0; i < 10000; ++i) {
    local o = ::SceneObject();
    o.set_scene(plain_scene);
    o.set_sprite("dot");
    o.set_position(i % 1000, (i / 1000) * 70);
    o.move_to([(i * 7) % 1024, (i * 13) % 768], 0.001);
    o.rotate(90.0);
    o.set_color([0.5, 1.0, 0.5, 1.0]);
    plain_objects.append(o);
}
function clip_frame() { clip_scene.update(1.0 / 60); clip_scene.render_2d(); }
function plain_frame() { plain_scene.update(1.0 / 60); plain_scene.render_2d(); }
)";

// Milliseconds of each of `frames` frames of the script function `name`.
std::vector<double> time_frames(const char* name, int frames) {
    std::vector<double> ms;
    const ScriptValue function = make_string(name);
    for (int i = 0; i < frames; ++i) {
        const Clock::time_point start = Clock::now();
        if (!call_method(nullptr, nullptr, function)) std::abort();
        ms.push_back(microseconds_since(start) / 1000.0);
    }
    return ms;
}

}  // namespace

int main() {
    start_headless_engine();
    run(kSetup);
    const char* env = std::getenv("BENCH_FRAMES");
    const int frames = env ? std::max(16, std::atoi(env)) : 480;
    if (const char* only = std::getenv("BENCH_ONLY")) {
        time_frames(std::strcmp(only, "plain") == 0 ? "plain_frame" : "clip_frame", frames);
        return 0;
    }
    // Warm up both, then alternate short rounds so that both sides see the same machine load.
    time_frames("clip_frame", 5);
    time_frames("plain_frame", 5);
    std::vector<double> clips, plain;
    for (int round = 0; round < 16; ++round) {
        for (double v : time_frames("clip_frame", frames / 16)) clips.push_back(v);
        for (double v : time_frames("plain_frame", frames / 16)) plain.push_back(v);
    }
    const double c = median(clips), p = median(plain);
    std::printf("headless (null render backend): update + draw through the quad batch, no GL\n");
    std::printf("clips: 500 clips x 20 objects: %.3f ms/frame (median of %zu frames)\n", c, clips.size());
    std::printf("plain: 10000 scene objects with move and rotate tweens: %.3f ms/frame (median of %zu frames)\n", p,
                plain.size());
    std::printf("ratio clips / plain: %.2f (goal <= 1.5)\n", c / p);
    return 0;
}
