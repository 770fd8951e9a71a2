#pragma once

namespace me {
// The resource classes of meshes, models and animations (bound so that the resource cache
// finds their factories).
void register_assets3d_bindings();
}
