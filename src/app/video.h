// The game window's presentation: the three modes (window, borderless desktop window, real
// fullscreen), the display mode, placement, vertical synchronisation and the cursor, driven by
// the video CVars. The SDL calls are behind platform/window.h; the choices are made here.
#pragma once

namespace me {

// Reads the desktop and its modes, creates the window and its GL context, applies the display
// settings and vertical synchronisation. False after logging why.
bool open_video();
// When a video CVar changed: applies the settings again, updates the screen size and calls
// "screen_resolution_changed".
void update_display_settings();
// Applies changed `system::vsync` and `system::cursor`; `force` applies the cursor even
// when unchanged (open_video has applied vertical synchronisation).
void apply_window_settings(bool force);
// Focus and minimization as the window reports them.
void video_focus_changed(bool active);
void video_minimized(bool minimized);
// Back to the desktop's display mode (shutdown and the fatal path).
void restore_video_display_mode();
// The mode in force: 0 window, 1 fullscreen, 2 desktop window.
int actual_video_mode();

}  // namespace me
