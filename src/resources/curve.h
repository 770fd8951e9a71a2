// Curves: a resource of kind "curve" holding an ordered list of key times, each carrying the
// same number of data values. Plain data: the engine loads and shares curves, scripts and other
// parts read them.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "resources/resource_object.h"

namespace me {

class Curve : public ResourceObject {
    ME_DECLARE_CLASS()
public:
    bool load() override;

    // The key times (already multiplied by the time scale) come first, then the data key by
    // key: the values of key k are at key_count + k × value_count onwards.
    float key_time(int32_t k) const { return values[k]; }
    const float* key_values(int32_t k) const { return values.begin() + key_count + k * value_count; }

    int32_t key_count = 0;
    int32_t value_count = 0;
    Array<float> values;
};

}  // namespace me
