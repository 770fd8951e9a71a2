// Resource kinds in the VM: the definitions tables, the class ResourceObject and
// System.cache_resource.
#include "resources/resource_bindings.h"
#include "resources/curve.h"
#include "resources/resource_object.h"
#include "resources/resource_type.h"
#include "script/binding.h"

namespace me {

namespace {
SQInteger cache_resource_fn(HSQUIRRELVM v) {
    const char *kind, *name;
    if (!get_string(v, 2, kind) || !get_string(v, 3, name)) return SQ_ERROR;
    cache_resource(kind, name);
    return 0;
}
}  // namespace

void register_resource_class() {
    bind_class(ResourceObject::class_info, 0,
               "Root of the resource classes: a named resource loaded once from its definition and shared.");
    // Curves are plain data read by other parts; scripts only name them.
    bind_class(Curve::class_info, 0, "A curve resource (g_curve_defs): keyed values that scripts name, with no methods.");
}

void register_resource_bindings() {
    setup_resource_types();
    register_function(get_or_create_root_table("System"), "cache_resource", cache_resource_fn,
                      "(kind, name): loads the resource of that kind (\"texture\", \"sprite\", \"sound\", ...) and "
                      "keeps it loaded for the whole run.");
}

}  // namespace me
