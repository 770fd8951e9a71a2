#pragma once

namespace me {
// The script classes ModelObject and World3d.
void register_scene3d_bindings();
}
