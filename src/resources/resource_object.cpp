/*
 * Registers ResourceObject's class info, removes its cache entry on destruction, and loads it at
 * most once, remembering success or failure.
 */
#include "resources/resource_object.h"

#include "core/format.h"
#include "core/log.h"
#include "resources/resource_type.h"

namespace me {

ClassInfo ResourceObject::class_info("ResourceObject", "ResourceObject", &EngineObject::class_info);

ResourceObject::~ResourceObject() {
    forget_cached_resource(this);
    definition.reset();
    name.reset();
}

bool ResourceObject::ensure_loaded() {
    if (load_state & kLoaded) return true;
    // A failed load is never retried, and its error is logged only the first time.
    if (load_state & kFailed) return false;
    if (load()) {
        load_state |= kLoaded;
        return true;
    }
    load_state |= kFailed;
    log_error(format("%1 '%2' failed to load.", get_class_info()->script_name, name.is_string() ? name.string() : ""));
    return false;
}

}  // namespace me
