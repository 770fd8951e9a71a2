// What the state writer (state_writer.cpp) and the state loader (state_loader.cpp) share of the
// buffer's encoding: its limits, the sizes of element encodings, the big-endian reads, and the
// step of the per-class programs both compile. docs/internals.md ("Game state") describes the
// encoding and the programs.
#pragma once

#include <cstdint>

#include "state/state_registry.h"

namespace me::state_encoding {

constexpr int32_t kMaxStrings = 32768;  // string indices 0..32767, entry 0 is null
constexpr int32_t kMaxArraySize = 65535;

inline bool is_integer_type(StateMemberType t) {
    return t >= StateMemberType::uint8 && t <= StateMemberType::fixed;
}

// Bytes the smallest encoding of one element takes; bounds what a count read from a buffer can
// ask for before anything is allocated.
inline int32_t min_element_size(StateMemberType t) {
    switch (t) {
        case StateMemberType::uint16:
        case StateMemberType::sint16:
        case StateMemberType::ref:
        case StateMemberType::weakref: return 2;
        case StateMemberType::uint32:
        case StateMemberType::sint32:
        case StateMemberType::fixed: return 4;
        default: return 1;
    }
}

// Big-endian 16- and 32-bit values as the buffer stores them.
inline uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
inline uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// One step of a class's program (the save's write program, the restore's make program): the
// label of the code for one member, chosen once per class by the member's type, and for a
// nullable member the label of the code for the value after the null flag. The save's steps
// also carry `delta`, how many slots the member lies after the one of the step before (the
// first step's after slot 0).
struct ProgramStep {
    void* op = nullptr;
    void* then = nullptr;
    const StateMemberInfo* member = nullptr;
    int32_t delta = 0;
};

}  // namespace me::state_encoding
