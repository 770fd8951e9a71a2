/*
 * Registers the mesh, model and animation resource classes through bind_class, one call per class
 * with a short description string, so the binding layer knows each class's info.
 */
#include "assets3d/assets3d_bindings.h"

#include "assets3d/anim.h"
#include "assets3d/mesh.h"
#include "script/binding.h"

namespace me {

void register_assets3d_bindings() {
    bind_class(MeshResource::class_info, 0, "A mesh resource (g_mesh_resource_defs) read from a COLLADA document.");
    bind_class(ModelResource::class_info, 0, "A model resource (g_model_defs): a mesh with its materials.");
    bind_class(AnimResource::class_info, 0, "An animation resource (g_anim_resource_defs) read from a COLLADA document.");
}

}  // namespace me
