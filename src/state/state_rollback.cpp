#include "state/state_rollback.h"

#include "core/format.h"
#include "core/log.h"
#include "script/binding.h"
#include "script/raw_member.h"
#include "script/script_host.h"
#include "state/state_registry.h"
#include "state/state_serializer.h"
#include "state/state_slots.h"

namespace me {

namespace {

// Slot numbers beyond the int32 range match no slot.
int32_t slot_index(int64_t slot) { return slot >= 0 && slot <= INT32_MAX ? int32_t(slot) : -1; }

// Temporary references to objects, gathered in one VM array: taking one costs an append, and
// dropping the array drops them all at once.
class Holds {
public:
    Holds() {
        HSQUIRRELVM v = g_vm;
        sq_newarray(v, 0);
        array_ = ScriptValue::from_stack(v, -1);
        sq_pop(v, 1);
    }
    void add(const HSQOBJECT& object) {
        HSQUIRRELVM v = g_vm;
        array_.push(v);
        sq_pushobject(v, object);
        sq_arrayappend(v, -2);
        sq_pop(v, 1);
    }
    void add_statics(const StateRegistry& registry) {
        for (int32_t i = 0; i < registry.static_count(); ++i) add(registry.object_at(i)->instance());
    }
    void release() { array_.reset(); }

private:
    ScriptValue array_;
};

// The current world against the saved one: same static objects of the same types, only dynamic
// classes after them, and a payload that reads completely. Nothing changes here, so a refusal
// leaves the game as it was.
bool saved_world_matches(StateRegistry& registry, StateBuffer& buffer, StateHeader& header) {
    if (!read_state_header(buffer, registry.class_count(), header)) return false;
    const int32_t statics = registry.static_count();
    if (header.static_count != statics) {
        log_warning(format("Mismatching world saved in state buffer, saved world has %1 static objects, current world "
                           "has %2 static objects",
                           header.static_count, statics));
        return false;
    }
    for (int32_t i = 0; i < statics; ++i) {
        int32_t current = registry.object_at(i)->type_index;
        if (header.types[i] != current) {
            log_warning(format("Mismatching world saved in state buffer, saved object at index %1 has type %2, while "
                               "current world's object at that index has type %3",
                               i, int32_t(header.types[i]), current));
            return false;
        }
    }
    // Re-creating a static class during the rollback would be fatal; refuse such a buffer now.
    for (int32_t i = statics; i < header.total_count; ++i) {
        const StateClassInfo* cls = registry.class_at(header.types[i]);
        if (cls->is_static) {
            log_warning(format("Mismatching world saved in state buffer, saved object at index %1 has static type %2 "
                               "after the static objects",
                               i, cls->name));
            return false;
        }
    }
    return check_state_objects(registry, buffer, header, statics);
}

// The pre-rollback hook and the scripts' destroy callback of every static object, in index
// order. The callbacks must drop every reference to a dynamic object.
void destroy_dynamic_objects(StateRegistry& registry) {
    for (int32_t i = 0; i < registry.static_count(); ++i) {
        StateObject* object = registry.object_at(i);
        object->before_rollback();
        const StateClassInfo& cls = *registry.class_of(object);
        if (cls.destroy_dynamic_callback.empty()) continue;
        ScriptValue self(object->instance());
        call_method(nullptr, &self, make_string(cls.destroy_dynamic_callback.c_str()));
    }
}

int32_t surviving_dynamic_objects(StateRegistry& registry) {
    registry.compact();
    return registry.object_count() - registry.static_count();
}

// After the destroy callbacks: every dynamic object must have died. Objects the scripts dropped
// can still be held where no script reaches them, so before anything is blamed on the scripts
// those holds are cleared: what the VM keeps beside its live stack (the scratch register, the
// last error, dead slots above the top), then reference cycles, which only the VM's cycle
// collector frees. Both run only when objects survived, so a game that lets go of everything
// pays nothing for them. Static objects are held during the collection: one that the scripts
// left in a cycle must not die here, where its destruction would be fatal.
void check_dynamic_objects_destroyed(StateRegistry& registry) {
    if (surviving_dynamic_objects(registry) == 0) return;
    release_vm_scratch(g_vm);
    if (surviving_dynamic_objects(registry) == 0) return;
    {
        Holds statics;
        statics.add_statics(registry);
        sq_collectgarbage(g_vm);
    }
    int32_t alive = surviving_dynamic_objects(registry);
    if (alive == 0) return;
    for (int32_t i = registry.static_count(); i < registry.object_count(); ++i)
        log_warning(format("dynamic state object still alive after destroy_dynamic_objects() of type %1",
                           registry.class_of(registry.object_at(i))->name));
    log_fatal_error(format("%1 dynamic state object(s) still alive after destroy_dynamic_objects(), one of them of type "
                       "%2 (more object types in log).",
                       alive, registry.class_of(registry.object_at(registry.static_count()))->name));
}

// Creates the dynamic objects the header lists, in order; each registers itself at the next
// index, which must be its saved one. Every created object is held.
bool create_dynamic_objects(StateRegistry& registry, const StateHeader& header, Holds& holds) {
    HSQUIRRELVM v = g_vm;
    for (int32_t i = header.static_count; i < header.total_count; ++i) {
        const StateClassInfo& cls = *registry.class_at(header.types[i]);
        SQInteger top = sq_gettop(v);
        cls.script_class.push(v);
        sq_pushroottable(v);
        if (SQ_FAILED(sq_call(v, 1, SQTrue, SQTrue))) {
            sq_settop(v, top);
            log_warning(format("Failed to create instance of type %1: %2", cls.name, last_error_text()));
            return false;
        }
        StateObject* object = cast<StateObject>(native_object_at(v, -1));
        if (!object) {
            sq_settop(v, top);
            log_warning(format("Failed to get C++ pointer to instance of type %1", cls.name));
            return false;
        }
        HSQOBJECT instance;
        sq_getstackobj(v, -1, &instance);
        holds.add(instance);
        sq_settop(v, top);
        // A constructor that creates further objects moves every later index.
        if (registry.object_count() != i + 1) {
            log_warning(format("Creating an instance of type %1 during rollback created %2 state objects instead of one",
                               cls.name, registry.object_count() - i));
            return false;
        }
    }
    return true;
}

// A failure after the dynamic objects were destroyed: the game is partly overwritten and cannot
// go on.
[[noreturn]] void abandon_rollback(StateRegistry& registry, Holds& statics, Holds& created, const char* text,
                                   bool destroy_again) {
    registry.set_state(RegistryState::destroying_map);
    created.release();
    statics.release();
    if (destroy_again) destroy_dynamic_objects(registry);
    log_fatal_error(text);
}

}  // namespace

bool load_world_object(StateRegistry& registry, int64_t slot) {
    if (registry.state() != RegistryState::creating_map)
        log_fatal_error(format("Can load world object only in creating map state, not in %1", state_name(registry.state())));
    StateBuffer* buffer = registry.slots().get(slot_index(slot));
    if (!buffer) {
        log_warning(format("Invalid slot index %1", slot));
        return false;
    }
    if (!buffer->finished()) {
        log_warning(format("Saved buffer at slot index %1 is not finished", slot));
        return false;
    }
    registry.compact();
    StateHeader header;
    bool matches = false;
    if (registry.object_count() != 1) {
        log_warning(format("%1 state objects exist, but the world object should be the only one created at this point",
                           registry.object_count()));
    } else if (read_state_header(*buffer, registry.class_count(), header, true)) {
        int32_t current = registry.object_at(0)->type_index;
        if (header.static_count < 1)
            log_warning("Mismatching world saved in state buffer, it holds no world object");
        else if (header.types[0] != current)
            log_warning(format("Mismatching world saved in state buffer, saved world object has type %1, while current "
                               "world object has type %2",
                               int32_t(header.types[0]), current));
        else
            matches = true;
    }
    if (!matches) {
        log_warning(format("Saved buffer at slot index %1 does not match current world type", slot));
        return false;
    }
    if (!restore_objects(registry, *buffer, false)) {
        log_warning("Failed to load the world object");
        return false;
    }
    return true;
}

void rollback(StateRegistry& registry, int64_t slot) {
    if (registry.state() != RegistryState::game)
        log_fatal_error(format("Can rollback only in game state, not in %1", state_name(registry.state())));
    StateBuffer* saved = registry.slots().get(slot_index(slot));
    if (!saved) {
        log_warning(format("Invalid rollback slot index %1", slot));
        return;
    }
    if (!saved->finished()) {
        log_warning(format("Saved buffer at slot index %1 is not finished", slot));
        return;
    }
    // Script code runs during the rollback and may save into or delete this very slot.
    StateBuffer buffer = *saved;

    registry.compact();
    StateHeader header;
    if (!saved_world_matches(registry, buffer, header)) {
        log_warning(format("Saved buffer at slot index %1 does not match current world seed", slot));
        return;
    }

    registry.set_state(RegistryState::rollback_destroy);
    destroy_dynamic_objects(registry);
    check_dynamic_objects_destroyed(registry);

    Holds statics, created;
    statics.add_statics(registry);

    registry.set_state(RegistryState::rollback_create);
    if (!create_dynamic_objects(registry, header, created))
        abandon_rollback(registry, statics, created, "Failed to create dynamic objects", false);

    registry.set_state(RegistryState::rollback_load);
    StateHeader again;
    if (!read_state_header(buffer, registry.class_count(), again) || !restore_objects(registry, buffer, true))
        abandon_rollback(registry, statics, created, "Failed to load object state", true);

    // Every object is now referenced only by the restored state and the holds. Dropping the
    // holds frees any dynamic object the restored state does not reference.
    registry.set_state(RegistryState::rollback_finalize);
    const int32_t count = registry.object_count();
    registry.set_counting_unreferenced(true);
    created.release();
    statics.release();
    registry.set_counting_unreferenced(false);
    registry.compact();
    if (registry.object_count() != count)
        log_fatal_error(format("Some dynamic objects created during rollback got never referenced from the game and died ; "
                           "%1 total live after create, %2 after discarding temporary references",
                           count, registry.object_count()));

    for (int32_t i = 0; i < count; ++i) {
        StateObject* object = registry.object_at(i);
        const StateClassInfo& cls = *registry.class_of(object);
        if (cls.post_rollback_callback.empty()) continue;
        HSQUIRRELVM v = g_vm;
        SQInteger top = sq_gettop(v);
        sq_pushobject(v, object->instance());
        sq_pushstring(v, cls.post_rollback_callback.c_str(), cls.post_rollback_callback.length());
        bool found = SQ_SUCCEEDED(sq_get(v, -2)) && sq_gettype(v, -1) != OT_NULL;
        ScriptValue function = found ? ScriptValue::from_stack(v, -1) : ScriptValue();
        ScriptValue self = ScriptValue::from_stack(v, top + 1);
        sq_settop(v, top);
        if (!found) continue;
        if (!script_call(nullptr, &self, function)) {
            log_warning(format("Post-rollback callback on object %1 of type %2 failed: %3", i, cls.name,
                               last_error_text()));
            log_fatal_error("Post-rollback callback failed");
        }
    }
    registry.set_state(RegistryState::game);
}

}  // namespace me
