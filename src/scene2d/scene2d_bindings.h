#pragma once

namespace me {

// View2d, Scene and SceneObject, and the text palette (System.set_text_color).
void register_scene2d_bindings();

}  // namespace me
