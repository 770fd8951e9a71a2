/*
 * Puts native classes, functions, values, tables and constants into the VM and records each one in
 * a registry that api_reference reads, keyed by the VM object's key. It also supplies the argument
 * readers that native functions use: on a wrong or missing argument they set a Squirrel error and
 * return false. An EngineObject is a separate object that its instance points to, and its release
 * hook deletes it. A GameObject lives in the instance's user-data block, and its hook only runs
 * the destructor. checked_object tells native instances apart by which of these two hooks is set.
 * A GameObject is built by calling begin_game_object, constructing into the block, then calling
 * finish_game_object.
 */
#include "script/binding.h"

#include <cmath>
#include <cstdint>
#include <new>

#include "script/binding_registry.h"

#include "core/format.h"
#include "core/log.h"
#include "script/script_host.h"

namespace me {

namespace {

SQInteger engine_object_release_hook(SQUserPointer p, SQInteger) {
    // The instance's user pointer holds the ScriptObject part, so it is cast back through
    // ScriptObject. The instance link is cleared before the object is deleted.
    auto* object = static_cast<EngineObject*>(static_cast<ScriptObject*>(p));
    object->clear_instance();
    delete object;
    return 1;
}

SQInteger game_object_release_hook(SQUserPointer p, SQInteger) {
    // No delete here, because the object lives in the instance's user-data block (the class is
    // bound with udsize sizeof(GameObject)).
    auto* object = static_cast<GameObject*>(static_cast<ScriptObject*>(p));
    object->clear_instance();
    object->~GameObject();
    return 1;
}

// A user pointer is a native object only when our hook guards it.
ScriptObject* checked_object(HSQUIRRELVM v, SQInteger idx, void* type_tag) {
    SQUserPointer p = nullptr;
    // With a type tag, sq_getinstanceup fails unless the instance's class or one of its bases
    // carries that tag.
    if (SQ_FAILED(sq_getinstanceup(v, idx, &p, type_tag)) || !p) return nullptr;
    SQRELEASEHOOK hook = sq_getreleasehook(v, idx);
    // An instance of a tagged class that has not been bound or constructed yet has neither hook
    // and is refused.
    if (hook != engine_object_release_hook && hook != game_object_release_hook) return nullptr;
    return static_cast<ScriptObject*>(p);
}

}  // namespace

namespace {

// Created on first use and kept for the whole run, like the VM whose objects it names.
BindingRegistry* g_binding_registry = nullptr;

// Created lazily and never freed.
BindingRegistry& registry() {
    if (!g_binding_registry) g_binding_registry = new BindingRegistry;
    return *g_binding_registry;
}

BindingRecord make_record(const char* name, const char* doc, const SourcePlace& where) {
    BindingRecord r;
    r.name = name;
    r.doc = doc;
    r.where = binding_site(where.file_name(), where.line());
    return r;
}

// A later registration of the same table or class may bring the description the first lacked.
void add_container(std::map<const void*, BindingRecord>& records, const void* key, const char* name,
                   const char* doc, const SourcePlace& where) {
    // The first registration is kept unless it lacked a description and this one has one. In that
    // case the whole record, name and place included, is replaced.
    auto it = records.find(key);
    if (it == records.end()) records.emplace(key, make_record(name, doc, where));
    else if (!it->second.doc && doc) it->second = make_record(name, doc, where);
}

}  // namespace

const BindingRegistry& binding_registry() { return registry(); }

// Cuts the path at the last occurrence of any top folder, keeping the folder name.
// "/w/tools/src/x.cpp" and 12 give "src/x.cpp:12", and a null file gives "?:12".
std::string binding_site(const char* file, unsigned line) {
    std::string path = file ? file : "?";
    size_t best = std::string::npos;
    for (const char* top : {"/src/", "/tests/", "/tools/", "/bench/", "/fuzz/"}) {
        size_t at = path.rfind(top);
        if (at != std::string::npos && (best == std::string::npos || at > best)) best = at;
    }
    if (best != std::string::npos) path = path.substr(best + 1);
    return path + ":" + std::to_string(line);
}

ScriptValue register_class(const ScriptValue& target, const ScriptValue* base, const char* name, void* type_tag,
                           SQInteger udsize, const char* doc, SourcePlace where) {
    HSQUIRRELVM v = g_vm;
    SQInteger top = sq_gettop(v);
    // The stack holds target at top + 1 and name at top + 2. sq_newclass consumes the base when
    // there is one and leaves the class at top + 3. sq_newslot then pops the name and the class
    // into the target.
    target.push(v);
    sq_pushstring(v, name, -1);
    if (base) base->push(v);
    if (SQ_FAILED(sq_newclass(v, base ? SQTrue : SQFalse))) unexpected_failure("sq_newclass( v, base != 0 )");
    if (SQ_FAILED(sq_settypetag(v, -1, type_tag))) unexpected_failure("sq_settypetag( v, top + 3, type_tag )");
    if (SQ_FAILED(sq_setclassudsize(v, -1, udsize))) unexpected_failure("sq_setclassudsize( v, top + 3, udsize )");
    ScriptValue cls = ScriptValue::from_stack(v, -1);
    if (SQ_FAILED(sq_newslot(v, top + 1, SQFalse))) unexpected_failure("sq_newslot( v, top + 1, SQFalse )");
    sq_settop(v, top);
    add_container(registry().classes, object_key(cls), name, doc, where);
    return cls;
}

ScriptValue bind_class(ClassInfo& info, SQInteger udsize, const char* doc, SourcePlace where) {
    // A class derives from its parent's script class only when that class is already bound, so
    // parents must be bound before their children.
    const ScriptValue* base = info.parent && !info.parent->script_class.is_null() ? &info.parent->script_class : nullptr;
    info.script_class = register_class(root_table(), base, info.script_name, info.type_tag(), udsize, doc, where);
    return info.script_class;
}

namespace {

void register_function_record(const ScriptValue& target, const char* name, SQFUNCTION function, SQInteger nparams,
                              const char* typemask, std::string (*signature)(), const char* doc,
                              const SourcePlace& where) {
    HSQUIRRELVM v = g_vm;
    SQInteger top = sq_gettop(v);
    target.push(v);
    sq_pushstring(v, name, -1);
    // The closure has no free variables. With nparams 0 and a null typemask, the VM checks
    // nothing.
    sq_newclosure(v, function, 0);
    if (SQ_FAILED(sq_setparamscheck(v, nparams, typemask)))
        unexpected_failure("sq_setparamscheck( v, num_params_check, params_typemask )");
    if (SQ_FAILED(sq_setnativeclosurename(v, -1, name))) unexpected_failure("sq_setnativeclosurename( v, -1, name )");
    FunctionRecord record;
    // The signature is computed once, at registration. A record is typed only when a signature
    // function is given.
    static_cast<BindingRecord&>(record) = make_record(name, doc, where);
    record.closure = ScriptValue::from_stack(v, -1);
    record.owner = object_key(target);
    record.nparams = nparams;
    if (typemask) record.typemask = typemask;
    if (signature) {
        record.typed = true;
        record.signature = signature();
    }
    if (SQ_FAILED(sq_newslot(v, top + 1, SQFalse))) unexpected_failure("sq_newslot( v, top + 1, SQFalse )");
    sq_settop(v, top);
    const void* key = object_key(record.closure);
    // Keyed by the closure object, which is what write_functions finds as the slot's value.
    registry().functions.insert_or_assign(key, std::move(record));
}

}  // namespace

void register_function(const ScriptValue& target, const char* name, SQFUNCTION function, SQInteger nparams,
                       const char* typemask, const char* doc, SourcePlace where) {
    register_function_record(target, name, function, nparams, typemask, nullptr, doc, where);
}

void register_function(const ScriptValue& target, const char* name, SQFUNCTION function, const char* doc,
                       SourcePlace where) {
    // No VM check and no signature, so the reference shows this function as "unchecked".
    register_function(target, name, function, 0, nullptr, doc, where);
}

void register_function(const ScriptValue& target, const char* name, SQFUNCTION function, std::string (*signature)(),
                       const char* doc, SourcePlace where) {
    // The VM checks nothing; the function reads its own arguments, and the signature text
    // describes them.
    register_function_record(target, name, function, 0, nullptr, signature, doc, where);
}

void register_functions(const ScriptValue& target, std::initializer_list<FunctionEntry> entries) {
    for (const FunctionEntry& e : entries)
        register_function_record(target, e.name, e.function, e.nparams, e.typemask, e.signature, e.doc, e.where);
}

void register_value(const ScriptValue& target, const char* name, const ScriptValue& value, const char* doc,
                    SourcePlace where) {
    HSQUIRRELVM v = g_vm;
    SQInteger top = sq_gettop(v);
    target.push(v);
    sq_pushstring(v, name, -1);
    value.push(v);
    if (SQ_FAILED(sq_newslot(v, top + 1, SQFalse))) unexpected_failure("sq_newslot( v, top + 1, SQFalse )");
    sq_settop(v, top);
    // Only slots of the root table and of the bound tables and classes are part of the API
    // (definitions get values of their own at run time).
    BindingRegistry& r = registry();
    const void* owner = object_key(target);
    if (owner == object_key(root_table()) || r.tables.count(owner) || r.classes.count(owner))
        r.values.insert_or_assign({owner, std::string(name)}, make_record(name, doc, where));
}

// Reuses an existing table slot, read raw. Otherwise it creates a table and stores it in the root.
// That root value record has no description, but write_values skips registered tables at the root,
// so it is never reported as missing.
ScriptValue get_or_create_root_table(const char* name, const char* doc, SourcePlace where) {
    HSQUIRRELVM v = g_vm;
    SQInteger top = sq_gettop(v);
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    ScriptValue table;
    if (SQ_SUCCEEDED(sq_rawget(v, -2)) && sq_gettype(v, -1) == OT_TABLE) {
        table = ScriptValue::from_stack(v, -1);
    } else {
        sq_settop(v, top);
        sq_newtable(v);
        table = ScriptValue::from_stack(v, -1);
        sq_settop(v, top);
        register_value(root_table(), name, table);
    }
    sq_settop(v, top);
    add_container(registry().tables, object_key(table), name, doc, where);
    return table;
}

void register_constant(const char* name, SQInteger value) {
    HSQUIRRELVM v = g_vm;
    SQInteger top = sq_gettop(v);
    // After the pushes, the const table sits at -3. Constants get no record of their own;
    // write_constants finds them by scanning the const table.
    sq_pushconsttable(v);
    sq_pushstring(v, name, -1);
    sq_pushinteger(v, value);
    if (SQ_FAILED(sq_newslot(v, -3, SQFalse))) unexpected_failure("sq_newslot( v, -3, SQFalse )");
    sq_settop(v, top);
}

void describe_constants(const char* prefix, const char* doc, SourcePlace where) {
    // Describing the same prefix again replaces its record. Overlapping prefixes are allowed, and
    // write_constants picks the longest that matches.
    for (BindingRecord& r : registry().constant_families)
        if (r.name == prefix) {
            r = make_record(prefix, doc, where);
            return;
        }
    registry().constant_families.push_back(make_record(prefix, doc, where));
}

SQInteger throw_error(HSQUIRRELVM v, const String& text) { return sq_throwerror(v, text.c_str()); }

// Index 1 is `this`. On failure the error is already set and the caller returns SQ_ERROR.
void* get_self_pointer(HSQUIRRELVM v, const ClassInfo& info, const char* expecting) {
    if (ScriptObject* o = checked_object(v, 1, info.type_tag())) return o;
    throw_error(v, expecting ? String(expecting) : format("Expecting %1", info.class_name));
    return nullptr;
}

ScriptObject* native_object_at(HSQUIRRELVM v, SQInteger idx) {
    if (sq_gettype(v, idx) != OT_INSTANCE) return nullptr;
    // Tries the GameObject tag first, then EngineObject. Either way the instance must carry one of
    // the release hooks.
    if (ScriptObject* o = checked_object(v, idx, GameObject::class_info.type_tag())) return o;
    return checked_object(v, idx, EngineObject::class_info.type_tag());
}

// A slot above the top may hold a stale value of the caller, so a missing argument is
// refused like a wrong one.
static SQObjectType argument_type(HSQUIRRELVM v, SQInteger idx) {
    return idx >= 1 && idx <= sq_gettop(v) ? sq_gettype(v, idx) : OT_NULL;
}

// A float argument is truncated: -2.7 gives -2, and 1e19 gives INT64_MIN.
bool get_integer(HSQUIRRELVM v, SQInteger idx, SQInteger& out) {
    switch (argument_type(v, idx)) {
        case OT_INTEGER: sq_getinteger(v, idx, &out); return true;
        case OT_FLOAT: {
            SQFloat f = 0;
            sq_getfloat(v, idx, &f);
            // Truncation toward zero; NaN and values beyond the 64-bit range (undefined in a
            // plain conversion) give the minimum, as the hardware conversion does.
            out = std::fabs(f) < 9.2233720368547758e18f ? SQInteger(f) : INT64_MIN;
            return true;
        }
        default: sq_throwerror(v, "Expecting integer."); return false;
    }
}

bool get_float(HSQUIRRELVM v, SQInteger idx, float& out) {
    switch (argument_type(v, idx)) {
        case OT_FLOAT: {
            SQFloat f = 0;
            sq_getfloat(v, idx, &f);
            out = f;
            return true;
        }
        case OT_INTEGER: {
            SQInteger i = 0;
            sq_getinteger(v, idx, &i);
            // Integers beyond 2^24 can lose precision: 16777217 becomes 16777216.
            out = float(i);
            return true;
        }
        default: sq_throwerror(v, "Expecting float."); return false;
    }
}

bool get_string(HSQUIRRELVM v, SQInteger idx, const char*& out) {
    if (argument_type(v, idx) == OT_STRING && SQ_SUCCEEDED(sq_getstring(v, idx, &out))) return true;
    sq_throwerror(v, "Expecting string.");
    return false;
}

bool get_int32(HSQUIRRELVM v, SQInteger idx, int32_t& out) {
    SQInteger i;
    if (!get_integer(v, idx, i)) return false;
    // Keeps the low 32 bits of the (possibly truncated) integer: 4294967297 gives 1 and 4294967295
    // gives -1.
    out = int32_t(uint32_t(uint64_t(i)));
    return true;
}

bool get_flag(HSQUIRRELVM v, SQInteger idx, bool& out) {
    if (argument_type(v, idx) == OT_BOOL) {
        SQBool b;
        sq_getbool(v, idx, &b);
        out = b != SQFalse;
        return true;
    }
    float f;
    // Any number is accepted, and 0.5 counts as true. A non-number fails with "Expecting float.".
    if (!get_float(v, idx, f)) return false;
    out = f != 0;
    return true;
}

bool get_bool(HSQUIRRELVM v, SQInteger idx, bool& out) {
    if (argument_type(v, idx) != OT_BOOL) {
        sq_throwerror(v, "Expecting bool.");
        return false;
    }
    SQBool b;
    sq_getbool(v, idx, &b);
    out = b != SQFalse;
    return true;
}

bool get_resource_name(HSQUIRRELVM v, SQInteger idx, const char*& out) {
    out = nullptr;
    const SQObjectType t = argument_type(v, idx);
    if (t == OT_STRING) {
        sq_getstring(v, idx, &out);
        return true;
    }
    // argument_type reports a missing argument as null, so the index check lets only an explicit
    // null through, with out left null.
    if (t == OT_NULL && idx <= sq_gettop(v)) return true;
    throw_error(v, "Expecting resource name or null.");
    return false;
}

bool bind_instance(HSQUIRRELVM v, SQInteger idx, EngineObject* object) {
    if (sq_gettype(v, idx) != OT_INSTANCE) {
        log_error("the object is not a class instance");
        sq_throwerror(v, "the object is not a class instance");
        return false;
    }
    // The user pointer holds the ScriptObject part, which the release hook and checked_object cast
    // back. The hook deletes the object when the instance is released.
    if (SQ_FAILED(sq_setinstanceup(v, idx, static_cast<ScriptObject*>(object))))
        unexpected_failure("sq_setinstanceup( v, idx, o )");
    sq_setreleasehook(v, idx, engine_object_release_hook);
    HSQOBJECT instance;
    sq_getstackobj(v, idx, &instance);
    object->set_instance(instance);
    // An object already referenced from native code takes a VM reference on its instance as well.
    if (object->ref_count() > 0) sq_addref(v, &instance);
    return true;
}

void push_native_object(HSQUIRRELVM v, EngineObject* object) {
    if (!object) {
        sq_pushnull(v);
        return;
    }
    // Pushing an object's existing instance keeps one script identity per object.
    if (object->has_instance()) {
        sq_pushobject(v, object->instance());
        return;
    }
    // Looks up the class by script_name in the root table. sq_createinstance does not run the
    // constructor. The settop clears the root, the class and the instance, and only the instance
    // is pushed back.
    SQInteger top = sq_gettop(v);
    sq_pushroottable(v);
    sq_pushstring(v, object->get_class_info()->script_name, -1);
    if (SQ_FAILED(sq_get(v, top + 1))) unexpected_failure("sq_get( v, top + 1 )");
    if (SQ_FAILED(sq_createinstance(v, top + 2))) unexpected_failure("sq_createinstance( v, top + 2 )");
    bind_instance(v, -1, object);
    HSQOBJECT instance;
    sq_getstackobj(v, -1, &instance);
    sq_settop(v, top);
    sq_pushobject(v, instance);
}

namespace {

SQInteger set_owner_impl(HSQUIRRELVM v, ScriptObject* self) {
    // A missing or non-native second argument sets a null owner.
    ScriptObject* owner = sq_gettop(v) >= 2 ? native_object_at(v, 2) : nullptr;
    self->set_owner(owner);
    return 0;
}

SQInteger push_owner(HSQUIRRELVM v, ScriptObject* self) {
    ScriptObject* owner = self->owner();
    // An EngineObject owner gets an instance created if it has none. Any other owner is pushed
    // only when it already has an instance, otherwise null.
    if (!owner) sq_pushnull(v);
    else if (auto* e = cast<EngineObject>(owner)) push_native_object(v, e);
    else if (owner->has_instance()) sq_pushobject(v, owner->instance());
    else sq_pushnull(v);
    return 1;
}

SQInteger engine_set_owner(HSQUIRRELVM v) {
    auto* self = get_self<EngineObject>(v, "Expecting T");
    return self ? set_owner_impl(v, self) : SQ_ERROR;
}
SQInteger engine_get_owner(HSQUIRRELVM v) {
    auto* self = get_self<EngineObject>(v, "Expecting T");
    return self ? push_owner(v, self) : SQ_ERROR;
}
SQInteger game_set_owner(HSQUIRRELVM v) {
    auto* self = get_self<GameObject>(v);
    return self ? set_owner_impl(v, self) : SQ_ERROR;
}
SQInteger game_get_owner(HSQUIRRELVM v) {
    auto* self = get_self<GameObject>(v);
    return self ? push_owner(v, self) : SQ_ERROR;
}

}  // namespace

// Returns true only when the block is tagged and not yet constructed. It returns false both on
// error (block null) and for an already built instance (block set). A non-instance `this` is
// fatal.
bool begin_game_object(HSQUIRRELVM v, const ClassInfo& info, void*& block) {
    block = nullptr;
    if (sq_gettype(v, 1) != OT_INSTANCE) {
        log_fatal_error("the object is not a class instance");
    }
    // The type tag check guarantees the instance reserves room for this native type.
    if (SQ_FAILED(sq_getinstanceup(v, 1, &block, info.type_tag())) || !block) {
        block = nullptr;
        throw_error(v, format("Expecting %1", info.class_name));
        return false;
    }
    return sq_getreleasehook(v, 1) != game_object_release_hook;
}

void finish_game_object(HSQUIRRELVM v, GameObject* object) {
    // Setting the hook marks the block as built, so a later begin_game_object returns false.
    // Unlike bind_instance, this takes no VM reference.
    sq_setreleasehook(v, 1, game_object_release_hook);
    HSQOBJECT instance;
    sq_getstackobj(v, 1, &instance);
    object->set_instance(instance);
}

// Signature texts for the owner functions. An empty text is shown as "none".
static std::string owner_argument() { return "object or null"; }
static std::string no_arguments() { return std::string(); }

void register_owner_functions(const ScriptValue& cls, const ClassInfo& info) {
    const char* set_doc =
        "(owner or null): links the object to an owner object; it dies with its owner unless held elsewhere.";
    const char* get_doc = "() → object or null: the owner object.";
    // GameObject classes need the wrappers whose get_self reads a GameObject.
    if (info.is_a(&GameObject::class_info)) {
        register_function(cls, "set_owner", game_set_owner, owner_argument, set_doc);
        register_function(cls, "get_owner", game_get_owner, no_arguments, get_doc);
    } else {
        register_function(cls, "set_owner", engine_set_owner, owner_argument, set_doc);
        register_function(cls, "get_owner", engine_get_owner, no_arguments, get_doc);
    }
}

void register_object_bindings() {
    // The GameObject class reserves room for the whole native object in each instance, while
    // EngineObject instances reserve none because they only point to theirs.
    ScriptValue game_object = bind_class(
        GameObject::class_info, SQInteger(sizeof(GameObject)),
        "Root of the native classes that live inside their script instance; script classes may derive from it.");
    register_function(game_object, "constructor", construct_game_object<GameObject>, no_arguments,
                      "(): builds the native part of the instance.");
    register_owner_functions(game_object, GameObject::class_info);

    ScriptValue engine_object = bind_class(
        EngineObject::class_info, 0, "Root of the reference-counted native classes whose instance points to the object.");
    register_owner_functions(engine_object, EngineObject::class_info);
}

}  // namespace me
