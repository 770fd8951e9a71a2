/*
 * Gives tests one shared script VM: the engine starts headless on first use, then runs each script
 * against it.
 */
#include "support/test_vm.h"

#include "app/engine.h"
#include "script/script_host.h"

namespace me {

void ensure_test_vm() {
    if (g_vm) return;
    start_headless_engine();
}

ScriptValue run_test_script(const char* source, bool* ok) {
    ensure_test_vm();
    ScriptValue result;
    bool good = run_script_source(source, "test", &result);
    if (ok) *ok = good;
    return result;
}

}  // namespace me
