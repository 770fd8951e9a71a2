// Registration of native classes and functions, and the helpers every native function uses:
// the native object behind `this`, argument readers with fixed error texts, and the link
// between native objects and script instances.
#pragma once

#include <cstdint>
#include <new>

#include <squirrel.h>

#include "core/object.h"
#include "core/string.h"
#include "script/script_value.h"

namespace me {

// Creates a class (derived from `base` when not null), sets its type tag and user-data size
// and stores it in `target` under `name`.
ScriptValue register_class(const ScriptValue& target, const ScriptValue* base, const char* name, void* type_tag,
                           SQInteger udsize);
// Registers the class in the root table, derived from the parent's bound script class.
ScriptValue bind_class(ClassInfo& info, SQInteger udsize);
// Creates a named native closure with a parameter check and stores it in `target`.
void register_function(const ScriptValue& target, const char* name, SQFUNCTION function, SQInteger nparams = 0,
                       const char* typemask = nullptr);
// Stores a value in `target` under `name`.
void register_value(const ScriptValue& target, const char* name, const ScriptValue& value);
// A new empty table stored in the root table under `name`, or the existing one.
ScriptValue get_or_create_root_table(const char* name);

// The native object behind parameter 1. On failure throws "Expecting <script name>" and
// returns null; the caller then returns SQ_ERROR.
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
SQInteger throw_error(HSQUIRRELVM v, const String& text);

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
// (the class reserves sizeof(T)). Returns false when `this` is already built, or after
// throwing "Expecting <name>" when `this` is not an instance of T's script class.
bool begin_game_object(HSQUIRRELVM v, const ClassInfo& info, void*& block);
void finish_game_object(HSQUIRRELVM v, GameObject* object);
template <typename T>
SQInteger construct_game_object(HSQUIRRELVM v) {
    void* block = nullptr;
    if (begin_game_object(v, T::class_info, block)) finish_game_object(v, new (block) T());
    else if (block == nullptr) return SQ_ERROR;
    return 0;
}

// Adds "set_owner" and "get_owner" to a class.
void register_owner_functions(const ScriptValue& cls, const ClassInfo& info, const char* expecting);

// Registers every native class and function table of the engine, in order.
void register_engine_bindings();

}  // namespace me
