// Shared pieces of the benchmark programs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/application.h"
#include "app/engine.h"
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

// Runs script source in the root table; a benchmark whose script fails stops at once.
inline void run(const char* source) {
    if (!me::run_script_source(source, "bench")) std::abort();
}

}  // namespace bench
