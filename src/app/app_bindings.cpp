/*
 * Registers script functions in the "System" root table that read and set shared input state,
 * report the application's measured frame rate and apply display changes. change_video_mode hands
 * over to a program hook when one is installed. Otherwise it clears the changed mark on four
 * display CVars and calls "screen_resolution_changed" once if any mark was set.
 */
#include "app/app_bindings.h"
#include "app/application.h"
#include "app/engine.h"
#include "input/input.h"
#include "script/binding_kit.h"
#include "script/cvars.h"

namespace me {

namespace {

void request_quit() { g_input->quit_requested = 1; }

bool is_application_active() { return g_input->active && !g_input->minimized; }

// Writes into the script's own array, so it reaches the VM itself.
void get_screen_size(HSQUIRRELVM v, AnyArgs) {
    // Stack slot 1 holds the call's environment, so the array is argument 2; the size check
    // guarantees that indices 0 and 1 exist for both writes below.
    if (sq_gettop(v) < 2 || sq_gettype(v, 2) != OT_ARRAY || sq_getsize(v, 2) < 2)
        script_error("Expecting array of at least 2 elements.");
    // sq_set pops the key and value it uses, so the array stays at stack slot 2 for the second
    // write.
    sq_pushinteger(v, 0);
    sq_pushfloat(v, SQFloat(g_input->client_width));
    sq_set(v, 2);
    sq_pushinteger(v, 1);
    sq_pushfloat(v, SQFloat(g_input->client_height));
    sq_set(v, 2);
}

// frame_timing refreshes this value only after more than half a second of frames has been sampled.
float get_fps() { return g_app->fps; }

// Applies changed display CVars: the windowed game re-places its window; without a window
// the marks are cleared and the scripts are told.
void change_video_mode() {
    // An installed hook takes over entirely, and the CVar marks are left for it to handle.
    if (g_program_hooks.change_video_mode) {
        g_program_hooks.change_video_mode();
        return;
    }
    bool changed = false;
    // The loop does not stop at the first changed CVar, so every mark is cleared and a later call
    // does not report the same change again.
    for (EngineCVar id : {CVAR_VIDEO_MODE, CVAR_WINDOW_MODE, CVAR_FULLSCREEN_RESOLUTION, CVAR_WINDOWED_RESOLUTION}) {
        CVar* c = g_cvars->engine(id);
        if (c->flags & CVar::kChanged) {
            c->flags &= ~CVar::kChanged;
            changed = true;
        }
    }
    // The scripts are called once, however many of the four settings changed.
    if (changed) call_app(names::screen_resolution_changed);
}

}  // namespace


void register_app_bindings() {
    register_functions(get_or_create_root_table("System"), {
                                                               bind_function<request_quit>("request_quit",
                                                                "(): asks the frame loop to end after the current frame."),
                                                               bind_function<is_application_active>("is_application_active",
                                                                "() → bool: whether the window is active and not minimized."),
                                                               bind_function<get_screen_size>("get_screen_size",
                                                                "(array): writes the window's client width and height as floats into elements 0 and 1 of the array (at least 2 elements)."),
                                                               bind_function<get_fps>("get_fps",
                                                                "() → float: the measured frame rate."),
                                                               bind_function<change_video_mode>("change_video_mode",
                                                                "(): applies changed display settings (system::video_mode, system::window_mode and the resolutions) and calls \"screen_resolution_changed\" when they changed."),
                                                           });
}

}  // namespace me
