#pragma once

namespace me {
// The System functions of the application: quitting, activity, screen size, frame rate and
// video-mode changes.
void register_app_bindings();
// What System.change_video_mode does in a program with a window.
void set_change_video_mode_hook(void (*hook)());
}
