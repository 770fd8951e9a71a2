#include "assets3d/assets3d_bindings.h"

#include "assets3d/anim.h"
#include "assets3d/mesh.h"
#include "script/binding.h"

namespace me {

void register_assets3d_bindings() {
    bind_class(MeshResource::class_info, 0);
    bind_class(ModelResource::class_info, 0);
    bind_class(AnimResource::class_info, 0);
}

}  // namespace me
