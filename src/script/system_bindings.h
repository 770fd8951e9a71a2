// The System table's functions of the script layer and the class HTTPPost. Other layers add
// their own System functions from their bindings files.
#pragma once

#include "core/script_value.h"

namespace me {
void register_system_table();
void register_system_extras(const ScriptValue& system);
void register_http_post_class();
}  // namespace me
