// System functions that convert angles between degrees, radians and rotations (turns), and
// bring a rotation into [0, 1).

#include <cmath>

#include "script/binding.h"
#include "script/system_bindings.h"

namespace me {

namespace {

// Reads the float at parameter 2 and pushes f(x).
template <float (*F)(float)>
SQInteger float_function(HSQUIRRELVM v) {
    float x;
    if (!get_float(v, 2, x)) return SQ_ERROR;
    return push_float(v, F(x));
}

float degrees_to_rotation(float d) { return d * 0.0027777778f; }
float radians_to_rotation(float r) { return r * 0.15915494f; }
float rotation_to_radians(float r) { return r * 6.2831855f; }
float rotation_to_degrees(float r) { return r * 360.0f; }
float radians_to_degrees(float r) { return r * 360.0f * 0.15915494f; }
float degrees_to_radians(float d) { return d * 6.2831855f * 0.0027777778f; }
float normalize_rotation(float r) { return r - std::floor(r); }

}  // namespace

void register_rotation_functions(const ScriptValue& system) {
    register_functions(system, {
        {"degrees_to_rotation", float_function<degrees_to_rotation>, "(degrees) → float: degrees / 360, in turns."},
        {"radians_to_rotation", float_function<radians_to_rotation>, "(radians) → float: radians / 2π, in turns."},
        {"rotation_to_radians", float_function<rotation_to_radians>, "(turns) → float: turns × 2π."},
        {"rotation_to_degrees", float_function<rotation_to_degrees>, "(turns) → float: turns × 360."},
        {"radians_to_degrees", float_function<radians_to_degrees>, "(radians) → float: radians × 360 / 2π."},
        {"degrees_to_radians", float_function<degrees_to_radians>, "(degrees) → float: degrees × 2π / 360."},
        {"normalize_rotation", float_function<normalize_rotation>,
         "(turns) → float: the turns minus their floor, in [0, 1)."},
    });
}

}  // namespace me
