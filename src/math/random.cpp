#include "math/random.h"

#include <ctime>

namespace me {

uint32_t RandomState::time_seed() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    uint32_t sum = uint32_t(t.tm_sec) + uint32_t(t.tm_min) + uint32_t(t.tm_hour) + uint32_t(t.tm_mday) +
                   uint32_t(t.tm_mon) + uint32_t(t.tm_year);
    return sum * 1234567123u + 7654321u;
}

RandomState& global_random() {
    static RandomState state = [] {
        RandomState s;
        s.seed_from_time();
        return s;
    }();
    return state;
}

}  // namespace me
