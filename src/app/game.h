// The game: start-up with the window, the frame loop and shutdown.
#pragma once

namespace me {

bool initialize();
void frame();
void terminate();
void shutdown();
int run();

}  // namespace me
