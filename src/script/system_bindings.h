// The System table's functions of the script layer and the class HTTPPost. Other layers add
// their own System functions from their bindings files.
#pragma once

#include "core/script_value.h"

namespace me {
void register_system_table();
// Angle conversions between degrees, radians and rotations (system_rotations.cpp).
void register_rotation_functions(const ScriptValue& system);
// Desktop services and the inert ones this platform lacks (system_platform_services.cpp).
void register_platform_services(const ScriptValue& system);
// The System functions that register_system_table() adds beyond its own.
inline void register_system_extras(const ScriptValue& system) {
    register_rotation_functions(system);
    register_platform_services(system);
}
// The class HTTPPost (http_post.cpp).
void register_http_post_class();
}  // namespace me
