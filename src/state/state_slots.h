// Numbered save slots, each empty or owning one state buffer. The table grows on demand and
// never shrinks.
#pragma once

#include <cstdint>
#include <memory>

#include "core/array.h"
#include "core/string.h"
#include "state/state_buffer.h"

namespace me {

class StateRegistry;

constexpr int64_t kMaxSaveSlots = 65536;

class StateSlots {
public:
    int32_t count() const { return slots_.count(); }
    // The slot's buffer; null when the slot is out of range or empty.
    StateBuffer* get(int32_t slot) const;
    // True when the slot holds a finished buffer (a CRC mismatch still counts as finished).
    bool is_finished(int32_t slot) const;
    // The slot's CRC; 0 when the slot is out of range, empty or not finished.
    uint32_t crc(int32_t slot) const;
    // Grows the table to hold the slot and gives it an empty buffer: the old one emptied (its
    // memory kept for the new content), or a new one.
    StateBuffer& create(int32_t slot);
    // Frees the slot's buffer; out of range does nothing.
    void remove(int32_t slot);
    // Frees every buffer; the table keeps its length.
    void remove_all();

private:
    Array<std::unique_ptr<StateBuffer>> slots_;
};

// Writes the current state into the slot. Debug level 1 also writes the buffer to
// "save_<time>_<slot>.bin" and logs a line about it; level 2 also writes the readable form to
// "save_debug_<time>_<slot>.txt". A negative slot is ignored; so is one at or above
// kMaxSaveSlots (with a warning), which no game needs and which would only exhaust memory.
void save_state(StateRegistry& registry, int64_t slot, int64_t debug);

}  // namespace me
