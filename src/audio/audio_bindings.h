/*
 * Declares register_audio_bindings, taking no arguments and returning nothing.
 */
#pragma once

namespace me {
void register_audio_bindings();
}
