// The game window and its OpenGL context.
#pragma once

namespace me {

// Creates the window (title from system::window_title) with a GL context. Fatal on failure.
void create_window();
void destroy_window();
bool window_exists();
// Dispatches every pending window event into the input state (keys, mouse, focus, close).
void pump_window_events();
void swap_window_buffers();
// Applies a changed system::vsync or system::cursor.
void apply_window_settings(bool force);

}  // namespace me
