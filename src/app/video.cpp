/*
 * Keeps the window's presentation in one VideoState. open_video reads the desktop size, creates
 * the window, lists and sorts the display modes and applies the settings. After that,
 * update_display_settings and apply_window_settings reapply only what a CVar's changed flag marks,
 * clearing the flag first. Focus and minimization switch a real fullscreen display mode off and
 * on. restore_video_display_mode undoes a mode change only while one is in force.
 */
#include "app/video.h"

#include <string>
#include <vector>

#include "app/application.h"
#include "core/format.h"
#include "core/log.h"
#include "input/input.h"
#include "platform/display_modes.h"
#include "platform/window.h"
#include "script/cvars.h"
#include "script/script_host.h"

namespace me {

namespace {

// desktop_* holds the desktop's size. display_* holds the screen's current size, which equals
// desktop_* except while a fullscreen mode is set. requested is what the CVars ask for, and
// actual_mode is what is in force; the two differ when fullscreen fails.
struct VideoState {
    int desktop_width = 1024, desktop_height = 768;
    int display_width = 1024, display_height = 768;
    // True only between a successful mode switch and its restore, which makes restore a no-op
    // otherwise.
    bool fullscreen_set = false;
    std::vector<DisplayMode> modes;
    VideoRequest requested;
    int client_width = 0, client_height = 0;
    int actual_mode = kWindowed;
    bool active = true;
    bool minimized = false;
};

VideoState g_video;

// A change to any of these CVars reapplies the whole display setup.
const EngineCVar kVideoCVars[] = {CVAR_VIDEO_MODE, CVAR_WINDOW_MODE, CVAR_FULLSCREEN_RESOLUTION, CVAR_WINDOWED_RESOLUTION};

bool set_fullscreen(int width, int height) {
    DisplayMode mode;
    // Picks from the sorted modes list, so the mode set can differ from the requested size; the
    // log shows both.
    if (!choose_display_mode(g_video.modes, width, height, mode)) {
        log_error(format("Can't find any suitable fullscreen display mode for %1x%2.", width, height));
        return false;
    }
    log_message(format("Seting fullsceen display mode %1x%2 (requested %3x%4)...", mode.width, mode.height, width, height));
    std::string error;
    if (!set_fullscreen_display_mode(mode.width, mode.height, error)) {
        log_error(format("Cannot set display mode, ChangeDisplaySettings() failed with error %1.", error.c_str()));
        return false;
    }
    g_video.display_width = mode.width;
    g_video.display_height = mode.height;
    g_video.fullscreen_set = true;
    return true;
}

void update_cursor_clip() {
    set_window_grab(g_video.active && !g_video.minimized && g_video.actual_mode == kFullscreen);
}

void place() {
    ScreenRect outer;
    if (g_video.actual_mode == kFullscreen) {
        outer = ScreenRect{0, 0, g_video.display_width, g_video.display_height};
    } else if (g_video.actual_mode == kDesktopWindow) {
        outer = ScreenRect{0, 0, g_video.desktop_width, g_video.desktop_height};
    } else {
        // A requested size below 1 in either direction means none was given, and the desktop size
        // is used instead.
        bool valid = g_video.requested.width >= 1 && g_video.requested.height >= 1;
        int left, top, right, bottom;
        window_frame_sizes(left, top, right, bottom);
        // The outer size is the client size plus the frame borders. For example, 800x600 with
        // borders left 1, top 30, right 1, bottom 1 gives 802x631.
        int w = (valid ? g_video.requested.width : g_video.desktop_width) + left + right;
        int h = (valid ? g_video.requested.height : g_video.desktop_height) + top + bottom;
        // Falls back to the whole desktop when the work area can't be read.
        ScreenRect work{0, 0, g_video.desktop_width, g_video.desktop_height};
        if (!display_work_area(work)) log_error("SystemParametersInfo( SPI_GETWORKAREA, ...) failed.");
        outer = fit_window(w, h, valid, work);
    }
    place_window(g_video.actual_mode, outer);
    int cw = 0, ch = 0;
    window_client_size(cw, ch);
    // On a failed read, the previous client size stays in effect.
    if (cw <= 0 || ch <= 0) {
        log_error("GetClientRect() failed.");
        return;
    }
    g_video.client_width = cw;
    g_video.client_height = ch;
    log_message(format("Real screen resolution: %1x%2.", cw, ch));
}

void apply_display_settings() {
    g_video.requested = read_video_settings(cvar_text(CVAR_VIDEO_MODE).c_str(), cvar_int(CVAR_WINDOW_MODE),
                                            cvar_text(CVAR_FULLSCREEN_RESOLUTION).c_str(),
                                            cvar_text(CVAR_WINDOWED_RESOLUTION).c_str());
    // The flags are cleared before applying, so a failed switch is not retried every frame.
    for (EngineCVar id : kVideoCVars) g_cvars->engine(id)->flags &= ~CVar::kChanged;
    if (g_video.requested.mode == kFullscreen && set_fullscreen(g_video.requested.width, g_video.requested.height)) {
        g_video.actual_mode = kFullscreen;
    } else {
        // Any outcome other than working fullscreen first returns the screen to the desktop mode.
        // A failed fullscreen request becomes a borderless desktop window.
        restore_video_display_mode();
        g_video.actual_mode = g_video.requested.mode == kFullscreen ? kDesktopWindow : g_video.requested.mode;
    }
    place();
    update_cursor_clip();
}

void apply_vsync() {
    CVar* vsync = g_cvars->engine(CVAR_VSYNC);
    vsync->flags &= ~CVar::kChanged;
    bool wanted = vsync->integer != 0;
    // The result is negative when vsync is unsupported, and otherwise nonzero when vsync is on.
    // For example, asking for vsync and getting 0 logs that enabling had no effect and vsync stays
    // disabled.
    int state = set_window_vsync(wanted);
    if (state < 0) {
        log_message("VSync support not available.");
    } else if ((state != 0) == wanted) {
        log_message(format("Vsync %1.", wanted ? "enabled" : "disabled"));
    } else {
        log_warning(format("%1 vsync had no effect, vsync stays %2.", wanted ? "Enabling" : "Disabling",
                           state ? "enabled" : "disabled"));
    }
}

void apply_cursor() {
    CVar* cursor = g_cvars->engine(CVAR_CURSOR);
    cursor->flags &= ~CVar::kChanged;
    set_window_cursor_visible(cursor->integer != 0);
}

}  // namespace

bool open_video() {
    int w = 0, h = 0;
    // If the desktop size can't be read, the 1024x768 defaults stay.
    if (desktop_display_mode(w, h)) {
        g_video.desktop_width = g_video.display_width = w;
        g_video.desktop_height = g_video.display_height = h;
        log_message(format("Desktop display mode %1x%2.", w, h));
    } else {
        log_error("Can't determine current display mode, EnumDisplaySettings() failed.");
    }
    g_video.fullscreen_set = false;
    WindowConfig config;
    config.title = cvar_text(CVAR_WINDOW_TITLE).c_str();
    std::string error;
    if (!create_window(config, error)) {
        log_error(format("Error creating main window, CreateWindowEx() failed. %1", error.c_str()));
        return false;
    }
    // The modes must be listed and sorted before apply_display_settings, which chooses fullscreen
    // modes from them.
    g_video.modes = display_modes();
    sort_display_modes(g_video.modes);
    for (size_t i = 0; i < g_video.modes.size(); ++i)
        log_message(format("Display mode %1: %2x%3", int64_t(i), g_video.modes[i].width, g_video.modes[i].height));
    apply_display_settings();
    log_message("Pixel format:");
    for (const auto& [name, value] : window_pixel_format())
        log_message(format("..%1 %2", name.c_str(), value.c_str()));
    apply_vsync();
    // The input state's client size is what the game's render step passes on to the renderer.
    g_input->client_width = g_video.client_width;
    g_input->client_height = g_video.client_height;
    return true;
}

void update_display_settings() {
    bool changed = false;
    // If any one of the four flags is set, the whole display setup is reapplied and the script
    // callback runs.
    for (EngineCVar id : kVideoCVars) changed = changed || (g_cvars->engine(id)->flags & CVar::kChanged);
    if (!changed) return;
    apply_display_settings();
    g_input->client_width = g_video.client_width;
    g_input->client_height = g_video.client_height;
    call_app(names::screen_resolution_changed);
}

void apply_window_settings(bool force) {
    if (force || (g_cvars->engine(CVAR_CURSOR)->flags & CVar::kChanged)) apply_cursor();
    if (g_cvars->engine(CVAR_VSYNC)->flags & CVar::kChanged) apply_vsync();
}

void video_focus_changed(bool active) {
    g_video.active = active;
    // Only a real fullscreen window that is not minimized changes the display mode on focus
    // changes; in other modes only the cursor grab is updated.
    if (g_video.actual_mode == kFullscreen && !g_video.minimized) {
        if (!active) {
            restore_video_display_mode();
            minimize_window();
        } else {
            // Back from another application: the fullscreen mode again, or a window.
            if (!set_fullscreen(g_video.client_width, g_video.client_height)) {
                // The fullscreen size asked for is the last client size, not the CVar request. On
                // failure the window falls back to a plain window, not a desktop window.
                restore_video_display_mode();
                g_video.actual_mode = kWindowed;
            }
            place();
        }
    }
    update_cursor_clip();
}

void video_minimized(bool minimized) {
    // The desktop mode is restored only on the transition into minimized.
    if (minimized && !g_video.minimized) restore_video_display_mode();
    g_video.minimized = minimized;
    update_cursor_clip();
}

void restore_video_display_mode() {
    if (!g_video.fullscreen_set) return;
    std::string error;
    // On failure fullscreen_set stays true, so a later call tries again.
    if (!restore_display_mode(error)) {
        log_error(format("Cannot restore display mode, ChangeDisplaySettings() failed with error %1.", error.c_str()));
        return;
    }
    g_video.display_width = g_video.desktop_width;
    g_video.display_height = g_video.desktop_height;
    g_video.fullscreen_set = false;
}

int actual_video_mode() { return g_video.actual_mode; }

}  // namespace me
