#pragma once

namespace me {
// The System functions of the application: quitting, activity, screen size, frame rate and
// video-mode changes.
void register_app_bindings();
}
