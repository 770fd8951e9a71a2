// Script side of replays: the replay functions of the Network table. Every refused call is a
// warning logged by the replay itself; the script receives false, 0 or null.
#include "script/binding_kit.h"
#include "state/state_bindings.h"
#include "state/replay.h"
#include "state/state_registry.h"

namespace me {

namespace {

// All replay bindings go through the single global replay.
Replay& replay() { return *g_replay; }

void sq_replay_create(const char* name, int32_t tag, int32_t version) {
    // Script integers are cast to uint32, so a tag of -1 is stored as 0xFFFFFFFF.
    replay().create(String(name), uint32_t(tag), uint32_t(version));
}

// Saves the global registry's current state into the replay being written.
bool sq_replay_add_save(int32_t tag) { return replay().add_save(*g_state_registry, uint32_t(tag)); }
bool sq_replay_create_element(int32_t tag) { return replay().create_element(uint32_t(tag)); }

// One wrapper per Replay write method, so every write binding takes a script integer and returns
// the method's success flag.
template <bool (Replay::*Write)(int64_t)>
bool sq_replay_write(SQInteger value) {
    // The range checks happen in the member, so a script value outside the method's range is
    // refused with a warning.
    return (replay().*Write)(value);
}

// Passes the length explicitly, so strings containing zero bytes are written whole.
bool sq_replay_write_string(const String& text) { return replay().write_string(text.data(), text.length()); }

bool sq_replay_finish_element() { return replay().finish_element(); }
bool sq_replay_should_save() { return replay().should_save(); }
bool sq_replay_save() { return replay().save(); }
bool sq_replay_load(const char* name) { return replay().load(String(name)); }

// A value read from the loaded replay (a header field or the next value of the open element),
// or 0 when the call was refused.
template <auto Get>
SQInteger sq_replay_value() {
    // Pre-set to 0 so that a refused call returns 0; a stored value of 0 and a refusal therefore
    // look the same to the script.
    int64_t value = 0;
    // Get is an auto template argument, so the const header getters and the non-const read methods
    // share this wrapper.
    return (replay().*Get)(value) ? SQInteger(value) : 0;
}

bool sq_replay_open_element(SQInteger index) { return replay().open_element(index); }
// The slot's range is checked inside copy_to_save_slot.
bool sq_replay_copy_to_save_slot(SQInteger slot) { return replay().copy_to_save_slot(*g_state_registry, slot); }

// The next string of the open element, or null when refused.
Pushed sq_replay_read_string(HSQUIRRELVM v) {
    const uint8_t* bytes = nullptr;
    int32_t length = 0;
    // The string is pushed with its explicit length, so it need not be zero-terminated and may
    // contain zero bytes; the push has to happen at once, while the bytes still point into the
    // open element.
    if (replay().read_string(bytes, length)) sq_pushstring(v, reinterpret_cast<const SQChar*>(bytes), length);
    else sq_pushnull(v);
    // Reports one value pushed, the string or null.
    return {1};
}

// Fails when no element is open.
bool sq_replay_close_element() { return replay().close_element(); }

}  // namespace

// Adds the replay functions to the Network table; the table's description is set by
// register_state_bindings.
void register_replay_bindings() {
    ScriptValue network = get_or_create_root_table("Network");
    // The second string of each entry is the function's documentation text.
    register_functions(network, {
        bind_function<sq_replay_create>("replay_create",
         "(file name, tag, version): starts a new replay in memory, to be written to the save directory by replay_save (or at shutdown)."),
        bind_function<sq_replay_add_save>("replay_add_save",
         "(element tag) → bool: appends the current game state as an element."),
        bind_function<sq_replay_create_element>("replay_create_element", "(element tag) → bool: starts a custom element."),
        bind_function<sq_replay_write<&Replay::write_uint8>>("replay_write_uint8",
         "(value) → bool: appends a byte to the custom element."),
        bind_function<sq_replay_write<&Replay::write_uint16>>("replay_write_uint16",
         "(value) → bool: appends a 16-bit value to the custom element."),
        bind_function<sq_replay_write<&Replay::write_uint32>>("replay_write_uint32",
         "(value) → bool: appends a 32-bit value to the custom element."),
        bind_function<sq_replay_write<&Replay::write_fixed>>("replay_write_fixed",
         "(value) → bool: appends a 16.16 fixed-point value to the custom element."),
        bind_function<sq_replay_write_string>("replay_write_string", "(text) → bool: appends a string to the custom element."),
        bind_function<sq_replay_finish_element>("replay_finish_element",
         "() → bool: finishes the custom element (with its CRC) and appends it to the replay."),
        bind_function<sq_replay_should_save>("replay_should_save",
         "() → bool: true while a replay is being written and none is being read."),
        bind_function<sq_replay_save>("replay_save", "() → bool: writes the replay file (atomically) into the save directory."),
        bind_function<sq_replay_load>("replay_load",
         "(file name) → bool: reads a replay file from the save directory and enters the reading state."),
        bind_function<sq_replay_value<&Replay::tag>>("replay_tag", "() → integer: the loaded replay's tag, 0 when none."),
        bind_function<sq_replay_value<&Replay::version>>("replay_version",
         "() → integer: the loaded replay's version, 0 when none."),
        bind_function<sq_replay_value<&Replay::element_count>>("replay_element_count",
         "() → integer: the loaded replay's element count, 0 when none."),
        bind_function<sq_replay_open_element>("replay_open_element",
         "(index) → bool: opens an element of the loaded replay for reading (its CRC is checked)."),
        bind_function<sq_replay_value<&Replay::element_tag>>("replay_read_element_tag",
         "() → integer: the open element's tag, 0 when none."),
        bind_function<sq_replay_copy_to_save_slot>("replay_copy_to_save_slot",
         "(slot) → bool: copies the open element (a saved state) into a save slot."),
        bind_function<sq_replay_value<&Replay::read_uint8>>("replay_read_uint8",
         "() → integer: the next byte of the open element, 0 when refused."),
        bind_function<sq_replay_value<&Replay::read_uint16>>("replay_read_uint16",
         "() → integer: the next 16-bit value of the open element, 0 when refused."),
        bind_function<sq_replay_value<&Replay::read_uint32>>("replay_read_uint32",
         "() → integer: the next 32-bit value of the open element, 0 when refused."),
        bind_function<sq_replay_value<&Replay::read_fixed>>("replay_read_fixed",
         "() → integer: the next 16.16 fixed-point value of the open element, 0 when refused."),
        bind_function<sq_replay_read_string>("replay_read_string",
         "() → string or null: the next string of the open element, null when refused."),
        bind_function<sq_replay_close_element>("replay_close_element", "() → bool: closes the open element."),
    });
}

}  // namespace me
