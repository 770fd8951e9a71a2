/*
 * Keeps the list of resource kinds and resolves a kind and a name to a loaded resource. Each kind
 * has a definitions table that scripts can see and a cache from name to native object.
 * setup_resource_types must run first: it creates those tables and collects each kind's
 * implementing classes. get_resource checks the cache, reads the definition, and builds the object
 * through the kind's from_definition hook or through an implementing class. It then loads the
 * object and records it in the cache, and forget_cached_resource removes that entry when the
 * object dies. The remaining helpers read typed values from definition tables and script arrays,
 * restoring the VM stack top after each read.
 */
#include "resources/resource_type.h"

#include <cstring>

#include "core/format.h"
#include "core/log.h"
#include "resources/resource_object.h"
#include "script/binding.h"
#include "script/script_host.h"

namespace me {

ResourceType* ResourceType::first = nullptr;

// Each global kind below registers itself here when it is constructed; p points at the link to
// update, so an empty list needs no separate branch.
ResourceType::ResourceType(const char* kind, const char* defs, const char* base)
    : kind_name(kind), definitions_name(defs), base_class_name(base), next(nullptr) {
    // Appended so that the list keeps declaration order.
    ResourceType** p = &first;
    while (*p) p = &(*p)->next;
    *p = this;
}

// Searches by exact name; an unknown kind gives null, which cache_resource reports.
ResourceType* ResourceType::find(const char* kind) {
    for (ResourceType* t = first; t; t = t->next)
        if (std::strcmp(t->kind_name, kind) == 0) return t;
    return nullptr;
}

namespace resource_types {
// This order is the list order that find and setup_resource_types walk.
ResourceType texture("texture", "g_texture_defs", "Texture");
ResourceType sprite("sprite", "g_sprite_defs", "Sprite");
ResourceType font("font", "g_font_defs", "Font");
ResourceType sound("sound", "g_sound_defs", "Sound");
ResourceType emitter("emitter", "g_emitter_defs", "EmitterResource");
ResourceType clip("clip", "g_clip_resource_defs", "ClipResource");
ResourceType curve("curve", "g_curve_defs", "Curve");
ResourceType shader("shader", "g_shader_defs", "Shader");
ResourceType material("material", "g_material_defs", "Material");
ResourceType mesh("mesh", "g_mesh_resource_defs", "MeshResource");
ResourceType model("model", "g_model_defs", "ModelResource");
ResourceType anim("anim", "g_anim_resource_defs", "AnimResource");
}  // namespace resource_types

namespace {

// Creates an empty table on the VM stack, wraps it in a ScriptValue and pops it, leaving the stack
// as it was.
ScriptValue new_table() {
    sq_newtable(g_vm);
    ScriptValue t = ScriptValue::from_stack(g_vm, -1);
    sq_pop(g_vm, 1);
    return t;
}

// Pushes table[key] and returns true when present.
bool push_slot(const ScriptValue& table, const ScriptValue& key) {
    table.push(g_vm);
    key.push(g_vm);
    // sq_rawget replaces the key with the value, so on success the table below it is removed; on
    // failure only the table is popped, and delegates are never consulted.
    if (SQ_SUCCEEDED(sq_rawget(g_vm, -2))) {
        sq_remove(g_vm, -2);
        return true;
    }
    sq_pop(g_vm, 1);
    return false;
}

bool push_definition_key(const ScriptValue& definition, const char* key) {
    // A definition that is not a table reads as having no keys, so each definition reader returns
    // its fallback.
    if (definition.type() != OT_TABLE) return false;
    return push_slot(definition, make_string(key));
}

}  // namespace

void setup_resource_types() {
    for (ResourceType* t = ResourceType::first; t; t = t->next) {
        // Only missing tables are made, so a second call keeps existing definitions and caches
        // while the implementation lists are rebuilt.
        if (t->definitions.is_null()) {
            t->definitions = new_table();
            register_value(root_table(), t->definitions_name, t->definitions,
                           "Definitions of one resource kind: resource name → definition table, read when the "
                           "resource is first fetched.");
        }
        if (t->cache.is_null()) t->cache = new_table();
        t->implementations.clear();
    }
    // Every class that names a kind and has a factory implements it; the last one found
    // comes first.
    for (ClassInfo* c = ClassInfo::first; c; c = c->next) {
        if (!c->resource_type || !c->factory) continue;
        Array<ClassInfo*>& list = c->resource_type->implementations;
        // Growing by one and shifting right inserts c at the front: [A, B] becomes [A, B, null],
        // then [A, A, B], then [c, A, B].
        list.append(nullptr);
        for (int32_t i = list.count() - 1; i > 0; --i) list[i] = list[i - 1];
        list[0] = c;
    }
}

Ref<ResourceObject> get_resource(ResourceType& kind, const char* name) { return get_resource(kind, make_string(name)); }

Ref<ResourceObject> get_resource(ResourceType& kind, const ScriptValue& name) {
    HSQUIRRELVM v = g_vm;
    SQInteger top = sq_gettop(v);
    // Used only in messages; a name that is not a string prints as empty.
    const char* name_text = name.is_string() ? name.string() : "";
    // Kinds built by scripts resolve the definition every time: a definition replaced while
    // its old resource lives on must not hand out the old one.
    if (!kind.from_definition && push_slot(kind.cache, name)) {
        SQUserPointer p = nullptr;
        // A null pointer in a cache slot falls through to a fresh lookup and load.
        sq_getuserpointer(v, -1, &p);
        sq_settop(v, top);
        if (p) return Ref<ResourceObject>(static_cast<ResourceObject*>(p));
    }
    if (!push_slot(kind.definitions, name)) {
        log_error(format("Can't load %1 '%2', def not found.", kind.kind_name, name_text));
        return {};
    }
    // The handle is taken before the stack is reset, so the definition outlives its stack slot.
    ScriptValue definition = ScriptValue::from_stack(v, -1);
    sq_settop(v, top);

    if (kind.from_definition) {
        // The hook's resource gets the name and definition only where it set none itself, and it
        // is loaded like any other; a failed load returns null and nothing is cached.
        Ref<ResourceObject> resource = kind.from_definition(name, definition);
        if (!resource) return {};
        if (resource->name.is_null()) resource->name = name;
        if (resource->definition.is_null()) resource->definition = definition;
        if (!resource->ensure_loaded()) return {};
        // Caching only an uncached resource keeps at most one entry per object, and cached_in lets
        // its destructor find that entry.
        if (!resource->cached_in) {
            kind.cache.push(v);
            name.push(v);
            sq_pushuserpointer(v, resource.get());
            if (SQ_FAILED(sq_rawset(v, -3))) unexpected_failure("sq_rawset( v, top + 1 )");
            sq_settop(v, top);
            resource->cached_in = &kind;
        }
        return resource;
    }

    const char* class_name = definition_string(definition, "_class");
    ClassInfo* implementation = nullptr;
    if (!class_name || !*class_name) {
        if (kind.implementations.count() > 1) {
            log_error(format("Can't load %1 '%2', class can be omit if there is only one implementation class. "
                             "Please contant the programmer.",
                             kind.kind_name, name_text));
            return {};
        }
        // With no "_class" and no implementation, implementation stays null and the generic
        // failure below is logged.
        if (kind.implementations.count() == 1) implementation = kind.implementations[0];
    } else {
        // If several classes match, the one later in implementations wins, which is the one found
        // earlier by setup_resource_types.
        for (ClassInfo* c : kind.implementations)
            if (std::strcmp(c->class_name, class_name) == 0) implementation = c;
        if (!implementation) {
            log_error(format("Can't load %1 '%2', class '%3' implementing this resource was not found.",
                             kind.kind_name, name_text, class_name));
            return {};
        }
    }

    Ref<ResourceObject> resource;
    if (implementation) {
        // The new object is wrapped in a Ref at once, so resetting it after a failed load drops
        // it.
        resource = Ref<ResourceObject>(implementation->factory());
        resource->name = name;
        resource->definition = definition;
        if (!resource->ensure_loaded()) resource.reset();
    }
    if (!resource) {
        log_error(format("Can't load %1 '%2'.", kind.kind_name, name_text));
        return {};
    }
    // The same insertion as above, keyed by the requested name.
    if (!resource->cached_in) {
        kind.cache.push(v);
        name.push(v);
        sq_pushuserpointer(v, resource.get());
        if (SQ_FAILED(sq_rawset(v, -3))) unexpected_failure("sq_rawset( v, top + 1 )");
        sq_settop(v, top);
        resource->cached_in = &kind;
    }
    return resource;
}

void forget_cached_resource(ResourceObject* resource) {
    ResourceType* kind = resource->cached_in;
    if (!kind || !g_vm) return;
    // Clearing cached_in first makes a repeated call do nothing; without a VM there is no cache to
    // edit.
    resource->cached_in = nullptr;
    HSQUIRRELVM v = g_vm;
    SQInteger top = sq_gettop(v);
    kind->cache.push(v);
    resource->name.push(v);
    // Removes the entry under the resource's current name; SQFalse means the old value is not
    // pushed.
    sq_rawdeleteslot(v, -2, SQFalse);
    sq_settop(v, top);
}

ScriptValue add_definition(ResourceType& kind, const char* name) {
    HSQUIRRELVM v = g_vm;
    SQInteger top = sq_gettop(v);
    ScriptValue key = make_string(name);
    // An existing definition only draws a warning; the new table below takes its slot.
    if (push_slot(kind.definitions, key)) {
        log_warning(format("Overriding %1 def '%1'.", kind.kind_name, name));
        sq_settop(v, top);
    }
    ScriptValue definition = new_table();
    // The definition records its own key under "_name".
    register_value(definition, "_name", key);
    kind.definitions.push(v);
    key.push(v);
    definition.push(v);
    if (SQ_FAILED(sq_rawset(v, -3))) unexpected_failure("sq_rawset( v, top + 1 )");
    sq_settop(v, top);
    return definition;
}

// The strong references held here keep each resource alive for as long as the array holds it.
Array<Ref<ResourceObject>>* g_resource_keep_alive = nullptr;

void cache_resource(const char* kind_name, const char* name) {
    ResourceType* kind = ResourceType::find(kind_name);
    if (!kind) {
        log_error(format("Can't cache resource '%1', unknown resource type '%2'.", name, kind_name));
        return;
    }
    // A failed lookup has already been logged in get_resource, so nothing is added.
    if (Ref<ResourceObject> r = get_resource(*kind, name)) g_resource_keep_alive->append(r);
}

float definition_number(const ScriptValue& definition, const char* key, float fallback) {
    SQInteger top = sq_gettop(g_vm);
    float value = fallback;
    if (push_definition_key(definition, key)) {
        SQObjectType t = sq_gettype(g_vm, -1);
        // Integers are read through sq_getfloat, so 3 becomes 3.0f; any other type leaves the
        // fallback.
        if (t == OT_INTEGER || t == OT_FLOAT) {
            SQFloat f;
            sq_getfloat(g_vm, -1, &f);
            value = f;
        }
    }
    sq_settop(g_vm, top);
    return value;
}

bool definition_bool(const ScriptValue& definition, const char* key, bool fallback) {
    SQInteger top = sq_gettop(g_vm);
    bool value = fallback;
    if (push_definition_key(definition, key)) {
        SQBool b;
        // Any present value counts by the VM's truth rules, so a present null gives false rather
        // than the fallback.
        sq_tobool(g_vm, -1, &b);
        value = b != SQFalse;
    }
    sq_settop(g_vm, top);
    return value;
}

const char* definition_string(const ScriptValue& definition, const char* key) {
    SQInteger top = sq_gettop(g_vm);
    const char* s = nullptr;
    // The string stays alive: the definition table holds it.
    if (push_definition_key(definition, key) && sq_gettype(g_vm, -1) == OT_STRING) sq_getstring(g_vm, -1, &s);
    sq_settop(g_vm, top);
    return s;
}

bool definition_numbers(const ScriptValue& definition, const char* key, float* out, int count) {
    SQInteger top = sq_gettop(g_vm);
    // Copies at most min(count, size) values: with count 3 and [1, "x"], out[0] becomes 1, out[1]
    // keeps its value, out[2] is untouched, and the result is still true.
    bool ok = push_definition_key(definition, key) && sq_gettype(g_vm, -1) == OT_ARRAY;
    if (ok) {
        SQInteger n = sq_getsize(g_vm, -1);
        for (int i = 0; i < count && i < n; ++i) {
            sq_pushinteger(g_vm, i);
            // The element is pushed above the array and popped again, so the array stays at -2 for
            // the next index.
            if (SQ_SUCCEEDED(sq_rawget(g_vm, -2))) {
                SQObjectType t = sq_gettype(g_vm, -1);
                if (t == OT_INTEGER || t == OT_FLOAT) {
                    SQFloat f;
                    sq_getfloat(g_vm, -1, &f);
                    out[i] = f;
                }
                sq_pop(g_vm, 1);
            }
        }
    }
    sq_settop(g_vm, top);
    return ok;
}

ScriptValue definition_value(const ScriptValue& definition, const char* key, bool* present) {
    SQInteger top = sq_gettop(g_vm);
    ScriptValue value;
    bool found = push_definition_key(definition, key);
    // found is true for a key that holds null, which is how present tells that case from a missing
    // key.
    if (found) value = ScriptValue::from_stack(g_vm, -1);
    sq_settop(g_vm, top);
    if (present) *present = found;
    return value;
}

SQInteger array_size(const ScriptValue& array) {
    // −1 marks a non-array, so callers can tell it from an empty array, which gives 0.
    if (array.type() != OT_ARRAY) return -1;
    array.push(g_vm);
    SQInteger n = sq_getsize(g_vm, -1);
    sq_pop(g_vm, 1);
    return n;
}

ScriptValue array_element(const ScriptValue& array, SQInteger i) {
    SQInteger top = sq_gettop(g_vm);
    ScriptValue value;
    array.push(g_vm);
    sq_pushinteger(g_vm, i);
    // An index out of range leaves value null, the same as a stored null.
    if (SQ_SUCCEEDED(sq_rawget(g_vm, -2))) value = ScriptValue::from_stack(g_vm, -1);
    sq_settop(g_vm, top);
    return value;
}

bool value_number(const ScriptValue& value, float& out) {
    // Reads the handle's union directly by its type tag, without touching the VM stack.
    if (value.type() == OT_INTEGER) {
        out = float(value.handle()._unVal.nInteger);
        return true;
    }
    if (value.type() == OT_FLOAT) {
        out = float(value.handle()._unVal.fFloat);
        return true;
    }
    return false;
}

}  // namespace me
