// The state buffer format: every object of the registry's table with every serializable
// member of its class, written so that two nodes with the same game state produce the same
// bytes, and read back with every field checked (buffers come from save slots, replays and the
// network).
//
// Layout (big-endian): static count (u16), object count (u16), type section of run-length
// pairs (count u8 1..255, type index u8), then per object its type byte, its native part and
// its members in descriptor order; finished by the CRC-32 of everything before it.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/string.h"
#include "state/state_buffer.h"

namespace me {

class StateRegistry;

// Writes the registry's state into the empty buffer `out` and finishes it. The table is
// compacted first. With `text`, the readable form of the same state is appended to it. Values
// that do not match their declared types are fatal.
void write_state(StateRegistry& registry, StateBuffer& out, String* text = nullptr);

struct StateHeader {
    int32_t static_count = 0;
    int32_t total_count = 0;
    Array<uint8_t> types;  // type index of every object, in table order
};

// Reads the counts and the type section from the start of the payload; dynamic types must be
// below `class_count`. `world_load` selects the wording used when loading a world object. A
// failure logs a warning and leaves the buffer's error flag as the read left it.
bool read_state_header(StateBuffer& buffer, int class_count, StateHeader& out, bool world_load = false);

// Restores every object of the current table from the buffer, which is positioned after the
// type section. The whole buffer is read and checked before any member changes, so a failure
// (logged as warnings) leaves every object as it was. With `require_complete`, bytes left over
// after the last object are a failure too.
bool restore_objects(StateRegistry& registry, StateBuffer& buffer, bool require_complete);

// Reads the objects `header` describes (the buffer positioned after its type section) with every
// check of restore_objects, requiring the whole payload, and changes nothing. The first `live`
// objects are those of the current table, whose types must match; the others need not exist yet
// and are read by the class of their saved type. A buffer that passes restores into a table of
// those objects without a reading failure (native parts of new objects aside).
bool check_state_objects(StateRegistry& registry, StateBuffer& buffer, const StateHeader& header, int32_t live);

// One value read from a buffer: the null of a string or reference, an integer (as the restore
// makes it: the signed types and fixed sign-extended), a bool (number 0 or 1), a string (number:
// its position in DecodedState::strings), or a reference (number: the target's object index).
struct StateValue {
    enum class Kind : uint8_t { null, integer, boolean, string, reference };
    Kind kind = Kind::null;
    int64_t number = 0;
};

struct StateMemberValues {
    bool null = false;           // a nullable member that holds null (no elements then)
    Array<StateValue> elements;  // a scalar's one value, or an array's elements
};

struct StateObjectValues {
    uint8_t type_index = 0;
    Array<StateMemberValues> members;  // in the class's member order
};

// A whole buffer read into plain values, object by object in table order.
struct DecodedState {
    StateHeader header;
    Array<StateObjectValues> objects;
    Array<String> strings;  // the buffer's string table without its null entry
};

// Reads a finished buffer by the registered classes alone, with every check of a restore
// (the whole payload must be used), and touches no object: the buffer need not match the
// current table. The native parts of objects are not read, so this is for classes that have
// none (script classes). A failure logs a warning and leaves `out.objects` empty.
bool decode_state(StateRegistry& registry, StateBuffer& buffer, DecodedState& out);

// Header, a check that the buffer describes exactly the current object table (count, static
// count and every type), then a complete restore.
bool restore_state(StateRegistry& registry, StateBuffer& buffer);

}  // namespace me
