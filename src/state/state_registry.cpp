/*
 * Keeps the registry of serializable script-backed state objects and the lifecycle that decides
 * when they may exist. register_class looks a Squirrel class up in the root table and records its
 * attributes and its typed members. StateObject::set_instance hands each new instance to
 * add_object, and the StateObject destructor calls remove_object. Objects sit in a dense array
 * indexed by object_index: removal nulls a slot, and compact later fills the holes from the end.
 * The lifecycle runs menu, creating_map (static classes only), game, destroying_map and back to
 * menu, and any breach ends in log_fatal_error.
 */
#include "state/state_registry.h"

#include <cstring>

#include "core/format.h"
#include "core/log.h"
#include "script/script_host.h"
#include "state/state_slots.h"

namespace me {

// Must be set before any StateObject gets an instance, because set_instance dereferences it
// unchecked; the destructor tolerates null.
StateRegistry* g_state_registry = nullptr;

ClassInfo StateObject::class_info("StateObject", "StateObject", &GameObject::class_info);

namespace {

// Indexed by StateMemberType code, so the order must follow the enum; slot 0 is a placeholder that
// the lookups below never match.
const char* const kTypeNames[kStateMemberTypeCount] = {
    "unknown", "uint8",   "uint16",   "uint32",   "sint8",   "sint16",   "sint32",   "fixed",
    "bool",    "string",  "ref",      "weakref",  "uint8[]", "uint16[]", "uint32[]", "sint8[]",
    "sint16[]", "sint32[]", "fixed[]", "bool[]",  "string[]", "ref[]",   "weakref[]",
};

// Indexed by the state value passed to state_name, in the order of the registry states.
const char* const kStateNames[] = {"menu",           "creating_map",    "game",
                                   "rollback_destroy", "rollback_create", "rollback_load",
                                   "rollback_finalize", "destroying_map"};

// Reads one slot of an attribute table; false when it is missing.
bool attribute(HSQUIRRELVM v, SQInteger table, const char* key, HSQOBJECT& out) {
    sq_pushstring(v, key, -1);
    if (SQ_FAILED(sq_rawget(v, table))) return false;
    sq_getstackobj(v, -1, &out);
    sq_pop(v, 1);
    return true;
}

// A missing key reads as false.
bool bool_attribute(HSQUIRRELVM v, SQInteger table, const char* key) {
    HSQOBJECT o;
    if (!attribute(v, table, key, o)) return false;
    return sq_objtobool(&o) != SQFalse;
}

// A missing key or a non-string value yields an empty String.
String string_attribute(HSQUIRRELVM v, SQInteger table, const char* key) {
    HSQOBJECT o;
    if (!attribute(v, table, key, o) || o._type != OT_STRING) return String();
    return String(sq_objtostring(&o));
}

}  // namespace

const char* state_member_type_name(StateMemberType type) {
    int code = int(type);
    // Code 0 and out-of-range codes both fall back to "unknown".
    return code > 0 && code < kStateMemberTypeCount ? kTypeNames[code] : "unknown";
}

StateMemberType state_member_type_from_name(const char* name) {
    // Starts at 1 so the placeholder name can never be looked up; a name with no match gives none,
    // which register_class treats as fatal.
    for (int code = 1; code < kStateMemberTypeCount; ++code)
        if (std::strcmp(kTypeNames[code], name) == 0) return StateMemberType(code);
    return StateMemberType::none;
}

const char* state_name(int state) {
    // Negative or past-the-end values give "unknown_state" instead of reading outside the table.
    return state >= 0 && state < int(sizeof kStateNames / sizeof kStateNames[0]) ? kStateNames[state]
                                                                                 : "unknown_state";
}

// ---------------------------------------------------------------------------------------------
// StateObject

void StateObject::set_instance(const HSQOBJECT& instance) {
    GameObject::set_instance(instance);
    // Registration happens after the base call, and add_object aborts if the instance's class was
    // never registered or the current state forbids it.
    g_state_registry->add_object(this, instance);
}

StateObject::~StateObject() {
    if (g_state_registry) g_state_registry->remove_object(this);
}

// ---------------------------------------------------------------------------------------------
// Registry

StateRegistry::StateRegistry() : slots_(std::make_unique<StateSlots>()) {}
StateRegistry::~StateRegistry() = default;

// The name must refer to a class in the root table; duplicates, too many classes or a missing
// class are fatal.
void StateRegistry::register_class(const char* name) {
    if (classes_.count() >= kMaxClasses) log_fatal_error("Too many serializable classes registered.");
    for (const auto& c : classes_)
        if (std::strcmp(c->name.c_str(), name) == 0) log_fatal_error(format("Class %1 registered multiple times.", name));

    auto info = std::make_unique<StateClassInfo>();
    info->name = String(name);
    // The type index is the class's position in classes_, since the class is appended last;
    // kMaxClasses keeps it within uint8_t.
    info->type_index = uint8_t(classes_.count());

    HSQUIRRELVM v = g_vm;
    // With the root table at top + 1, the looked-up value lands at top + 2, which is why cls is
    // derived from top.
    SQInteger top = sq_gettop(v);
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    bool found = SQ_SUCCEEDED(sq_rawget(v, top + 1)) && sq_gettype(v, -1) == OT_CLASS;
    if (found) {
        const SQInteger cls = top + 2;
        info->script_class = ScriptValue::from_stack(v, cls);

        // A null key asks sq_getattributes for the attributes of the class itself instead of one
        // of its members.
        sq_pushnull(v);
        if (SQ_SUCCEEDED(sq_getattributes(v, cls)) && sq_gettype(v, -1) == OT_TABLE) {
            SQInteger attrs = sq_gettop(v);
            info->world_seed = bool_attribute(v, attrs, "world_seed");
            // A world seed is always treated as static, even without static_class.
            info->is_static = info->world_seed || bool_attribute(v, attrs, "static_class");
            info->destroy_dynamic_callback = string_attribute(v, attrs, "fn_destroy_dynamic_objects");
            info->post_rollback_callback = string_attribute(v, attrs, "fn_post_rollback");
        }
        // Drops the attribute table or failure result so the member iteration starts with the
        // class on top.
        sq_settop(v, cls);

        // Members in the VM's own iteration order, which is the order of their data in every
        // state buffer.
        sq_pushnull(v);
        while (SQ_SUCCEEDED(sq_next(v, cls))) {
            // sq_next pushes key then value above the iterator, so the key sits one below the top.
            SQInteger key = sq_gettop(v) - 1;
            // A copy is pushed because sq_getattributes consumes the key it is given.
            sq_push(v, key);
            if (SQ_SUCCEEDED(sq_getattributes(v, cls)) && sq_gettype(v, -1) == OT_TABLE) {
                SQInteger attrs = sq_gettop(v);
                HSQOBJECT type_name;
                // Members without a string "type" attribute are not state members and are skipped.
                if (attribute(v, attrs, "type", type_name) && type_name._type == OT_STRING) {
                    const SQChar* member_name = nullptr;
                    sq_getstring(v, key, &member_name);
                    StateMemberType type = state_member_type_from_name(sq_objtostring(&type_name));
                    if (type == StateMemberType::none)
                        log_fatal_error(format("Unknown type '%1' of %2", sq_objtostring(&type_name), member_name));
                    StateMemberInfo member;
                    member.name = String(member_name);
                    member.type = type;
                    member.nullable = bool_attribute(v, attrs, "nullable");
                    // The key is pushed once more because sq_getmemberhandle consumes it as well.
                    sq_push(v, key);
                    if (SQ_FAILED(sq_getmemberhandle(v, cls, &member.handle)))
                        unexpected_failure("sq_getmemberhandle( v, -2, &handle )");
                    info->members.append(std::move(member));
                }
            }
            // Drops key, value and attributes but leaves the iterator for the next sq_next.
            sq_settop(v, key - 1);  // keep the iterator
        }
    }
    // The stack is restored before a possible fatal error so the VM is left balanced.
    sq_settop(v, top);
    if (!found) log_fatal_error(format("Failed to register class %1 as serializable state class type.", name));
    classes_.append(std::move(info));
}

void StateRegistry::add_object(StateObject* object, const HSQOBJECT& instance) {
    HSQUIRRELVM v = g_vm;
    SQInteger top = sq_gettop(v);
    sq_pushobject(v, instance);
    // Reads the class of the instance so it can be matched against the registered classes by
    // pointer.
    sq_getclass(v, -1);
    HSQOBJECT cls;
    sq_getstackobj(v, -1, &cls);
    const StateClassInfo* info = nullptr;
    for (const auto& c : classes_) {
        // Classes are matched by identity of the class object, not by name.
        if (c->script_class.handle()._unVal.pClass == cls._unVal.pClass) {
            info = c.get();
            break;
        }
    }
    if (!info) {
        // The instance's class is found by value in the root table to name it.
        String class_name = "unknown";
        sq_pushroottable(v);
        sq_pushnull(v);
        while (SQ_SUCCEEDED(sq_next(v, -2))) {
            HSQOBJECT value;
            sq_getstackobj(v, -1, &value);
            if (value._type == OT_CLASS && value._unVal.pClass == cls._unVal.pClass &&
                sq_gettype(v, -2) == OT_STRING) {
                const SQChar* s = nullptr;
                sq_getstring(v, -2, &s);
                class_name = String(s);
                break;
            }
            // Drops this round's key and value, keeping the iterator.
            sq_pop(v, 2);
        }
        sq_settop(v, top);
        log_fatal_error(format("Tried to create state object of unregistered type %1.", class_name));
    }
    sq_settop(v, top);

    // Static classes may only be created while the map is built, dynamic ones only in game or
    // rollback_create; every other state forbids creation.
    switch (state_) {
        case RegistryState::creating_map:
            if (!info->is_static)
                log_fatal_error(format("Tried to create state object of dynamic type %1 while creating the map.", info->name));
            break;
        case RegistryState::game:
        case RegistryState::rollback_create:
            if (info->is_static)
                log_fatal_error(format("Tried to create state object of static type %1 during gameplay.", info->name));
            break;
        default: log_fatal_error(format("Tried to create state object in state %1", state_name(state_)));
    }
    // The object count includes nulled slots, so the world seed must be created first, at index 0,
    // and only once per map.
    if (info->world_seed && !objects_.empty())
        log_fatal_error(format("Tried to create multiple world seeds (object with index %1 of type %2.", objects_.count(),
                           info->name));
    if (!info->world_seed && objects_.empty())
        log_fatal_error(format("Tried to create instance of %1 as the first object, but the class is not a world seed.",
                           info->name));
    // kMaxObjects keeps indices within the uint16_t object_index.
    if (objects_.count() >= kMaxObjects) log_fatal_error("Too many objects registed");

    object->type_index = info->type_index;
    // New objects are always appended; holes left by removals are not reused until compact runs.
    object->object_index = uint16_t(objects_.count());
    object->registered_instance = instance._unVal.pInstance;
    // Maps the raw instance pointer to its index; compact and remove_object keep this map in step
    // with objects_.
    instance_index_.set(object->registered_instance, objects_.count());
    objects_.append(object);
    // types_ runs parallel to objects_, one type index per slot.
    types_.append(object->type_index);
}

void StateRegistry::remove_object(StateObject* object) {
    const StateClassInfo* info = class_of(object);
    if (!info) log_fatal_error(format("Tried to destroy state object of unsupported type %1", int(object->type_index)));
    // During destroying_map any object may go; otherwise static objects only while the map is
    // created, dynamic ones in game, rollback_destroy, or rollback_finalize while counting
    // unreferenced objects.
    if (state_ != RegistryState::destroying_map) {
        if (info->is_static) {
            if (state_ != RegistryState::creating_map)
                log_fatal_error(format("Tried to destroy state object of static type %1 in invalid state %2", info->name,
                                   state_name(state_)));
            // Only the first such class is kept, and map_created then refuses to start gameplay.
            if (!first_destroyed_static_) first_destroyed_static_ = info;
        } else if (state_ != RegistryState::game && state_ != RegistryState::rollback_destroy &&
                   !(state_ == RegistryState::rollback_finalize && counting_unreferenced_)) {
            log_fatal_error(format("Tried to destroy state object of dynamic type %1 in invalid state %2", info->name,
                               state_name(state_)));
        }
    }
    // The index must be in range and its slot must hold this very object, catching stale or double
    // removals.
    int index = object->object_index;
    if (index >= objects_.count())
        log_fatal_error(format("Tried to destroy unregistered state object ; object id = %1, number of registered "
                           "objects = %2",
                           index, objects_.count()));
    if (objects_[index] != object)
        log_fatal_error(format("Tried to destroy state object with invalid object id %1, different object registered at "
                           "that index",
                           index));
    // The slot is nulled rather than erased so every other object keeps its index until compact.
    objects_[index] = nullptr;
    instance_index_.erase(object->registered_instance);
    holes_ = true;
}

// Fills holes by moving the last live object into each one, so order is not kept: [A, null, B,
// null] trims to 3, moves B to index 1, and ends as [A, B].
void StateRegistry::compact() {
    if (!holes_) return;
    int32_t n = objects_.count();
    while (n > 0 && !objects_[n - 1]) --n;
    for (int32_t i = 0; i < n; ++i) {
        if (objects_[i]) continue;
        StateObject* last = objects_[n - 1];
        objects_[i] = last;
        types_[i] = last->type_index;
        // A moved object's index, type entry and instance entry are all updated together.
        last->object_index = uint16_t(i);
        instance_index_.set(last->registered_instance, i);
        objects_[n - 1] = nullptr;
        --n;
        while (n > i && !objects_[n - 1]) --n;
    }
    objects_.resize(n, false);
    types_.resize(n, false);
    holes_ = false;
}

// ---------------------------------------------------------------------------------------------
// Map lifecycle

void StateRegistry::creating_map() {
    if (state_ != RegistryState::menu) log_fatal_error(format("Can't start creating map in state %1", state_name(state_)));
    static_count_ = 0;
    // A static object destroyed while an earlier map was abandoned must not block this one.
    first_destroyed_static_ = nullptr;
    state_ = RegistryState::creating_map;
}

void StateRegistry::map_created() {
    if (state_ != RegistryState::creating_map)
        log_fatal_error(format("Called map_created while in state %1", state_name(state_)));
    if (first_destroyed_static_)
        log_fatal_error(format("Tried to start gameplay after at least one object of static type %1 has been destroyed "
                           "while creating map",
                           first_destroyed_static_->name));
    // Static destruction during creation is already fatal above, so this count covers only live
    // static objects.
    static_count_ = objects_.count();
    // At least the world seed must exist.
    if (static_count_ < 1) log_fatal_error("No static objects created during map creation");
    state_ = RegistryState::game;
    log_message(format("%1 static objects created during map creation, advancing to game", static_count_));
}

void StateRegistry::destroying_map() {
    // A map may be abandoned while it is still being created.
    if (state_ != RegistryState::creating_map && state_ != RegistryState::game)
        log_fatal_error(format("Can't destroy map in state %1", state_name(state_)));
    state_ = RegistryState::destroying_map;
}

void StateRegistry::map_destroyed() {
    if (state_ != RegistryState::destroying_map)
        log_fatal_error(format("Can't finish destroying map in state %1", state_name(state_)));
    // Compacting first means nulled slots don't count as survivors and objects_[0] names a live
    // object.
    compact();
    if (!objects_.empty())
        log_fatal_error(format("%1 state object(s) still alive in end_destroy_map(), one of them of type %2",
                           objects_.count(), class_of(objects_[0])->name));
    state_ = RegistryState::menu;
}

}  // namespace me
