#include "support/test_vm.h"

#include <cstring>

#include "core/application.h"
#include "script/cvars.h"
#include "script/script_host.h"

namespace me {

void ensure_test_vm() {
    if (g_vm) return;
    start_headless_engine();
}

ScriptValue run_test_script(const char* source, bool* ok) {
    ensure_test_vm();
    HSQUIRRELVM v = g_vm;
    SQInteger top = sq_gettop(v);
    bool good = SQ_SUCCEEDED(sq_compilebuffer(v, source, SQInteger(std::strlen(source)), "test", SQTrue));
    ScriptValue result;
    if (good) {
        ScriptValue fn = ScriptValue::from_stack(v, -1);
        sq_settop(v, top);
        good = script_call(&result, nullptr, fn);
        if (!good) result = make_string(last_error_text().c_str());
    } else {
        result = make_string(last_error_text().c_str());
    }
    sq_settop(v, top);
    if (ok) *ok = good;
    return result;
}

}  // namespace me
