// The game window and its OpenGL context, and the delivery of window events to a sink.
#pragma once

#include <string>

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
// Dispatches every pending window event to the sink.
void pump_window_events(WindowEventSink& sink);
void swap_window_buffers();
void set_window_vsync(bool on);
void set_window_cursor_visible(bool visible);

// Installs the desktop services of SDL (message box, browser, clipboard).
void install_sdl_desktop_services();

// Engine key code for an SDL scancode, 0 when unmapped.
int key_code_from_scancode(int scancode);

}  // namespace me
