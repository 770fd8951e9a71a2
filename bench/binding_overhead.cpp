// Cost of one script→native call next to an empty script function call in the same VM.
//
// Each figure is the time of a script loop making one call per iteration, minus the time of
// the same loop without the call, divided by the iteration count (best of several runs). The
// VM is set up with every engine binding, without a window.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/application.h"
#include "app/engine.h"
#include "script/binding.h"
#include "script/cvars.h"
#include "script/script_host.h"

using namespace me;

namespace {

constexpr int kIterations = 2000000;
constexpr int kRepeats = 7;

SQInteger noop_native(HSQUIRRELVM) { return 0; }

ScriptValue compile(const char* source) {
    HSQUIRRELVM v = g_vm;
    SQInteger top = sq_gettop(v);
    if (SQ_FAILED(sq_compilebuffer(v, source, SQInteger(std::strlen(source)), "bench", SQTrue))) {
        std::fprintf(stderr, "compile failed: %s\n", source);
        std::exit(1);
    }
    ScriptValue fn = ScriptValue::from_stack(v, -1);
    sq_settop(v, top);
    return fn;
}

// Best time in nanoseconds of one run of the loop body `call` (empty for the bare loop).
double best_loop_ns(const char* call) {
    char source[512];
    std::snprintf(source, sizeof source,
                  "local a = 98304, b = -98304, mul = ::fixed_mul, noop = ::bench_noop;\n"
                  "local empty = function(x, y) {};\n"
                  "for (local i = 0; i < %d; i++) { %s; }\n",
                  kIterations, call);
    ScriptValue fn = compile(source);
    double best = 1e300;
    for (int r = 0; r < kRepeats; ++r) {
        auto start = std::chrono::steady_clock::now();
        if (!script_call(nullptr, nullptr, fn)) std::exit(1);
        double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        if (ns < best) best = ns;
    }
    return best;
}

}  // namespace

int main() {
    start_headless_engine();
    register_function(root_table(), "bench_noop", noop_native);

    struct Row {
        const char* label;
        const char* call;
    } rows[] = {
        {"empty script function, 2 args (local)", "empty(a, b)"},
        {"native no-op, 2 args (local)", "noop(a, b)"},
        {"fixed_mul(a, b) (local)", "mul(a, b)"},
        {"fixed_mul(a, b) (root table lookup)", "fixed_mul(a, b)"},
        {"fixed_length3(a, b, a) (root table lookup)", "fixed_length3(a, b, a)"},
        {"vec3_add([..], [..]) incl. 3 array allocations", "vec3_add([a, b, a], [b, a, b])"},
    };
    double loop = best_loop_ns("");
    std::printf("binding_overhead: %d iterations, best of %d runs\n", kIterations, kRepeats);
    std::printf("  %-50s %8.2f ns/iteration\n", "bare loop", loop / kIterations);
    for (const Row& r : rows) {
        double ns = (best_loop_ns(r.call) - loop) / kIterations;
        std::printf("  %-50s %8.2f ns/call\n", r.label, ns);
    }
    return 0;
}
