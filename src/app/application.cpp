#include "app/application.h"

#include "core/log.h"
#include "input/input.h"
#include "platform/platform.h"
#include "script/cvars.h"
#include "script/script_host.h"

namespace me {

Application* g_app = nullptr;

namespace {
constexpr float kDefaultMaximumFrameDuration = 0.1f;
}

void defer_call(const ScriptValue& function, const ScriptValue* argument) {
    DeferredCall& call = g_app->deferred_calls.append(DeferredCall{});
    call.function = function;
    if (argument) {
        call.has_argument = true;
        call.argument = *argument;
    }
}

void run_deferred_calls() {
    if (g_app->deferred_calls.empty()) return;
    Array<DeferredCall> calls = std::move(g_app->deferred_calls);
    for (DeferredCall& queued : calls) {
        // Taken out of the queue first: a record that has run holds nothing, so a call that
        // rolls the game back finds no reference to a dynamic object in the engine's hands.
        DeferredCall call = std::move(queued);
        const ScriptValue& app = g_script_host->application_object;
        if (app.is_null()) continue;
        bool ok = call.has_argument ? script_call(nullptr, &app, call.function, {call.argument})
                                    : script_call(nullptr, &app, call.function);
        if (!ok) abort_with_message(failure_text());
    }
}

void frame_timing() {
    InputState& in = *g_input;
    uint32_t now = time_get_time();
    uint32_t elapsed_ms = now - in.last_frame_time;
    in.last_frame_time = now;
    float elapsed = float(elapsed_ms) * 0.001f;
    bool active = in.active && !in.minimized;
    float limit = cvar_float(active ? CVAR_MAXIMUM_FPS : CVAR_INACTIVE_FPS);
    if (limit > 0) {
        float period = 1.0f / limit;
        while (period > elapsed) {
            // Sleep while more than two milliseconds remain, then spin on the clock.
            if (period - elapsed > 0.002f) sleep_milliseconds(1);
            now = time_get_time();
            elapsed += float(now - in.last_frame_time) * 0.001f;
            in.last_frame_time = now;
        }
    }
    float max_duration = cvar_float(CVAR_MAXIMUM_FRAME_DURATION);
    // A negative or NaN setting would hand the scripts negative or NaN frame times.
    if (!(max_duration >= 0.0f)) max_duration = kDefaultMaximumFrameDuration;
    g_app->frame_time = max_duration > elapsed ? elapsed : max_duration;
    g_app->sample_time += elapsed;
    g_app->frame_count += 1;
    if (g_app->sample_time > 0.5f) {
        g_app->fps = g_app->frame_count / g_app->sample_time;
        g_app->frame_count = 0;
        g_app->sample_time = 0;
    }
}

}  // namespace me
