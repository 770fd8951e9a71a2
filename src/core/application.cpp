/*
 * Drives the engine's life cycle. initialize creates the singletons, VM, configuration, log and
 * window, runs the boot script, then calls preinit, renders once with preinit_render and calls
 * init. run repeats frame until quit is requested, then calls terminate and shutdown. Each frame
 * throttles and measures time, pumps window and network events, drains the deferred-call queue,
 * then calls update with the clamped frame time and renders. Deferred calls live in the
 * Application record, so anything queued during a frame runs before the next update.
 */
#include "core/application.h"

#include <GL/glew.h>
#include <unistd.h>

#include "core/files.h"
#include "core/format.h"
#include "core/log.h"
#include "input/input.h"
#include "math/random.h"
#include "net/network_log.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "script/cvars.h"
#include "script/script_host.h"
#include "state/replay.h"

namespace me {

void network_update();
void network_shutdown();

Application* g_app = nullptr;

namespace {

void render(ScriptName& callback) {
    // A minimised window skips the render callback, the swap and the end of frame input.
    if (g_input->minimized) return;
    call_method(nullptr, &g_app->application_object, callback);
    // No drawing path exists yet, so nothing was drawn this frame: clear the screen once.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    swap_window_buffers();
    end_frame_input();
}

void call_app(const char* name) {
    // Without an application object there is nothing to notify, so the call is skipped.
    if (!g_app->application_object.is_null()) call_method(nullptr, &g_app->application_object, make_string(name));
}

}  // namespace

void defer_call(const ScriptValue& function, const ScriptValue* argument) {
    // append returns a reference into the array, which is filled in place. It is not kept, because
    // a later append can reallocate the storage.
    DeferredCall& call = g_app->deferred_calls.append(DeferredCall{});
    call.function = function;
    if (argument) {
        call.has_argument = true;
        call.argument = *argument;
    }
}

void run_deferred_calls() {
    if (g_app->deferred_calls.empty()) return;
    // Moving the queue out means calls queued while these run go into a fresh queue and wait for
    // the next frame. It also means no append can reallocate records under this loop.
    Array<DeferredCall> calls = std::move(g_app->deferred_calls);
    for (DeferredCall& queued : calls) {
        // Taken out of the queue first: a record that has run holds nothing, so a call that
        // rolls the game back finds no reference to a dynamic object in the engine's hands.
        DeferredCall call = std::move(queued);
        // If a call clears the application object, the remaining records are still moved out and
        // dropped unrun.
        if (g_app->application_object.is_null()) continue;
        bool ok = call.has_argument ? script_call(nullptr, &g_app->application_object, call.function, {call.argument})
                                    : script_call(nullptr, &g_app->application_object, call.function);
        // Any failing deferred call aborts the program with the script's failure text.
        if (!ok) abort_with_message(failure_text());
    }
}

void frame_timing() {
    InputState& in = *g_input;
    uint32_t now = time_get_time();
    // Unsigned subtraction stays correct when the millisecond clock wraps.
    uint32_t elapsed_ms = now - in.last_frame_time;
    in.last_frame_time = now;
    float elapsed = float(elapsed_ms) * 0.001f;
    bool active = in.active && !in.minimized;
    float limit = cvar_float(active ? CVAR_MAXIMUM_FPS : CVAR_INACTIVE_FPS);
    if (limit > 0) {
        float period = 1.0f / limit;
        // For example, a limit of 60 gives a period of about 16.7 ms. After 10 ms the loop sleeps
        // 1 ms at a time while more than 2 ms remain, then spins. last_frame_time moves each pass,
        // so only new time is added.
        while (period > elapsed) {
            // Sleep while more than two milliseconds remain, then spin on the clock.
            if (period - elapsed > 0.002f) sleep_milliseconds(1);
            now = time_get_time();
            elapsed += float(now - in.last_frame_time) * 0.001f;
            in.last_frame_time = now;
        }
    }
    float max_duration = cvar_float(CVAR_MAXIMUM_FRAME_DURATION);
    // Scripts see elapsed clamped to the maximum, but the frame-rate sample below uses the real
    // elapsed time.
    g_app->frame_time = max_duration > elapsed ? elapsed : max_duration;
    g_app->sample_time += elapsed;
    g_app->frame_count += 1;
    // The rate is recomputed about every half second; for example, 31 frames in 0.52 s give about
    // 59.6.
    if (g_app->sample_time > 0.5f) {
        g_app->fps = g_app->frame_count / g_app->sample_time;
        g_app->frame_count = 0;
        g_app->sample_time = 0;
    }
}

void create_engine_singletons() {
    g_input = new InputState();
    g_script_host = new ScriptHost();
    g_names = new ScriptNameTable();
    g_cvars = new CVarRegistry();
    g_app = new Application();
    g_network_log = new NetworkLog();
    global_random();
}

void start_headless_engine() {
    create_engine_singletons();
    initialize_vm();
    g_cvars->register_engine_cvars();
    g_names->build();
}

bool initialize() {
    create_engine_singletons();
    initialize_vm();
    g_cvars->register_engine_cvars();
    // A missing boot config is fatal, while the user config is loaded only when the file exists.
    if (!g_cvars->load_config_file("boot.config", true)) {
        log_error("Can't load boot config.");
        fatal_error("Can't load boot config.");
    }
    String user_config = join_path(save_directory(), "game_config.txt");
    if (access(user_config.c_str(), F_OK) == 0) g_cvars->load_config_file(user_config, false);
    g_cvars->user_config_loaded = true;
    open_log();
    g_network_log->open(cvar_int(CVAR_NETWORK_LOG));
    g_names->build();
    g_input->last_frame_time = time_get_time();
    g_input->active = 1;
    create_window();
    run_boot_script(g_app->application_object);
    call_method(nullptr, &g_app->application_object, names::preinit);
    render(names::preinit_render);
    call_method(nullptr, &g_app->application_object, names::init);
    // The clock is reset after init so the first frame does not count start-up time as elapsed.
    g_input->last_frame_time = time_get_time();
    return true;
}

void frame() {
    frame_timing();
    pump_window_events();
    apply_window_settings(false);
    network_update();
    // Held keys are released while the window is inactive or minimised.
    if (!g_input->active || g_input->minimized) release_held_keys();
    run_deferred_calls();
    call_method(nullptr, &g_app->application_object, names::update, {g_app->frame_time});
    render(names::render);
}

void terminate() {
    call_app("application_will_terminate");
    g_cvars->save_config();
}

void shutdown() {
    save_unfinished_replay();
    g_cvars->save_config();
    bool wait = cvar_bool(CVAR_CONSOLE_WAIT_ON_EXIT);
    destroy_window();
    network_shutdown();
    if (wait) wait_for_key();
}

int run() {
    if (!initialize()) return 0;
    while (!g_input->quit_requested) frame();
    terminate();
    shutdown();
    return 0;
}

}  // namespace me
