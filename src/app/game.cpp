/*
 * Runs the desktop game. initialize creates the engine with the GL and OpenAL devices, reads the
 * configuration, opens the window, audio and renderer, and runs the boot script and the
 * application's start-up calls. frame does one turn of timing, events, audio, network, script
 * update and drawing, and terminate and shutdown save and tear down. Window events reach the
 * engine through one InputSink, which writes the input state that run's loop and frame read.
 */
#include "app/game.h"

#include <unistd.h>

#include <cstdio>

#include "app/application.h"
#include "app/engine.h"
#include "app/video.h"
#include "audio/audio_device.h"
#include "audio/sound_manager.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log.h"
#include "input/game_device_state.h"
#include "input/input.h"
#include "net/connection_manager.h"
#include "net/network_log.h"
#include "platform/game_device_events.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "render/render_device.h"
#include "render/texture.h"
#include "resources/resource_type.h"
#include "script/cvars.h"
#include "script/script_host.h"
#include "state/replay.h"

namespace me {

namespace {

// Window events go into the input state; key transitions reach the scripts through the key
// listener.
class InputSink final : public WindowEventSink {
public:
    // This flag ends run's loop once the current frame finishes.
    void on_quit() override { g_input->quit_requested = 1; }
    void on_focus(bool active) override {
        // frame reads this flag to release held keys while the window is unfocused.
        g_input->active = active ? 1 : 0;
        video_focus_changed(active);
    }
    void on_minimized(bool minimized) override {
        g_input->minimized = minimized ? 1 : 0;
        video_minimized(minimized);
    }
    void on_resized(int width, int height) override {
        // render copies this size into the render device every frame.
        g_input->client_width = width;
        g_input->client_height = height;
    }
    void on_key(int code, bool down) override { key_event(code, down); }
    void on_mouse_button(int button, bool down) override { mouse_button_event(button, down); }
    void on_wheel(int steps) override { wheel_step(steps); }
    void on_mouse_move(int x, int y) override { mouse_move(x, y); }
};

InputSink g_sink;

// The sound device CVar picks the device. If starting fails, the device given at start-up is
// deleted rather than kept.
void open_audio() {
    if (g_sound_manager->start(g_audio, cvar_int(CVAR_SOUND_DEVICE))) return;
    // No device (or audio switched off): every sound stays valid and silent.
    delete g_audio;
    g_audio = create_null_audio_device();
    g_audio->open(0);
}

// Reads the player's settings. Only an absent file or one actually read counts as loaded:
// a file that exists but cannot be read is never overwritten by the save at exit.
void load_user_config() {
    String user_config = join_path(save_directory(), "game_config.txt");
    // access with F_OK checks existence only, so an absent file still counts as loaded below.
    bool exists = access(user_config.c_str(), F_OK) == 0;
    if (exists && !g_cvars->load_config_file(user_config, false)) {
        log_error(format("Can't read the user configuration '%1'; it will not be saved in this run.", user_config));
        return;
    }
    g_cvars->user_config_loaded = true;
}

void render(ScriptName& callback) {
    // While minimized nothing is drawn and end_frame_input is skipped too, so per-frame input
    // state is not reset until the window comes back.
    if (g_input->minimized) return;
    g_render->screen_width = g_input->client_width;
    g_render->screen_height = g_input->client_height;
    g_render->begin_frame();
    call_app(callback);
    g_render->end_frame();
    swap_window_buffers();
    end_frame_input();
}

}  // namespace

bool initialize() {
    install_sdl_desktop_services();
    create_engine_singletons(create_gl_render_device(), create_openal_audio_device());
    ProgramHooks hooks;
    // The lambda captures nothing, so it converts to the plain function pointer that ProgramHooks
    // holds.
    hooks.fatal = [] {
        restore_video_display_mode();
        destroy_window();
    };
    hooks.change_video_mode = update_display_settings;
    wire_engine(hooks);
    // The VM and the engine CVars must exist before boot.config is read, and the user file is read
    // after it.
    start_script_vm();
    if (!g_cvars->load_config_file("boot.config", true)) log_fatal_error("Can't load boot config.");
    load_user_config();
    open_log();
    g_network_log->open(cvar_int(CVAR_NETWORK_LOG));
    g_names->build();
    g_input->last_frame_time = time_get_time();
    g_input->active = 1;
    if (!open_video()) log_fatal_error("Can't create the game window.");
    std::string device_error;
    // Missing joysticks only produce a warning. Window, boot configuration and render backend
    // failures end through log_fatal_error, so this function only ever returns true.
    if (!open_game_devices(device_error))
        log_warning(format("Joysticks and gamepads are unavailable: %1", device_error.c_str()));
    apply_window_settings(true);
    open_audio();
    if (!g_render->initialize()) log_fatal_error("Can't initialize the render backend.");
    g_resource_keep_alive->reserve(1000);
    load_builtin_textures();
    run_boot_script();
    call_app(names::preinit);
    // Draws one frame between preinit and init.
    render(names::preinit_render);
    call_app(names::init);
    // Set again after the start-up scripts, so the first frame is timed from here rather than from
    // before the boot script.
    g_input->last_frame_time = time_get_time();
    return true;
}

void frame() {
    frame_timing();
    update_display_settings();
    pump_window_events(g_sink, *g_game_devices);
    // Picks up what changed without a device event: the window's focus and the joystick CVars.
    g_game_devices->sync();
    apply_window_settings(false);
    update_audio();
    g_connection_manager->update();
    if (!g_input->active || g_input->minimized) release_held_keys();
    run_deferred_calls();
    // The script's update runs before drawing and receives the application's frame time.
    call_app(names::update, {g_app->frame_time});
    render(names::render);
}

void terminate() {
    call_app(names::application_will_terminate);
    g_cvars->save_config();
}

void shutdown() {
    save_unfinished_replay();
    // terminate has already saved the configuration once; it is saved again here, after the
    // unfinished replay is written.
    g_cvars->save_config();
    // Read before teardown, so the wait at the end still uses the configured value.
    bool wait = cvar_bool(CVAR_CONSOLE_WAIT_ON_EXIT);
    g_sound_manager->shutdown();
    g_audio->close();
    g_render->shutdown();
    restore_video_display_mode();
    close_game_devices();
    destroy_window();
    // Other connection modes are left as they are.
    if (g_connection_manager->mode() == ConnectionManager::mode_socket) g_connection_manager->shutdown();
    if (wait) wait_for_key();
}

int run() {
    // Both the early exit and the normal end return 0.
    if (!initialize()) return 0;
    while (!g_input->quit_requested) frame();
    terminate();
    shutdown();
    return 0;
}

}  // namespace me
