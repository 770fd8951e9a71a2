// System functions that convert angles between degrees, radians and rotations (turns), and
// bring a rotation into [0, 1).

#include <cmath>

#include "script/binding_kit.h"
#include "script/system_bindings.h"

namespace me {

namespace {

// 0.0027777778 is 1/360, so 90 degrees gives 0.25 turns.
float degrees_to_rotation(float d) { return d * 0.0027777778f; }
// 0.15915494 is 1/(2π), so π radians gives 0.5 turns.
float radians_to_rotation(float r) { return r * 0.15915494f; }
float rotation_to_radians(float r) { return r * 6.2831855f; }
float rotation_to_degrees(float r) { return r * 360.0f; }
// Multiplies by 360 and then by 1/(2π), so π radians gives about 180 degrees.
float radians_to_degrees(float r) { return r * 360.0f * 0.15915494f; }
float degrees_to_radians(float d) { return d * 6.2831855f * 0.0027777778f; }
// Subtracting the floor keeps only the fraction, so -0.25 gives 0.75 and 2.5 gives 0.5.
float normalize_rotation(float r) { return r - std::floor(r); }

}  // namespace

void register_rotation_functions(const ScriptValue& system) {
    // Adds the functions to the given table.
    register_functions(system, {
        bind_function<degrees_to_rotation>("degrees_to_rotation", "(degrees) → float: degrees / 360, in turns."),
        bind_function<radians_to_rotation>("radians_to_rotation", "(radians) → float: radians / 2π, in turns."),
        bind_function<rotation_to_radians>("rotation_to_radians", "(turns) → float: turns × 2π."),
        bind_function<rotation_to_degrees>("rotation_to_degrees", "(turns) → float: turns × 360."),
        bind_function<radians_to_degrees>("radians_to_degrees", "(radians) → float: radians × 360 / 2π."),
        bind_function<degrees_to_radians>("degrees_to_radians", "(degrees) → float: degrees × 2π / 360."),
        bind_function<normalize_rotation>("normalize_rotation",
         "(turns) → float: the turns minus their floor, in [0, 1)."),
    });
}

}  // namespace me
