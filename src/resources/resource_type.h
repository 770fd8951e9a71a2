// Resource kinds, their definitions tables and caches, and lookup of resources by name.
#pragma once

#include "core/array.h"
#include "core/object.h"
#include "core/script_value.h"
#include "resources/resource_object.h"

namespace me {

struct ResourceType {
    ResourceType(const char* kind_name, const char* definitions_name, const char* base_class_name);

    const char* kind_name;         // "texture", used in messages and by cache_resource
    const char* definitions_name;  // "g_texture_defs"
    const char* base_class_name;   // the kind's base resource class
    Array<ClassInfo*> implementations;
    ScriptValue definitions;  // the definitions table, also in the root table
    ScriptValue cache;        // name → native object pointer (non-owning)
    // Kinds whose resources scripts build themselves: the resource a definition holds, or null
    // after logging why not. Replaces creating and loading one from an implementation class.
    Ref<ResourceObject> (*from_definition)(const ScriptValue& name, const ScriptValue& definition) = nullptr;
    ResourceType* next;

    static ResourceType* first;
    static ResourceType* find(const char* kind_name);
};

namespace resource_types {
extern ResourceType texture, sprite, font, sound, emitter, clip, curve, shader, material, mesh, model, anim;
}

// Creates the definitions and cache tables of every kind and collects the implementing
// classes (classes naming the kind and having a factory). Runs once, before any script.
void setup_resource_types();

// The resource of `kind` named `name`: from the cache, or created from its definition and
// loaded. Null after logging when it cannot be had.
Ref<ResourceObject> get_resource(ResourceType& kind, const ScriptValue& name);
Ref<ResourceObject> get_resource(ResourceType& kind, const char* name);

// An empty definition with "_name" set, replacing an existing one after a warning.
ScriptValue add_definition(ResourceType& kind, const char* name);

// Resources kept loaded for the whole run (room for 1000 is reserved at start-up).
extern Array<Ref<ResourceObject>>* g_resource_keep_alive;

// Keeps the resource loaded for the rest of the run; logs unknown kinds.
void cache_resource(const char* kind_name, const char* name);

// Called by a resource when it dies: forgets it in its kind's cache.
void forget_cached_resource(ResourceObject* resource);

// Reading definition keys: numbers fall back to the default when absent or not numbers
// (integers convert to float); bools use the language's truth value when present.
float definition_number(const ScriptValue& definition, const char* key, float fallback);
bool definition_bool(const ScriptValue& definition, const char* key, bool fallback);
// The string at `key`, or null when absent or not a string (valid while the definition lives).
const char* definition_string(const ScriptValue& definition, const char* key);
// Reads `count` numbers from the array at `key`; elements that are not numbers keep their
// value in `out`. False when the key is not an array.
bool definition_numbers(const ScriptValue& definition, const char* key, float* out, int count);
// The value at `key` (null when absent); `present` tells a missing key from a null value.
ScriptValue definition_value(const ScriptValue& definition, const char* key, bool* present = nullptr);
// Elements of a script array: its size (−1 when `array` is not an array) and element i.
SQInteger array_size(const ScriptValue& array);
ScriptValue array_element(const ScriptValue& array, SQInteger i);
// A number as float; false for other types.
bool value_number(const ScriptValue& value, float& out);

}  // namespace me
