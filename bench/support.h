// Shared pieces of the benchmark programs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/application.h"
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
    HSQUIRRELVM v = me::g_vm;
    SQInteger top = sq_gettop(v);
    if (SQ_FAILED(sq_compilebuffer(v, source, SQInteger(std::strlen(source)), "bench", SQTrue))) std::abort();
    me::ScriptValue fn = me::ScriptValue::from_stack(v, -1);
    sq_settop(v, top);
    if (!me::script_call(nullptr, nullptr, fn)) std::abort();
}

}  // namespace bench
