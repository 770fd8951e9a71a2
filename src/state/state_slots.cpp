#include "state/state_slots.h"

#include <cstdio>
#include <ctime>

#include "core/files.h"
#include "core/format.h"
#include "core/log.h"
#include "state/state_registry.h"
#include "state/state_serializer.h"

namespace me {

StateBuffer* StateSlots::get(int32_t slot) const {
    return slot >= 0 && slot < slots_.count() ? slots_[slot].get() : nullptr;
}

bool StateSlots::is_finished(int32_t slot) const {
    StateBuffer* b = get(slot);
    return b && b->finished();
}

uint32_t StateSlots::crc(int32_t slot) const { return is_finished(slot) ? get(slot)->crc() : 0; }

StateBuffer& StateSlots::create(int32_t slot) {
    if (slots_.count() <= slot) slots_.resize(slot + 1, true);
    // A slot saved again keeps its memory: a game saves into the same slots every tick, and
    // fresh memory for a large state costs more than writing it.
    if (slots_[slot]) slots_[slot]->reset(0);
    else slots_[slot] = std::make_unique<StateBuffer>();
    return *slots_[slot];
}

void StateSlots::remove(int32_t slot) {
    if (slot >= 0 && slot < slots_.count()) slots_[slot].reset();
}

void StateSlots::remove_all() {
    for (auto& s : slots_) s.reset();
}

namespace {

// The name of a debug dump made now: `pattern` holds "%s" for the local time and "%d" for
// the slot.
String dump_file_name(const char* pattern, int32_t slot) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    char name[128];
    std::snprintf(name, sizeof name, pattern, stamp, int(slot));
    return String(name);
}

void write_dump(const String& name, const void* data, int32_t n) {
    StdFile file;
    if (!file.open(save_path(name), StdFile::mode_write)) return;
    file.write(data, n);
    file.close();
}

}  // namespace

void save_state(StateRegistry& registry, int64_t slot, int64_t debug) {
    if (slot < 0) return;
    if (slot >= kMaxSaveSlots) {
        log_warning(format("Invalid save slot index %1", slot));
        return;
    }
    registry.compact();
    StateBuffer& buffer = registry.slots().create(int32_t(slot));
    String text;
    write_state(registry, buffer, debug >= 2 ? &text : nullptr);
    if (debug >= 2) write_dump(dump_file_name("save_debug_%s_%d.txt", int32_t(slot)), text.data(), text.length());
    if (debug >= 1) {
        write_dump(dump_file_name("save_%s_%d.bin", int32_t(slot)), buffer.data(), buffer.size());
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08X", buffer.crc());
        log_message(format("State saved to slot index %1, size %2, CRC 0x%3", slot, buffer.payload_size(), crc));
    }
}

}  // namespace me
