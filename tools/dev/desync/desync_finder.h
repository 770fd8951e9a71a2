// Finding where two nodes of a lockstep game went apart: the first object and member in which
// two saved states differ, and the first line in which two network logs differ.
//
// States are read by the engine's own reader (decode_state) with the state classes the game's
// scripts registered, so the reader and the game must be the ones that wrote the states. Every
// input is untrusted: a file that cannot be read is an error, never a crash.
#pragma once

#include <cstdint>

#include "core/string.h"
#include "state/state_buffer.h"

namespace me {

class StateRegistry;

// Exit codes of the tool and results of the comparisons.
enum DesyncOutcome { kDesyncSame = 0, kDesyncDiffer = 1, kDesyncError = 2 };

// Where two states first differ. `object` is -1 when they differ before any object (the counts).
struct StateDifference {
    int32_t object = -1;
    String class_name;  // class of the object in A (in B when only B has it)
    String member;      // empty when the object as a whole differs (its class, or only one has it)
    int32_t element = -1;  // array element, -1 for a scalar or the array as a whole
    String a, b;           // the two values as text
};

struct DesyncReport {
    int outcome = kDesyncError;
    String text;  // what the tool prints: the finding, or the error
    StateDifference difference;  // filled when states differ
};

// Reads a finished state buffer from a file such as a debug dump ("save_<time>_<slot>.bin":
// payload and big-endian CRC-32 trailer). False with `error` set when the file cannot be read,
// is shorter than its trailer or its CRC does not match.
bool read_state_file(const String& path, StateBuffer& out, String& error);

// Reads a replay file and takes the state saved at or before `tick`. Elements whose tag is
// `save_tag` are saved states; every other element counts as one tick, so a save holds the
// state after the ticks before it. A negative `save_tag` takes the tag of the first element
// (a replay starts with the state the game began from). `chosen` describes the element taken.
bool read_replay_state(StateRegistry& registry, const String& path, int64_t tick, int64_t save_tag,
                       StateBuffer& out, String& chosen, String& error);

// Compares two finished buffers, decoded with the registry's classes.
DesyncReport compare_states(StateRegistry& registry, StateBuffer& a, StateBuffer& b);

// Compares two network log files ("<frame> : <text>" lines) line by line.
DesyncReport compare_network_logs(const String& path_a, const String& path_b);

}  // namespace me
