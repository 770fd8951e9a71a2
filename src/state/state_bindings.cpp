// Script side of the game state: the StateObject class and the registry, lifecycle, save-slot
// and rollback functions of the Network table (the replay functions are bound next door).
#include "core/format.h"
#include "script/binding_kit.h"
#include "script/raw_member.h"
#include "state/state_bindings.h"
#include "state/state_registry.h"
#include "state/state_rollback.h"
#include "state/state_slots.h"

namespace me {

namespace {

// Every state binding works on the single global registry.
StateRegistry& registry() { return *g_state_registry; }

// The methods a state class names in its attributes, called by a rollback (state_rollback.cpp).
const CallbackDoc destroy_dynamic_doc(
    "static StateObject instance", "fn_destroy_dynamic_objects attribute", "none",
    "Called on each static object at the start of a rollback; must drop every reference to dynamic objects.");
// Documents the callback that a state class names through its fn_post_rollback attribute, called
// by rollback.
const CallbackDoc post_rollback_doc("StateObject instance", "fn_post_rollback attribute", "none",
                                    "Called on every object, in index order, at the end of a rollback.");

// The class must already exist in the root table; register_state_class's documentation says its
// attributes are read at this point.
void sq_register_state_class(const char* name) { registry().register_class(name); }

// A step of the map lifecycle.
template <void (StateRegistry::*Step)()>
void lifecycle_step() {
    (registry().*Step)();
}

void sq_map_destroyed(HSQUIRRELVM v) {
    // Objects the scripts let go of may still sit in stack slots the VM no longer uses (the
    // temporaries of finished calls); they must not count as alive.
    release_vm_scratch(v);
    // Runs after the VM scratch slots are released, so only references the scripts still hold
    // count as live objects.
    registry().map_destroyed();
}

// A slot index as an int32 for the table lookups; indices beyond its range match no slot.
int32_t slot_index(SQInteger slot) { return slot >= 0 && slot <= INT32_MAX ? int32_t(slot) : -1; }

// The slot is passed as the script gave it; save_state receives it unconverted.
void sq_save_state(SQInteger slot, SQInteger debug) { save_state(registry(), slot, debug); }
// Out-of-range slots become -1 through slot_index, e.g. 4294967296 maps to -1 instead of wrapping
// to slot 0.
bool sq_is_state(SQInteger slot) { return registry().slots().is_finished(slot_index(slot)); }
// The unsigned CRC is reinterpreted as signed, e.g. 0xFFFFFFFF reaches the script as -1.
int32_t sq_get_state_crc(SQInteger slot) { return int32_t(registry().slots().crc(slot_index(slot))); }
// Slots out of int32 range become -1 before removal.
void sq_delete_state(SQInteger slot) { registry().slots().remove(slot_index(slot)); }
void sq_delete_all_states() { registry().slots().remove_all(); }
// Returns the result of load_world_object to the script.
bool sq_load_world_object(SQInteger slot) { return load_world_object(registry(), slot); }
// Rollback runs on the global registry; the slot is passed unconverted.
void sq_rollback(SQInteger slot) { rollback(registry(), slot); }

// A live object whose class the registry cannot find counts as not static.
bool sq_is_static(StateObject& object) {
    const StateClassInfo* info = registry().class_of(&object);
    return info && info->is_static;
}

}  // namespace

// Binds the StateObject class with its native size, so each script instance carries a StateObject.
void register_state_bindings() {
    ScriptValue cls = bind_class(StateObject::class_info, SQInteger(sizeof(StateObject)),
                                 "Base of the serializable game-state classes (declared with Network.register_state_class).");
    // The bound constructor registers each new script object in the state table.
    bind_constructor<StateObject>(cls,
                      "(): registers the new object in the state table (its class must be registered and the "
                      "lifecycle must allow its kind).");
    register_functions(cls, {Bind<StateObject>::call<sq_is_static>(
                                "is_static", "() → bool: whether the object's class is static (part of the map).")});

    // The Network table's description is given here; the replay bindings fetch the same table
    // without one.
    ScriptValue network = get_or_create_root_table(
        "Network", "Multiplayer: connections and messages between nodes, game state, save slots, replays and frame logs.");
    // The lifecycle functions are bound through lifecycle_step, one wrapper per StateRegistry
    // step; map_destroyed also needs the VM and has its own wrapper.
    register_functions(network, {
        bind_function<sq_register_state_class>("register_state_class",
         "(class name): declares a root-table script class derived from StateObject as serializable; its attributes (static_class, world_seed, fn_destroy_dynamic_objects, fn_post_rollback) and member attributes are read now."),
        bind_function<lifecycle_step<&StateRegistry::creating_map>>("creating_map",
         "(): lifecycle menu → creating_map: static objects may now be created (fatal in another state)."),
        bind_function<lifecycle_step<&StateRegistry::map_created>>("map_created",
         "(): lifecycle creating_map → game: the objects created so far are the static map (at least one; fatal otherwise)."),
        bind_function<lifecycle_step<&StateRegistry::destroying_map>>("destroying_map",
         "(): lifecycle creating_map or game → destroying_map: any state object may now die."),
        bind_function<sq_map_destroyed>("map_destroyed",
         "(): lifecycle destroying_map → menu; fatal when a state object is still alive."),
        bind_function<lifecycle_step<&StateRegistry::tick_pregame>>("tick_pregame", "(): marks the start of a simulation tick."),
        bind_function<lifecycle_step<&StateRegistry::tick_postgame>>("tick_postgame", "(): ends the simulation tick and compacts the object table."),
        bind_function<sq_save_state>("save_state",
         "(slot, debug) → null: writes the game state into the save slot (0 to 65535; CRC-32 appended); debug ≥ 1 also dumps \"save_<time>_<slot>.bin\" and logs the CRC, ≥ 2 a text dump."),
        bind_function<sq_is_state>("is_state", "(slot) → bool: whether the slot holds a finished state."),
        bind_function<sq_get_state_crc>("get_state_crc",
         "(slot) → integer: the slot's CRC-32 as a signed 32-bit integer; 0 for an empty, unfinished or invalid slot."),
        bind_function<sq_delete_state>("delete_state", "(slot): frees the slot's state; an index out of range does nothing."),
        bind_function<sq_delete_all_states>("delete_all_states", "(): frees every slot's state."),
        bind_function<sq_load_world_object>("load_world_object",
         "(slot) → bool: restores the world seed object (static object 0) from the slot, during map creation of a joining node."),
        bind_function<sq_rollback>("rollback",
         "(slot): rolls the game back to the slot: calls fn_destroy_dynamic_objects on static objects, restores every object, re-creates the dynamic ones, then calls fn_post_rollback."),
    });
}

}  // namespace me
