#pragma once

namespace me {

// View2d, Scene and SceneObject, and the text palette (System.set_text_color).
void register_scene2d_bindings();

// Points g_scene_callbacks (scene2d/scene.h) at the calls into scripts; wire_engine() runs it.
void install_scene2d_hooks();

}  // namespace me
