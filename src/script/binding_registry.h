// What the registration helpers of script/binding.h recorded about each binding: its
// description, its parameter check and where in the source it was registered. The script API
// reference (script/api_reference.h) reads it while it walks the VM's tables.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <squirrel.h>

#include "core/script_value.h"

namespace me {

// The identity of a table, class or closure in the VM (the address of its VM object).
inline const void* object_key(const HSQOBJECT& o) { return o._unVal.pRefCounted; }
inline const void* object_key(const ScriptValue& v) { return object_key(v.handle()); }

struct BindingRecord {
    std::string name;
    const char* doc = nullptr;
    std::string where;  // "src/folder/file.cpp:123"
};

struct FunctionRecord : BindingRecord {
    ScriptValue closure;      // held so that the key stays this closure's
    const void* owner = nullptr;  // the table or class it was stored in
    SQInteger nparams = 0;
    std::string typemask;
    bool typed = false;     // made by the binding kit, which reads the arguments in `signature`
    std::string signature;  // "float, vec2"; empty for none
};

struct BindingRegistry {
    std::map<const void*, FunctionRecord> functions;  // by closure
    std::map<const void*, BindingRecord> tables;      // root tables of functions, by table
    std::map<const void*, BindingRecord> classes;     // by class
    std::map<std::pair<const void*, std::string>, BindingRecord> values;  // by owner and name
    std::vector<BindingRecord> constant_families;      // name = prefix
};

// The records of every registration made so far in this process.
const BindingRegistry& binding_registry();

// "src/x/y.cpp:12" for a source location (the path from its last top-level project folder).
std::string binding_site(const char* file, unsigned line);

}  // namespace me
