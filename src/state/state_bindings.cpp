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
    ScriptValue cls = bind_class(StateObject::class_info, SQInteger(sizeof(StateObject)));
    register_function(cls, "constructor", construct_game_object<StateObject>);
    register_function(cls, "is_static", sq_is_static);

    ScriptValue network = get_or_create_root_table("Network");
    register_functions(network, {
        {"register_state_class", sq_register_state_class},
        {"creating_map", sq_creating_map},
        {"map_created", sq_map_created},
        {"destroying_map", sq_destroying_map},
        {"map_destroyed", sq_map_destroyed},
        {"tick_pregame", sq_tick_pregame},
        {"tick_postgame", sq_tick_postgame},
        {"save_state", sq_save_state},
        {"is_state", sq_is_state},
        {"get_state_crc", sq_get_state_crc},
        {"delete_state", sq_delete_state},
        {"delete_all_states", sq_delete_all_states},
        {"load_world_object", sq_load_world_object},
        {"rollback", sq_rollback},
    });
}

}  // namespace me
