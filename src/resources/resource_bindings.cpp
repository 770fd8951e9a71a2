// Resource kinds in the VM: the definitions tables, the class ResourceObject and
// System.cache_resource.
#include "resources/resource_bindings.h"
#include "resources/curve.h"
#include "resources/resource_object.h"
#include "resources/resource_type.h"
#include "script/binding_kit.h"

namespace me {


void register_resource_class() {
    bind_class(ResourceObject::class_info, 0,
               "Root of the resource classes: a named resource loaded once from its definition and shared.");
    // Curves are plain data read by other parts; scripts only name them.
    bind_class(Curve::class_info, 0, "A curve resource (g_curve_defs): keyed values that scripts name, with no methods.");
}

void register_resource_bindings() {
    setup_resource_types();
    register_functions(get_or_create_root_table("System"),
                       {bind_function<cache_resource>(
                           "cache_resource", "(kind, name): loads the resource of that kind (\"texture\", \"sprite\", "
                                             "\"sound\", ...) and keeps it loaded for the whole run.")});
}

}  // namespace me
