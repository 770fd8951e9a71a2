#include "resources/curve.h"

#include "core/format.h"
#include "core/log.h"
#include "resources/resource_type.h"

namespace me {

ClassInfo Curve::class_info(
    "Curve", "Curve", &ResourceObject::class_info, []() -> ResourceObject* { return new Curve(); },
    &resource_types::curve);

namespace {

// Element count of a value as the VM sees it: arrays, tables and strings have one; other types
// (numbers, null, ...) give −1.
SQInteger value_size(const ScriptValue& value) {
    const SQObjectType t = value.type();
    if (t != OT_ARRAY && t != OT_TABLE && t != OT_STRING) return -1;
    value.push(g_vm);
    const SQInteger n = sq_getsize(g_vm, -1);
    sq_pop(g_vm, 1);
    return n;
}

// container[i] as a float: 0 when missing or not a number.
float number_at(const ScriptValue& container, SQInteger i) {
    float f = 0;
    if (container.type() == OT_ARRAY || container.type() == OT_TABLE) value_number(array_element(container, i), f);
    return f;
}

}  // namespace

bool Curve::load() {
    const char* name = this->name.is_string() ? this->name.string() : "";
    key_count = value_count = 0;
    values.clear();
    const bool ok = [&]() {
        if (definition.type() != OT_TABLE) {
            log_error(format("No def for curve '%1'.", name));
            return false;
        }
        const ScriptValue keys = definition_value(definition, "keys");
        if (keys.is_null()) {
            log_error(format("Curve '%1': Invalid keys.", name));
            return false;
        }
        const SQInteger K = value_size(keys);
        if (K < 1) {
            log_error(format("Curve '%1': invalid number of keys.", name));
            return false;
        }
        const ScriptValue data = definition_value(definition, "data");
        if (data.is_null()) {
            log_error(format("Curve '%1': Invalid data.", name));
            return false;
        }
        const SQInteger D = value_size(data);
        // The whole curve is indexed with 32-bit counts.
        if (D < 1 || D % K != 0 || K + D > INT32_MAX / 2) {
            log_error(format("Curve '%1': Invalid number of data values.", name));
            return false;
        }
        const SQInteger V = D / K;
        float ts = definition_number(definition, "time_scale", 1.0f);
        if (!(ts > 0)) ts = 0;

        key_count = int32_t(K);
        value_count = int32_t(V);
        values.resize(int32_t(K + D), true);
        bool sorted = true;
        for (SQInteger k = 0; k < K; ++k) {
            if (!sorted) {
                // Keys after the first one out of order are not read: they repeat the last good
                // time, so the stored times never decrease.
                values[int32_t(k)] = values[int32_t(k - 1)];
                continue;
            }
            const float t = ts * number_at(keys, k);
            if (k > 0 && !(t >= values[int32_t(k - 1)])) {
                log_error(format("Curve '%1': keys are not sorted.", name));
                sorted = false;
                values[int32_t(k)] = values[int32_t(k - 1)];
                continue;
            }
            values[int32_t(k)] = t;
        }
        // The definition lists all keys' values for index 0, then for index 1, ...; storage is
        // key by key.
        for (SQInteger v = 0; v < V; ++v)
            for (SQInteger k = 0; k < K; ++k) values[int32_t(K + k * V + v)] = number_at(data, v * K + k);
        return true;
    }();
    if (!ok) {
        key_count = value_count = 0;
        values.clear();
        log_error(format("Unable to load curve '%1'.", name));
    }
    return ok;
}

}  // namespace me
