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
        {"replay_create", sq_replay_create},
        {"replay_add_save", sq_replay_add_save},
        {"replay_create_element", sq_replay_create_element},
        {"replay_write_uint8", sq_replay_write<&Replay::write_uint8>},
        {"replay_write_uint16", sq_replay_write<&Replay::write_uint16>},
        {"replay_write_uint32", sq_replay_write<&Replay::write_uint32>},
        {"replay_write_fixed", sq_replay_write<&Replay::write_fixed>},
        {"replay_write_string", sq_replay_write_string},
        {"replay_finish_element", sq_replay_finish_element},
        {"replay_should_save", sq_replay_should_save},
        {"replay_save", sq_replay_save},
        {"replay_load", sq_replay_load},
        {"replay_tag", sq_replay_get<&Replay::tag>},
        {"replay_version", sq_replay_get<&Replay::version>},
        {"replay_element_count", sq_replay_get<&Replay::element_count>},
        {"replay_open_element", sq_replay_open_element},
        {"replay_read_element_tag", sq_replay_get<&Replay::element_tag>},
        {"replay_copy_to_save_slot", sq_replay_copy_to_save_slot},
        {"replay_read_uint8", sq_replay_read<&Replay::read_uint8>},
        {"replay_read_uint16", sq_replay_read<&Replay::read_uint16>},
        {"replay_read_uint32", sq_replay_read<&Replay::read_uint32>},
        {"replay_read_fixed", sq_replay_read<&Replay::read_fixed>},
        {"replay_read_string", sq_replay_read_string},
        {"replay_close_element", sq_replay_close_element},
    });
}

}  // namespace me
