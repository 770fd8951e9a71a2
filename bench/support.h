// Shared pieces of the benchmark programs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/application.h"
#include "app/engine.h"
#include "render/quad_batch.h"
#include "render/render_device.h"
#include "render/texture.h"
#include "scene2d/view2d.h"
#include "script/script_host.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double microseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The median resists the other programs of a shared machine better than the mean.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The median milliseconds of `frames` frames, each a render frame with one 2D pass (the screen in
// pixels) in which draw(batch) runs.
template <typename F>
double ms_per_2d_frame(int frames, F draw) {
    std::vector<double> times;
    for (int i = 0; i < frames; ++i) {
        const Clock::time_point start = Clock::now();
        me::g_render->begin_frame();
        {
            const me::Pass2d pass(*me::g_render, nullptr);
            draw(pass.batch());
        }
        me::g_render->end_frame();
        times.push_back(microseconds_since(start) / 1000);
    }
    return median(times);
}

// Runs script source in the root table; a benchmark whose script fails stops at once.
inline void run(const char* source) {
    if (!me::run_script_source(source, "bench")) std::abort();
}

}  // namespace bench
