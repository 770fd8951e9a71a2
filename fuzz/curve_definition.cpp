// Fuzzes reading a curve definition. The input is the text of the definition table (see
// definition_text.h).
//
// Checks beyond "no crash, no leak": a loaded curve has at least one key and one value per key,
// exactly keys × (1 + values) floats, and key times that never decrease.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/engine.h"
#include "definition_text.h"
#include "resources/curve.h"
#include "resources/resource_type.h"
#include "script/script_host.h"

using namespace me;

namespace {
void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "curve_definition: %s\n", what);
        std::abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = (start_headless_engine(), true);
    (void)started;
    std::string literal;
    if (!fuzz::safe_table_literal(data, size, literal)) return 0;
    const std::string source = "g_curve_defs.fuzzed <- " + literal + "\n; return 0;";
    if (!run_script_source(source.c_str(), "fuzz")) return 0;

    Ref<ResourceObject> r = get_resource(resource_types::curve, "fuzzed");
    Curve* c = cast<Curve>(r.get());
    if (!c) return 0;
    require(c->key_count >= 1 && c->value_count >= 1, "an empty curve loaded");
    require(int64_t(c->values.count()) == int64_t(c->key_count) * (1 + c->value_count), "wrong number of floats");
    for (int32_t k = 1; k < c->key_count; ++k) require(!(c->key_time(k) < c->key_time(k - 1)), "key times go back");
    for (int32_t k = 0; k < c->key_count; ++k) {
        const float* v = c->key_values(k);
        for (int32_t i = 0; i < c->value_count; ++i) (void)v[i];  // in bounds, for the sanitizer
    }
    return 0;
}
