// The pointer map of saves and its view against a plain map, over random sets, updates and
// erasures of keys that crowd into few slots (so that clusters wrap around the end of the
// table), a few of them beyond 48 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <unordered_map>

#include "state/pointer_index.h"

namespace me {

TEST(PointerIndex, AgreesWithAPlainMap) {
    for (int32_t keys : {8, 40, 300, 5000}) {
        SCOPED_TRACE(keys);
        PointerIndex index;
        index.reset(keys / 4);  // grows on the way
        std::unordered_map<uintptr_t, int32_t> expected;
        uint32_t r = uint32_t(keys);
        auto next = [&](uint32_t n) {
            r = r * 1103515245 + 12345;
            return (r >> 8) % n;
        };
        // Aligned addresses from one small range, as instances are; every seventh beyond 48 bits.
        auto key = [&](uint32_t k) {
            uintptr_t base = k % 7 == 0 ? uintptr_t(0x7FF5) << 44 : uintptr_t(0x55550000);
            return reinterpret_cast<const void*>(base + 16 * (k + 1));
        };
        for (int step = 0; step < 20000; ++step) {
            uint32_t k = next(uint32_t(keys));
            if (next(3) == 0) {
                index.erase(key(k));
                expected.erase(uintptr_t(key(k)));
            } else {
                int32_t value = int32_t(next(65536));
                index.set(key(k), value);
                expected[uintptr_t(key(k))] = value;
            }
            if (step % 97 == 0 || step == 19999) {
                ASSERT_EQ(index.count(), int32_t(expected.size())) << step;
                // The view of the hot loops answers the same, except that it never finds a
                // key beyond 48 bits (its callers then ask the map).
                const PointerIndex::View view = index.view();
                for (uint32_t q = 0; q < uint32_t(keys); ++q) {
                    auto found = expected.find(uintptr_t(key(q)));
                    const int32_t want = found == expected.end() ? -1 : found->second;
                    ASSERT_EQ(index.find(key(q)), want) << step;
                    ASSERT_EQ(view.find(key(q)), q % 7 == 0 ? -1 : want) << step;
                }
            }
        }
    }
}

TEST(PointerIndex, ViewOfAnEmptyMapFindsNothing) {
    PointerIndex never_reset, emptied;
    emptied.reset(100);
    emptied.set(reinterpret_cast<const void*>(uintptr_t(0x5555A0)), 3);
    emptied.erase(reinterpret_cast<const void*>(uintptr_t(0x5555A0)));
    for (const PointerIndex* index : {&never_reset, &emptied}) {
        const PointerIndex::View view = index->view();
        for (uintptr_t k = 16; k < 16 * 1000; k += 16) {
            view.prefetch(reinterpret_cast<const void*>(k));
            ASSERT_EQ(view.find(reinterpret_cast<const void*>(k)), -1) << k;
        }
    }
}

}  // namespace me
