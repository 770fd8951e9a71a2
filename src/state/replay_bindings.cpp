// Script side of replays: the replay functions of the Network table. Every refused call is a
// warning logged by the replay itself; the script receives false, 0 or null.
#include "script/binding.h"
#include "state/state_bindings.h"
#include "state/replay.h"
#include "state/state_registry.h"

namespace me {

namespace {

Replay& replay() { return *g_replay; }

// The value, or 0 when the call was refused.
SQInteger push_result(HSQUIRRELVM v, bool ok, int64_t value) {
    sq_pushinteger(v, ok ? SQInteger(value) : 0);
    return 1;
}

SQInteger sq_replay_create(HSQUIRRELVM v) {
    const char* name = nullptr;
    int32_t tag, version;
    if (!get_string(v, 2, name) || !get_int32(v, 3, tag) || !get_int32(v, 4, version)) return SQ_ERROR;
    replay().create(String(name), uint32_t(tag), uint32_t(version));
    return 0;
}

SQInteger sq_replay_add_save(HSQUIRRELVM v) {
    int32_t tag;
    if (!get_int32(v, 2, tag)) return SQ_ERROR;
    return push_bool(v, replay().add_save(*g_state_registry, uint32_t(tag)));
}

SQInteger sq_replay_create_element(HSQUIRRELVM v) {
    int32_t tag;
    if (!get_int32(v, 2, tag)) return SQ_ERROR;
    return push_bool(v, replay().create_element(uint32_t(tag)));
}

template <bool (Replay::*write)(int64_t)>
SQInteger sq_replay_write(HSQUIRRELVM v) {
    SQInteger value;
    if (!get_integer(v, 2, value)) return SQ_ERROR;
    return push_bool(v, (replay().*write)(value));
}

SQInteger sq_replay_write_string(HSQUIRRELVM v) {
    const char* text = nullptr;
    if (!get_string(v, 2, text)) return SQ_ERROR;
    return push_bool(v, replay().write_string(text, sq_getsize(v, 2)));
}

SQInteger sq_replay_finish_element(HSQUIRRELVM v) { return push_bool(v, replay().finish_element()); }
SQInteger sq_replay_should_save(HSQUIRRELVM v) { return push_bool(v, replay().should_save()); }
SQInteger sq_replay_save(HSQUIRRELVM v) { return push_bool(v, replay().save()); }

SQInteger sq_replay_load(HSQUIRRELVM v) {
    const char* name = nullptr;
    if (!get_string(v, 2, name)) return SQ_ERROR;
    return push_bool(v, replay().load(String(name)));
}

template <bool (Replay::*get)(int64_t&) const>
SQInteger sq_replay_get(HSQUIRRELVM v) {
    int64_t value = 0;
    bool ok = (replay().*get)(value);
    return push_result(v, ok, value);
}

SQInteger sq_replay_open_element(HSQUIRRELVM v) {
    SQInteger index;
    if (!get_integer(v, 2, index)) return SQ_ERROR;
    return push_bool(v, replay().open_element(index));
}

SQInteger sq_replay_copy_to_save_slot(HSQUIRRELVM v) {
    SQInteger slot;
    if (!get_integer(v, 2, slot)) return SQ_ERROR;
    return push_bool(v, replay().copy_to_save_slot(*g_state_registry, slot));
}

template <bool (Replay::*read)(int64_t&)>
SQInteger sq_replay_read(HSQUIRRELVM v) {
    int64_t value = 0;
    bool ok = (replay().*read)(value);
    return push_result(v, ok, value);
}

SQInteger sq_replay_read_string(HSQUIRRELVM v) {
    const uint8_t* bytes = nullptr;
    int32_t length = 0;
    if (replay().read_string(bytes, length)) sq_pushstring(v, reinterpret_cast<const SQChar*>(bytes), length);
    else sq_pushnull(v);
    return 1;
}

SQInteger sq_replay_close_element(HSQUIRRELVM v) { return push_bool(v, replay().close_element()); }

}  // namespace

void register_replay_bindings() {
    ScriptValue network = get_or_create_root_table("Network");
    register_functions(network, {
        {"replay_create", sq_replay_create,
         "(file name, tag, version): starts a new replay in memory, to be written to the save directory by replay_save (or at shutdown)."},
        {"replay_add_save", sq_replay_add_save,
         "(element tag) → bool: appends the current game state as an element."},
        {"replay_create_element", sq_replay_create_element, "(element tag) → bool: starts a custom element."},
        {"replay_write_uint8", sq_replay_write<&Replay::write_uint8>,
         "(value) → bool: appends a byte to the custom element."},
        {"replay_write_uint16", sq_replay_write<&Replay::write_uint16>,
         "(value) → bool: appends a 16-bit value to the custom element."},
        {"replay_write_uint32", sq_replay_write<&Replay::write_uint32>,
         "(value) → bool: appends a 32-bit value to the custom element."},
        {"replay_write_fixed", sq_replay_write<&Replay::write_fixed>,
         "(value) → bool: appends a 16.16 fixed-point value to the custom element."},
        {"replay_write_string", sq_replay_write_string, "(text) → bool: appends a string to the custom element."},
        {"replay_finish_element", sq_replay_finish_element,
         "() → bool: finishes the custom element (with its CRC) and appends it to the replay."},
        {"replay_should_save", sq_replay_should_save,
         "() → bool: true while a replay is being written and none is being read."},
        {"replay_save", sq_replay_save, "() → bool: writes the replay file (atomically) into the save directory."},
        {"replay_load", sq_replay_load,
         "(file name) → bool: reads a replay file from the save directory and enters the reading state."},
        {"replay_tag", sq_replay_get<&Replay::tag>, "() → integer: the loaded replay's tag, 0 when none."},
        {"replay_version", sq_replay_get<&Replay::version>,
         "() → integer: the loaded replay's version, 0 when none."},
        {"replay_element_count", sq_replay_get<&Replay::element_count>,
         "() → integer: the loaded replay's element count, 0 when none."},
        {"replay_open_element", sq_replay_open_element,
         "(index) → bool: opens an element of the loaded replay for reading (its CRC is checked)."},
        {"replay_read_element_tag", sq_replay_get<&Replay::element_tag>,
         "() → integer: the open element's tag, 0 when none."},
        {"replay_copy_to_save_slot", sq_replay_copy_to_save_slot,
         "(slot) → bool: copies the open element (a saved state) into a save slot."},
        {"replay_read_uint8", sq_replay_read<&Replay::read_uint8>,
         "() → integer: the next byte of the open element, 0 when refused."},
        {"replay_read_uint16", sq_replay_read<&Replay::read_uint16>,
         "() → integer: the next 16-bit value of the open element, 0 when refused."},
        {"replay_read_uint32", sq_replay_read<&Replay::read_uint32>,
         "() → integer: the next 32-bit value of the open element, 0 when refused."},
        {"replay_read_fixed", sq_replay_read<&Replay::read_fixed>,
         "() → integer: the next 16.16 fixed-point value of the open element, 0 when refused."},
        {"replay_read_string", sq_replay_read_string,
         "() → string or null: the next string of the open element, null when refused."},
        {"replay_close_element", sq_replay_close_element, "() → bool: closes the open element."},
    });
}

}  // namespace me
