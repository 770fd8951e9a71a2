// A map from pointers (object instances, script strings) to indices below 65536, for lookups
// made once per value of a saved state. Those lookups land anywhere in the map, so it is kept
// small enough to stay in the cache: 8 bytes per slot (the pointer above the index), open
// addressing with linear probing in a power-of-two table at most 5/8 full. A pointer that does
// not fit in 48 bits (none does on the systems we build for) goes to a plain map instead.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace me {

class PointerIndex {
public:
    // Empties the map, with room for `expected` keys before it grows.
    void reset(int32_t expected) {
        int bits = 4;
        while ((int64_t(1) << bits) * 5 < int64_t(expected) * 8) ++bits;
        resize(bits);
        wide_.clear();
    }
    int32_t count() const { return count_ + int32_t(wide_.size()); }

    // The index of `key`, -1 when it has none.
    int32_t find(const void* key) const {
        const uint64_t k = bits_of(key);
        if (k >> 48) {
            auto found = wide_.find(key);
            return found == wide_.end() ? -1 : int32_t(found->second);
        }
        if (slots_.empty()) return -1;
        for (size_t i = slot(k);; i = (i + 1) & mask_) {
            const uint64_t e = slots_[i];
            if ((e >> 16) == k) return int32_t(e & 0xFFFF);
            if (!e) return -1;
        }
    }
    // Starts fetching the slot where `key` would be, for a find() a little later.
    void prefetch(const void* key) const {
        const uint64_t k = bits_of(key);
        if (!(k >> 48) && !slots_.empty()) __builtin_prefetch(&slots_[slot(k)]);
    }

    // A copy of the table's shape for the lookups of a hot loop, which keeps it in registers
    // (the map's own fields would be read again after every store the loop makes through a byte
    // pointer). Valid until the map changes. A key above 48 bits is never found through it:
    // no slot holds one, so its probe ends at an empty slot.
    struct View {
        const uint64_t* slots;
        size_t mask;
        int shift;
        int32_t find(const void* key) const {
            const uint64_t k = bits_of(key);
            const size_t home = size_t((k * kMultiplier) >> shift);
            // The home slot and the next are compared together, with one branch on both: which
            // of the two holds a key varies from key to key, and a branch on each would often
            // be guessed wrong.
            const uint64_t e0 = slots[home], e1 = slots[(home + 1) & mask];
            const uint64_t d0 = (e0 >> 16) ^ k, d1 = (e1 >> 16) ^ k;  // 0 where the key is
            if ((d0 < d1 ? d0 : d1) == 0) return int32_t((d0 == 0 ? e0 : e1) & 0xFFFF);
            if (!e0 | !e1) return -1;  // the probe ended at an empty slot
            for (size_t i = (home + 2) & mask;; i = (i + 1) & mask) {
                const uint64_t e = slots[i];
                if ((e >> 16) == k) return int32_t(e & 0xFFFF);
                if (!e) return -1;
            }
        }
        void prefetch(const void* key) const {
            __builtin_prefetch(&slots[size_t((bits_of(key) * kMultiplier) >> shift) & mask]);
        }
    };
    View view() const {
        static const uint64_t kNoSlots[2] = {0, 0};
        if (slots_.empty()) return View{kNoSlots, 1, 63};
        return View{slots_.data(), mask_, shift_};
    }

    // Sets the index of `key` (below 65536), adding the key when it is new.
    void set(const void* key, int32_t value) {
        const uint64_t k = bits_of(key);
        if (k >> 48) {
            wide_[key] = uint16_t(value);
            return;
        }
        if (!slots_.empty()) {
            for (size_t i = slot(k);; i = (i + 1) & mask_) {
                uint64_t& e = slots_[i];
                if (!e) break;
                if ((e >> 16) == k) {
                    e = k << 16 | uint16_t(value);
                    return;
                }
            }
        }
        if ((int64_t(count_) + 1) * 8 > int64_t(slots_.size()) * 5) grow();
        place(k << 16 | uint16_t(value));
        ++count_;
    }

    void erase(const void* key) {
        const uint64_t k = bits_of(key);
        if (k >> 48) {
            wide_.erase(key);
            return;
        }
        if (slots_.empty()) return;
        size_t i = slot(k);
        while (slots_[i] && (slots_[i] >> 16) != k) i = (i + 1) & mask_;
        if (!slots_[i]) return;
        // Moves back each later entry of the cluster that may live in the freed slot, so that
        // every entry stays reachable from its home slot without gaps.
        for (size_t j = (i + 1) & mask_; slots_[j]; j = (j + 1) & mask_) {
            const size_t home = slot(slots_[j] >> 16);
            const bool reachable_from_j = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (!reachable_from_j) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = 0;
        --count_;
    }

private:
    static constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    static uint64_t bits_of(const void* key) { return uint64_t(reinterpret_cast<uintptr_t>(key)); }
    size_t slot(uint64_t key) const { return size_t((key * kMultiplier) >> shift_); }
    void place(uint64_t entry) {
        size_t i = slot(entry >> 16);
        while (slots_[i]) i = (i + 1) & mask_;
        slots_[i] = entry;
    }
    void resize(int bits) {
        slots_.assign(size_t(1) << bits, 0);  // keeps the storage when it is large enough
        mask_ = (size_t(1) << bits) - 1;
        shift_ = 64 - bits;
        count_ = 0;
    }
    void grow() {
        std::vector<uint64_t> old;
        old.swap(slots_);
        const int32_t count = count_;
        resize(old.empty() ? 4 : 64 - shift_ + 1);
        for (uint64_t e : old)
            if (e) place(e);
        count_ = count;
    }

    std::vector<uint64_t> slots_;  // 0: empty (no key is the null pointer)
    size_t mask_ = 0;
    int shift_ = 64;
    int32_t count_ = 0;
    std::unordered_map<const void*, uint16_t> wide_;
};

}  // namespace me
