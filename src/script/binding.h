// Registration of native classes and functions, and the helpers every native function uses:
// the native object behind `this`, argument readers with fixed error texts, and the link
// between native objects and script instances.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <new>
#include <string>

#include <squirrel.h>

#include "core/log.h"
#include "core/object.h"
#include "core/script_value.h"
#include "core/string.h"
#include "script/script_host.h"

namespace me {

// The place in the source of a call: as a defaulted parameter, the place of the caller. (Our
// fuzz builds use a clang that cannot compile std::source_location.)
struct SourcePlace {
    constexpr SourcePlace(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE())
        : file_(file), line_(line) {}
    constexpr const char* file_name() const { return file_; }
    constexpr unsigned line() const { return line_; }

private:
    const char* file_;
    unsigned line_;
};

// Every registration helper below takes a one-line description of what it registers (what it
// does, its arguments, its result) and records it with the registration's place in the source,
// for the script API reference (script/api_reference.h). A binding without one is reported
// there by name and source line (for a row of a function table, the line of the table's
// registration call).

// Creates a class (derived from `base` when not null), sets its type tag and user-data size
// and stores it in `target` under `name`.
ScriptValue register_class(const ScriptValue& target, const ScriptValue* base, const char* name, void* type_tag,
                           SQInteger udsize, const char* doc = nullptr,
                           SourcePlace where = SourcePlace());
// Registers the class in the root table, derived from the parent's bound script class.
ScriptValue bind_class(ClassInfo& info, SQInteger udsize, const char* doc = nullptr,
                       SourcePlace where = SourcePlace());
// Creates a named native closure with a parameter check and stores it in `target`.
void register_function(const ScriptValue& target, const char* name, SQFUNCTION function, SQInteger nparams = 0,
                       const char* typemask = nullptr, const char* doc = nullptr,
                       SourcePlace where = SourcePlace());
// The same without a parameter check.
void register_function(const ScriptValue& target, const char* name, SQFUNCTION function, const char* doc,
                       SourcePlace where = SourcePlace());
// The same for a function that reads its own arguments, whose types `signature` gives for the
// API reference ("integer, vec2"; binding_kit.h's `arguments<...>` makes one).
void register_function(const ScriptValue& target, const char* name, SQFUNCTION function, std::string (*signature)(),
                       const char* doc, SourcePlace where = SourcePlace());
// One row of a function table: {"name", fn, "doc"} or {"name", fn, nparams, "typemask", "doc"};
// the binding kit (script/binding_kit.h) makes rows that also know their argument types.
struct FunctionEntry {
    FunctionEntry(const char* name, SQFUNCTION function, const char* doc = nullptr,
                  SourcePlace where = SourcePlace())
        : name(name), function(function), doc(doc), where(where) {}
    FunctionEntry(const char* name, SQFUNCTION function, SQInteger nparams, const char* typemask,
                  const char* doc = nullptr, SourcePlace where = SourcePlace())
        : name(name), function(function), nparams(nparams), typemask(typemask), doc(doc), where(where) {}
    FunctionEntry(const char* name, SQFUNCTION function, std::string (*signature)(), const char* doc,
                  SourcePlace where = SourcePlace())
        : name(name), function(function), signature(signature), doc(doc), where(where) {}
    const char* name;
    SQFUNCTION function;
    SQInteger nparams = 0;
    const char* typemask = nullptr;
    std::string (*signature)() = nullptr;  // the argument types, "integer, vec2"; null: not known
    const char* doc = nullptr;
    SourcePlace where;
};
// Registers every function of the table in `target`.
void register_functions(const ScriptValue& target, std::initializer_list<FunctionEntry> entries);
// Stores a value in `target` under `name`; a described value is listed in the API reference
// when it is reachable from the root table.
void register_value(const ScriptValue& target, const char* name, const ScriptValue& value, const char* doc = nullptr,
                    SourcePlace where = SourcePlace());
// A new empty table stored in the root table under `name`, or the existing one. The table's
// description may come with any of the calls that fetch it.
ScriptValue get_or_create_root_table(const char* name, const char* doc = nullptr,
                                     SourcePlace where = SourcePlace());
// Stores an integer in the VM's const table (compiled into the scripts that use it).
void register_constant(const char* name, SQInteger value);
// Describes the constants of the const table whose names start with `prefix` (a family such
// as "KEY_"); the reference lists each family as one row with its range.
void describe_constants(const char* prefix, const char* doc,
                        SourcePlace where = SourcePlace());

// The native object behind parameter 1. On failure throws "Expecting <class name>" (or the
// given text) and returns null; the caller then returns SQ_ERROR.
void* get_self_pointer(HSQUIRRELVM v, const ClassInfo& info, const char* expecting = nullptr);
template <typename T>
T* get_self(HSQUIRRELVM v, const char* expecting = nullptr) {
    return static_cast<T*>(static_cast<ScriptObject*>(get_self_pointer(v, T::class_info, expecting)));
}

// Argument readers: false after throwing "Expecting integer." / "Expecting float." /
// "Expecting string.". Integers accept floats (truncated), floats accept integers.
bool get_integer(HSQUIRRELVM v, SQInteger idx, SQInteger& out);
bool get_float(HSQUIRRELVM v, SQInteger idx, float& out);
bool get_string(HSQUIRRELVM v, SQInteger idx, const char*& out);
// A 32-bit integer argument: the low 32 bits of the script integer, sign-extended.
bool get_int32(HSQUIRRELVM v, SQInteger idx, int32_t& out);
// A flag given as bool, float or integer (non-zero is true).
bool get_flag(HSQUIRRELVM v, SQInteger idx, bool& out);
// Strictly a bool; anything else throws "Expecting bool.".
bool get_bool(HSQUIRRELVM v, SQInteger idx, bool& out);
// A resource name: a string (out set) or null (out null); anything else throws "Expecting
// resource name or null.".
bool get_resource_name(HSQUIRRELVM v, SQInteger idx, const char*& out);
SQInteger throw_error(HSQUIRRELVM v, const String& text);

// Result pushers: each pushes one value and returns 1, the count a native function returns.
inline SQInteger push_bool(HSQUIRRELVM v, bool b) {
    sq_pushbool(v, b ? SQTrue : SQFalse);
    return 1;
}
inline SQInteger push_int(HSQUIRRELVM v, SQInteger i) {
    sq_pushinteger(v, i);
    return 1;
}
inline SQInteger push_float(HSQUIRRELVM v, float f) {
    sq_pushfloat(v, f);
    return 1;
}
inline SQInteger push_string(HSQUIRRELVM v, const String& s) {
    sq_pushstring(v, s.data(), s.length());
    return 1;
}
inline SQInteger push_null(HSQUIRRELVM v) {
    sq_pushnull(v);
    return 1;
}

// Binds the instance at `idx` to a native engine object.
bool bind_instance(HSQUIRRELVM v, SQInteger idx, EngineObject* object);
// Pushes the object's instance, creating one (without running its constructor) when needed.
void push_native_object(HSQUIRRELVM v, EngineObject* object);
// The native object (engine or game object) behind the instance at `idx`, or null.
ScriptObject* native_object_at(HSQUIRRELVM v, SQInteger idx);

// Script constructor of an engine class: allocates T and binds it to `this`.
template <typename T>
SQInteger construct_engine_object(HSQUIRRELVM v) {
    T* object = new T();
    if (!bind_instance(v, 1, object)) {
        delete object;
        return SQ_ERROR;
    }
    return 0;
}

// Builds the native part of a game object of type T inside the user-data block of `this`
// (the class reserves sizeof(T)) and runs `init` on it. When `this` is already built (the
// constructor called again) `init` runs on the existing object. Throws "Expecting <class
// name>" when `this` is not an instance of T's script class.
bool begin_game_object(HSQUIRRELVM v, const ClassInfo& info, void*& block);
void finish_game_object(HSQUIRRELVM v, GameObject* object);
template <typename T, typename Init>
SQInteger construct_game_object(HSQUIRRELVM v, Init init) {
    void* block = nullptr;
    if (begin_game_object(v, T::class_info, block)) {
        T* object = new (block) T();
        init(*object);
        finish_game_object(v, object);
        return 0;
    }
    if (!block) return SQ_ERROR;
    T* object = get_self<T>(v);
    if (!object) return SQ_ERROR;
    init(*object);
    return 0;
}
template <typename T>
SQInteger construct_game_object(HSQUIRRELVM v) {
    return construct_game_object<T>(v, [](T&) {});
}

// Adds "set_owner" and "get_owner" to a class.
void register_owner_functions(const ScriptValue& cls, const ClassInfo& info);

// Binds the base classes every engine class derives from (GameObject, EngineObject).
void register_object_bindings();

}  // namespace me
