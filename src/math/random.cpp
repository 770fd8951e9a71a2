/*
 * Supplies the clock-based seed and the engine-wide generator. create_global_random must run
 * before global_random, because global_random dereferences g_random, which starts as null.
 */
#include "math/random.h"

#include <ctime>

namespace me {

uint32_t RandomState::time_seed() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // Example: 10:20:30 on day 5 of month index 2 in year index 124 gives 30 + 20 + 10 + 5 + 2 +
    // 124 = 191.
    uint32_t sum = uint32_t(t.tm_sec) + uint32_t(t.tm_min) + uint32_t(t.tm_hour) + uint32_t(t.tm_mday) +
                   uint32_t(t.tm_mon) + uint32_t(t.tm_year);
    return sum * 1234567123u + 7654321u;
}

RandomState* g_random = nullptr;

void create_global_random() {
    g_random = new RandomState();
    g_random->seed_from_time();
}

RandomState& global_random() {
    return *g_random;
}

}  // namespace me
