// Start-up, the frame loop and shutdown.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "script/script_value.h"

namespace me {

struct DeferredCall {
    ScriptValue function;
    bool has_argument = false;
    ScriptValue argument;
};

struct Application {
    float frame_time = 0;
    ScriptValue application_object;
    float frame_count = 0;
    float sample_time = 0;
    float fps = 0;
    Array<DeferredCall> deferred_calls;
};
extern Application* g_app;

// Queues a call of `function` on the application object, run before the next "update".
void defer_call(const ScriptValue& function, const ScriptValue* argument = nullptr);
// Runs the queued calls in order and empties the queue; each record is released once it ran.
void run_deferred_calls();

// Measures the frame: waits until the frame period of `limit` frames per second has passed
// (no wait when the limit is not positive), clamps it to `max_duration` for the scripts and
// updates the frame-rate sample.
void frame_timing();

// Creates the input state, script host, name table, CVar registry, application record and
// the global random generator, in that order.
void create_engine_singletons();
// The engine without window, configuration files or log file: singletons, the VM with every
// binding, the engine CVars and the name table. For tests and benchmarks.
void start_headless_engine();
bool initialize();
void frame();
void terminate();
void shutdown();
int run();

}  // namespace me
