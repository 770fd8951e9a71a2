// Script side of the game state: the StateObject class and the registry, lifecycle, save-slot
// and rollback functions of the Network table (the replay functions are bound next door).
#include "core/format.h"
#include "script/binding.h"
#include "script/raw_member.h"
#include "state/state_bindings.h"
#include "state/state_registry.h"
#include "state/state_rollback.h"
#include "state/state_slots.h"

namespace me {

namespace {

StateRegistry& registry() { return *g_state_registry; }

// The methods a state class names in its attributes, called by a rollback (state_rollback.cpp).
const CallbackDoc destroy_dynamic_doc(
    "static StateObject instance", "fn_destroy_dynamic_objects attribute", "none",
    "Called on each static object at the start of a rollback; must drop every reference to dynamic objects.");
const CallbackDoc post_rollback_doc("StateObject instance", "fn_post_rollback attribute", "none",
                                    "Called on every object, in index order, at the end of a rollback.");

SQInteger sq_register_state_class(HSQUIRRELVM v) {
    const char* name = nullptr;
    if (!get_string(v, 2, name)) return SQ_ERROR;
    registry().register_class(name);
    return 0;
}

SQInteger sq_creating_map(HSQUIRRELVM) {
    registry().creating_map();
    return 0;
}
SQInteger sq_map_created(HSQUIRRELVM) {
    registry().map_created();
    return 0;
}
SQInteger sq_destroying_map(HSQUIRRELVM) {
    registry().destroying_map();
    return 0;
}
SQInteger sq_map_destroyed(HSQUIRRELVM v) {
    // Objects the scripts let go of may still sit in stack slots the VM no longer uses (the
    // temporaries of finished calls); they must not count as alive.
    release_vm_scratch(v);
    registry().map_destroyed();
    return 0;
}
SQInteger sq_tick_pregame(HSQUIRRELVM) {
    registry().tick_pregame();
    return 0;
}
SQInteger sq_tick_postgame(HSQUIRRELVM) {
    registry().tick_postgame();
    return 0;
}

// A slot index as an int32 for the table lookups; indices beyond its range match no slot.
int32_t slot_index(SQInteger slot) { return slot >= 0 && slot <= INT32_MAX ? int32_t(slot) : -1; }

SQInteger sq_save_state(HSQUIRRELVM v) {
    SQInteger slot, debug;
    if (!get_integer(v, 2, slot) || !get_integer(v, 3, debug)) return SQ_ERROR;
    save_state(registry(), slot, debug);
    return 0;
}

SQInteger sq_is_state(HSQUIRRELVM v) {
    SQInteger slot;
    if (!get_integer(v, 2, slot)) return SQ_ERROR;
    sq_pushbool(v, registry().slots().is_finished(slot_index(slot)) ? SQTrue : SQFalse);
    return 1;
}

SQInteger sq_get_state_crc(HSQUIRRELVM v) {
    SQInteger slot;
    if (!get_integer(v, 2, slot)) return SQ_ERROR;
    sq_pushinteger(v, SQInteger(int32_t(registry().slots().crc(slot_index(slot)))));
    return 1;
}

SQInteger sq_delete_state(HSQUIRRELVM v) {
    SQInteger slot;
    if (!get_integer(v, 2, slot)) return SQ_ERROR;
    registry().slots().remove(slot_index(slot));
    return 0;
}

SQInteger sq_delete_all_states(HSQUIRRELVM) {
    registry().slots().remove_all();
    return 0;
}

SQInteger sq_load_world_object(HSQUIRRELVM v) {
    SQInteger slot;
    if (!get_integer(v, 2, slot)) return SQ_ERROR;
    sq_pushbool(v, load_world_object(registry(), slot) ? SQTrue : SQFalse);
    return 1;
}

SQInteger sq_rollback(HSQUIRRELVM v) {
    SQInteger slot;
    if (!get_integer(v, 2, slot)) return SQ_ERROR;
    rollback(registry(), slot);
    return 0;
}

SQInteger sq_is_static(HSQUIRRELVM v) {
    StateObject* self = get_self<StateObject>(v);
    if (!self) return SQ_ERROR;
    const StateClassInfo* info = registry().class_of(self);
    sq_pushbool(v, info && info->is_static ? SQTrue : SQFalse);
    return 1;
}

}  // namespace

void register_state_bindings() {
    ScriptValue cls = bind_class(StateObject::class_info, SQInteger(sizeof(StateObject)),
                                 "Base of the serializable game-state classes (declared with Network.register_state_class).");
    register_function(cls, "constructor", construct_game_object<StateObject>,
                      "(): registers the new object in the state table (its class must be registered and the "
                      "lifecycle must allow its kind).");
    register_function(cls, "is_static", sq_is_static, "() → bool: whether the object's class is static (part of the map).");

    ScriptValue network = get_or_create_root_table(
        "Network", "Multiplayer: connections and messages between nodes, game state, save slots, replays and frame logs.");
    register_functions(network, {
        {"register_state_class", sq_register_state_class,
         "(class name): declares a root-table script class derived from StateObject as serializable; its attributes (static_class, world_seed, fn_destroy_dynamic_objects, fn_post_rollback) and member attributes are read now."},
        {"creating_map", sq_creating_map,
         "(): lifecycle menu → creating_map: static objects may now be created (fatal in another state)."},
        {"map_created", sq_map_created,
         "(): lifecycle creating_map → game: the objects created so far are the static map (at least one; fatal otherwise)."},
        {"destroying_map", sq_destroying_map,
         "(): lifecycle creating_map or game → destroying_map: any state object may now die."},
        {"map_destroyed", sq_map_destroyed,
         "(): lifecycle destroying_map → menu; fatal when a state object is still alive."},
        {"tick_pregame", sq_tick_pregame, "(): marks the start of a simulation tick."},
        {"tick_postgame", sq_tick_postgame, "(): ends the simulation tick and compacts the object table."},
        {"save_state", sq_save_state,
         "(slot, debug) → null: writes the game state into the save slot (0 to 65535; CRC-32 appended); debug ≥ 1 also dumps \"save_<time>_<slot>.bin\" and logs the CRC, ≥ 2 a text dump."},
        {"is_state", sq_is_state, "(slot) → bool: whether the slot holds a finished state."},
        {"get_state_crc", sq_get_state_crc,
         "(slot) → integer: the slot's CRC-32 as a signed 32-bit integer; 0 for an empty, unfinished or invalid slot."},
        {"delete_state", sq_delete_state, "(slot): frees the slot's state; an index out of range does nothing."},
        {"delete_all_states", sq_delete_all_states, "(): frees every slot's state."},
        {"load_world_object", sq_load_world_object,
         "(slot) → bool: restores the world seed object (static object 0) from the slot, during map creation of a joining node."},
        {"rollback", sq_rollback,
         "(slot): rolls the game back to the slot: calls fn_destroy_dynamic_objects on static objects, restores every object, re-creates the dynamic ones, then calls fn_post_rollback."},
    });
}

}  // namespace me
