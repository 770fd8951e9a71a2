// A script VM for unit tests, set up once per test process (no window).
#pragma once

#include "core/script_value.h"

namespace me {

// Creates the engine singletons and the VM with every engine binding, once.
void ensure_test_vm();

// Compiles and runs script source with the root table as `this`. Returns the script's
// return value, or the error text as a string when it fails (`ok` tells which).
ScriptValue run_test_script(const char* source, bool* ok = nullptr);

}  // namespace me
