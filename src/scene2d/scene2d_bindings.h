#pragma once

namespace me {

// View2d, Scene and SceneObject.
void register_scene2d_bindings();

}  // namespace me
