// The application record: frame timing, the frame-rate sample and the queue of deferred
// script calls.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/script_value.h"

namespace me {

struct DeferredCall {
    ScriptValue function;
    bool has_argument = false;
    ScriptValue argument;
};

struct Application {
    float frame_time = 0;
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

}  // namespace me
