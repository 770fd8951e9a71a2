#include "resources/resource_type.h"

namespace me {

void register_resource_bindings() { setup_resource_types(); }

}  // namespace me
