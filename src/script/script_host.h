// The script VM: creation, print and error handlers, script loading and the routines the
// engine uses to call into scripts.
#pragma once

#include <cstdint>

#include <squirrel.h>

#include "core/array.h"
#include "core/string.h"
#include "core/script_value.h"

namespace me {

struct ScriptHost {
    bool error_location_captured = false;
    String error_function;
    String error_source;
    int64_t error_line = -1;
    String compile_error_message;
    String compile_error_source;
    int64_t compile_error_line = -1;
    int64_t compile_error_column = -1;
    // The game's application object (the boot script's result); every engine callback to the
    // game is a slot of it.
    ScriptValue application_object;
};
extern ScriptHost* g_script_host;

// The name of a script callback or slot, made into a script string once. Static instances
// link themselves into one list; names with a fixed id take it in the name table when the
// table is built, the others keep their string to themselves, so the name table's run-time
// ids stay for the scripts' own names.
struct ScriptName {
    explicit ScriptName(const char* text, int fixed_id = -1);
    const char* text;
    int fixed_id;
    int index = -1;                          // fixed id once the table is built
    mutable ScriptValue* string = nullptr;  // names without a fixed id: made on first use
    ScriptName* next;
};

// The first of every ScriptName, in no particular order; each links to the next.
const ScriptName* first_script_name();

// The description of one callback the engine raises, for the script API reference: who
// receives it ("application object", "SceneObject instance"), its name, its arguments and what
// it means. Static instances sit next to the code that raises the callback and link themselves
// into one list. A ScriptName without a fixed id, or with one of the callback ids, names a
// callback and needs one of these.
struct CallbackDoc {
    CallbackDoc(const char* receiver, const char* name, const char* arguments, const char* text);
    const char* receiver;
    const char* name;
    const char* arguments;
    const char* text;
    const CallbackDoc* next;
};
const CallbackDoc* first_callback_doc();

namespace names {
extern ScriptName update, init, preinit, render, preinit_render, key_down, key_up, handle_xbutton;
extern ScriptName application_will_terminate, screen_resolution_changed;
}  // namespace names

class ScriptNameTable {
public:
    static constexpr int kFixedIds = 155;
    // Fixed ids from this one on name callbacks of the application object (the ones below are
    // shader parameter names and "root").
    static constexpr int kFirstCallbackId = 41;
    void build();
    // Id of a script string, added with the next free id when new; -1 for a non-string.
    int intern(const ScriptValue& name);
    int intern(const char* name);
    ScriptValue name_object(int index) const;
    const ScriptValue& name_of(const ScriptName& n);

private:
    ScriptValue table_;
    Array<ScriptValue> names_;
    int next_id_ = kFixedIds;
};
extern ScriptNameTable* g_names;

// A value handed to a script call.
class ScriptArg {
public:
    ScriptArg(int v) : kind_(Int), i_(v) {}
    ScriptArg(int64_t v) : kind_(Int), i_(v) {}
    ScriptArg(long long v) : kind_(Int), i_(int64_t(v)) {}
    ScriptArg(double v) : kind_(Float), f_(v) {}
    ScriptArg(float v) : kind_(Float), f_(v) {}
    ScriptArg(bool v) : kind_(Bool), i_(v) {}
    ScriptArg(const char* v) : kind_(Text), s_(v) {}
    ScriptArg(const ScriptValue& v) : kind_(Value), v_(&v) {}
    void push(HSQUIRRELVM v) const;

private:
    enum Kind { Int, Float, Bool, Text, Value } kind_;
    int64_t i_ = 0;
    double f_ = 0;
    const char* s_ = nullptr;
    const ScriptValue* v_ = nullptr;
};

void initialize_vm();
ScriptValue make_string(const char* text);
ScriptValue root_table();

// Calls `function` with `self` (root table when null) and the arguments. On failure logs the
// failure text and returns false.
bool script_call(ScriptValue* result, const ScriptValue* self, const ScriptValue& function,
                 std::initializer_list<ScriptArg> args = {});
// Looks the slot up on `object` (root table when null). A missing slot answers false. A script
// error inside the call shows the failure text and ends the process with exit code 3.
bool call_method(ScriptValue* result, const ScriptValue* object, const ScriptValue& name,
                 std::initializer_list<ScriptArg> args = {});
bool call_method(ScriptValue* result, const ScriptValue* object, const ScriptName& name,
                 std::initializer_list<ScriptArg> args = {});
// call_method on the application object; false when there is none or it lacks the slot.
bool call_app(const ScriptName& name, std::initializer_list<ScriptArg> args = {}, ScriptValue* result = nullptr);
// Calls a slot of the application object and converts its result to bool; a missing slot is
// a warning and the answer false.
bool call_bool(const ScriptName& name, std::initializer_list<ScriptArg> args = {});
// The language's truth value of a script value.
bool script_truth(const ScriptValue& value);

String failure_text();
String last_error_text();
String callstack_text();
// The compile error as logged: "Compile error in '%1', line %2, column %3: %4."
String compile_error_text();

// Compiles and runs the built-in boot script; its result becomes the application object.
void run_boot_script();

// Compiles `source` (named `name` in messages) and runs it with the root table as `this`.
// On success `result` holds the returned value; on failure it holds the error text as a
// string. For tests, benchmarks and fuzzers.
bool run_script_source(const char* source, const char* name, ScriptValue* result = nullptr);

// Registered on System.
SQInteger sq_load_script(HSQUIRRELVM v);
SQInteger sq_run_script(HSQUIRRELVM v);
// Loads a script file (source, or a precompiled ".bin" next to it) and pushes the closure.
// Throws a script error on failure.
SQInteger load_script_to_stack(HSQUIRRELVM v, const char* path);

// Reads an array element without resolving a stored weak reference.
bool raw_array_get(HSQUIRRELVM v, SQInteger array_index, SQInteger element, HSQOBJECT& out);

// Fatal error for a VM call that cannot fail in a correct program.
[[noreturn]] void unexpected_failure(const char* call_text);

}  // namespace me
