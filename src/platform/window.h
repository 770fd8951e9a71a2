// The game window and its OpenGL context, and the delivery of window events to a sink.
#pragma once

#include <string>
#include <vector>

#include "platform/display_modes.h"
#include "platform/game_device_events.h"

namespace me {

// Receives what the window reports while events are pumped. Key codes are the engine's key
// codes (physical US positions); mouse buttons are 1 left, 2 right, 3 middle, 4 and 5 the
// side buttons.
class WindowEventSink {
public:
    virtual ~WindowEventSink() = default;
    virtual void on_quit() = 0;
    virtual void on_focus(bool active) = 0;
    virtual void on_minimized(bool minimized) = 0;
    virtual void on_resized(int width, int height) = 0;
    virtual void on_key(int code, bool down) = 0;
    virtual void on_mouse_button(int button, bool down) = 0;
    virtual void on_wheel(int steps) = 0;
    virtual void on_mouse_move(int x, int y) = 0;
};

struct WindowConfig {
    std::string title;
    int width = 1024;
    int height = 768;
};

// Creates the window with a GL context (compatibility profile, double-buffered, depth and
// stencil). False with `error` set on failure.
bool create_window(const WindowConfig& config, std::string& error);
void destroy_window();
// Size of the window's drawable area in pixels.
void window_client_size(int& width, int& height);
// Dispatches every pending event: window events to `sink`, joystick and game-controller
// events to `devices`.
void pump_window_events(WindowEventSink& sink, GameDeviceSink& devices);
void swap_window_buffers();
// Sets the swap interval and reads it back: 1 on (adaptive counts as on), 0 off.
int set_window_vsync(bool on);
void set_window_cursor_visible(bool visible);
// Keeps the pointer inside the window (fullscreen while active).
void set_window_grab(bool grab);
// Whether the pointer is over the window's drawable area.
bool cursor_in_window();

// Display modes of the window's display. False when the current mode cannot be read.
bool desktop_display_mode(int& width, int& height);
std::vector<DisplayMode> display_modes();
// The desktop area not covered by panels; false when unknown.
bool display_work_area(ScreenRect& area);
// Switches the window to real fullscreen with the display mode w × h. False with `error`.
bool set_fullscreen_display_mode(int width, int height, std::string& error);
// Leaves real fullscreen, restoring the desktop's mode. False with `error`.
bool restore_display_mode(std::string& error);
// Places the window: mode 0 a framed window whose outer rectangle is `outer`; mode 2 a
// borderless window covering `outer` (the desktop); mode 1 keeps the fullscreen placement.
void place_window(int mode, const ScreenRect& outer);
// Frame sizes around the drawable area (0 when the window has no frame or they are unknown).
void window_frame_sizes(int& left, int& top, int& right, int& bottom);
void minimize_window();
// The GL context's pixel format as name/value lines.
std::vector<std::pair<std::string, std::string>> window_pixel_format();

// Installs the desktop services of SDL (message box, browser, clipboard).
void install_sdl_desktop_services();

// Engine key code for an SDL scancode, 0 when unmapped.
int key_code_from_scancode(int scancode);

}  // namespace me
