// Script classes of clips (ClipResource, ClipObject, ClipTextObject, Clip and the channel
// controllers), the clip tick constants, and SceneObject's play_clip, play_clip_to and get_clip.
#pragma once

#include "core/object.h"

namespace me {

namespace clip {
class Clip;
}

// Registers the clip classes; runs after the scene bindings (it adds methods to SceneObject).
void register_clip_bindings();

// Points g_clip_hooks (clip/clip.h) and the clip kind's from_definition
// (resources/resource_type.h) at the script side; wire_engine() runs it.
void install_clip_hooks();

// The clip the instantiator of the clip resource `name` builds, or null after logging.
Ref<clip::Clip> instantiate_clip(const char* name);

}  // namespace me
