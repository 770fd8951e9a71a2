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

// The clip the instantiator of the clip resource `name` builds, or null after logging.
Ref<clip::Clip> instantiate_clip(const char* name);

}  // namespace me
