// The SDL side of the joystick and game-controller events (used by the window's event pump).
#pragma once

#include <SDL.h>

#include "platform/game_device_events.h"

namespace me {

// Opens or closes devices on arrival and removal and reports the event to the sink. False
// for an event that is not about a joystick or game controller.
bool dispatch_game_device_event(const SDL_Event& e, GameDeviceSink& sink);

}  // namespace me
