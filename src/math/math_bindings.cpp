// Global script functions for 16.16 fixed-point arithmetic and for float vectors and
// quaternions.
#include "core/format.h"
#include "math/fixed.h"
#include "math/vector.h"
#include "math/vector_args.h"
#include "math/math_bindings.h"
#include "script/binding_kit.h"
#include "script/script_host.h"

namespace me {

namespace {

// Shared by both division functions, so scripts see the same message from fixed_from_int_division
// and fixed_div.
constexpr const char* kDivisionByZero = "Division by zero.";

// --- fixed point ---------------------------------------------------------------------------------

Fixed sq_fixed_from_int(SQInteger n) { return {fixed_from_int(n)}; }
// NaN and magnitudes beyond the 64-bit range give 0 rather than an out-of-range conversion; for
// example 1.5 becomes 98304 and −1.5 becomes −98304.
Fixed sq_fixed_from_float(float f) { return {fixed_from_float(f)}; }
float sq_fixed_to_float(Fixed x) { return fixed_to_float(x.value); }
// The arithmetic right shift floors, so −1.5 (raw −98304) gives −2, not −1.
int32_t sq_fixed_to_int(Fixed x) { return fixed_to_int(x.value); }

// Both integers are first cut to their low 32 bits, and fixed_div then computes (n × 65536) ÷ d,
// which is n/d in 16.16. For example, n = 1 and d = 4 give 65536 ÷ 4 = 16384, that is 0.25.
Fixed sq_fixed_from_int_division(SQInteger n, SQInteger d) {
    // The test runs on low32(d), not on d, so a divisor such as 2^32, which truncates to 0, is
    // refused as well.
    if (low32(d) == 0) script_error(kDivisionByZero);
    return {fixed_div(low32(n), low32(d))};
}

// Example: 1.5 × 2 is 98304 × 131072 = 12884901888, and shifting right by 16 gives 196608, that is
// 3.0.
Fixed sq_fixed_mul(Fixed a, Fixed b) { return {fixed_mul(a.value, b.value)}; }

Fixed sq_fixed_div(Fixed a, Fixed b) {
    // The zero divisor is reported before fixed_div runs, because the integer division inside it
    // has no result for 0.
    if (b.value == 0) script_error(kDivisionByZero);
    return {fixed_div(a.value, b.value)};
}

// t is itself fixed point: a = 0, b = 65536 and t = 32768 (0.5) give 32768.
Fixed sq_fixed_lerp(Fixed a, Fixed b, Fixed t) { return {fixed_lerp(a.value, b.value, t.value)}; }

// Gives only the sign, which the exact 64-bit comparison keeps even when a float sum would round
// to 0.
int sq_fixed2_dot_product_sign(Fixed2 u, Fixed2 w) { return fixed2_dot_product_sign(u.x, u.y, w.x, w.y); }

// Example: (3, 4, 0) in fixed point squares to 9 × 65536 and 16 × 65536, so s = 25 × 65536, and
// sqrt(25 × 2^32) = 5 × 65536.
Fixed sq_fixed_length3(Fixed x, Fixed y, Fixed z) { return {fixed_length3(x.value, y.value, z.value)}; }

// --- float vectors -------------------------------------------------------------------------------

// vec2(x, y) / vec3(x, y, z): exactly zero or N arguments, each a number.
template <int N>
Pushed construct_vector(HSQUIRRELVM v, AnyArgs) {
    // Stack slot 1 holds the receiver, so the script arguments start at slot 2 and this count
    // excludes the receiver.
    SQInteger count = sq_gettop(v) - 1;
    // N fills the message, so vec2 reports "Invalid number of v2() parameters.".
    if (count != 0 && count != N) script_error(format("Invalid number of v%1() parameters.", N));
    // Zero-initialised, so a call with no arguments skips the loop and yields an all-zero vector.
    float f[N] = {};
    for (int i = 0; i < count; ++i) {
        SQObjectType type = sq_gettype(v, 2 + i);
        if (type == OT_FLOAT) {
            SQFloat x = 0;
            sq_getfloat(v, 2 + i, &x);
            f[i] = x;
        } else if (type == OT_INTEGER) {
            SQInteger x = 0;
            sq_getinteger(v, 2 + i, &x);
            f[i] = float(x);
        } else {
            // The reported position is 1-based and counts script arguments only: a string as the
            // second value gives "parameter 2".
            script_error(format("Expecting float as parameter %1.", i + 1));
        }
    }
    // The array is left on the stack, and the 1 reports that one pushed value is the call's
    // result.
    push_float_array(v, f, N);
    return {1};
}

template <typename V, bool Subtract>
V vector_sum(V a, V b) {
    // Subtract is fixed at compile time, so one template yields all four of vec2_add, vec2_sub,
    // vec3_add and vec3_sub.
    return Subtract ? a - b : a + b;
}

// --- quaternions ---------------------------------------------------------------------------------

Quat sq_quaternion(HSQUIRRELVM v) {
    // A top of 1 means only the receiver is present, that is, no script arguments.
    if (sq_gettop(v) != 1) script_error("Invalid number of quat() parameters.");
    // The default Quat is (0, 0, 0, 1), the identity rotation.
    return Quat{};
}

// The components map as x to yaw, y to pitch and z to roll, all in turns: [0.25, 0, 0] gives a
// quarter turn about up.
Quat sq_quaternion_from_euler_angles(Vec3 a) { return quaternion_from_euler_angles(a.x, a.y, a.z); }
// Under rotate, the product p ⊗ q applies q first and p second.
Quat sq_quaternion_transform_quaternion(Quat p, Quat q) { return p * q; }

}  // namespace

// safe_normalize and length are overloaded, so each static_cast picks the Vec2 or Vec3 version
// that the binding converts its arguments to.
void register_math_bindings() {
    // Argument counts and types are checked by the functions themselves, with their own texts.
    register_functions(root_table(), {
        bind_function<sq_fixed_from_int>("fixed_from_int", "(n) → fixed: n as 16.16 fixed point (n × 65536, low 32 bits)."),
        bind_function<sq_fixed_from_float>("fixed_from_float", "(f) → fixed: f × 65536 truncated toward zero."),
        bind_function<sq_fixed_to_float>("fixed_to_float", "(x) → float: the fixed-point value as a float."),
        bind_function<sq_fixed_to_int>("fixed_to_int", "(x) → integer: the whole part, rounded toward minus infinity."),
        bind_function<sq_fixed_from_int_division>("fixed_from_int_division",
         "(n, d) → fixed: n / d in fixed point, truncated toward zero; d = 0 throws \"Division by zero.\"."),
        bind_function<sq_fixed_mul>("fixed_mul", "(a, b) → fixed: a × b in fixed point, rounded toward minus infinity."),
        bind_function<sq_fixed_div>("fixed_div",
         "(a, b) → fixed: a / b in fixed point, truncated toward zero; b = 0 throws \"Division by zero.\"."),
        bind_function<sq_fixed_lerp>("fixed_lerp", "(a, b, t) → fixed: a + (b − a) × t, all fixed point."),
        bind_function<sq_fixed2_dot_product_sign>("fixed2_dot_product_sign",
         "(u, v) → integer: the sign (-1, 0, 1) of the exact dot product of two fixed-point 2-vectors (each an array or two numbers)."),
        bind_function<sq_fixed_length3>("fixed_length3", "(x, y, z) → fixed: the length of a fixed-point 3-vector."),
        bind_function<construct_vector<2>>("vec2",
         "(x, y) or () → array: a float 2-vector ([0, 0] without arguments); another count throws \"Invalid number of v2() parameters.\"."),
        bind_function<construct_vector<3>>("vec3",
         "(x, y, z) or () → array: a float 3-vector ([0, 0, 0] without arguments); another count throws \"Invalid number of v3() parameters.\"."),
        bind_function<vector_sum<Vec2, false>>("vec2_add", "(a, b) → array: a + b for 2-vectors (each an array or two numbers)."),
        bind_function<vector_sum<Vec2, true>>("vec2_sub", "(a, b) → array: a − b for 2-vectors."),
        bind_function<vector_sum<Vec3, false>>("vec3_add",
         "(a, b) → array: a + b for 3-vectors (each an array or three numbers)."),
        bind_function<vector_sum<Vec3, true>>("vec3_sub", "(a, b) → array: a − b for 3-vectors."),
        bind_function<static_cast<Vec2 (*)(Vec2)>(safe_normalize)>("vec2_safe_normalize",
         "(v) → array: v scaled to unit length; a (nearly) zero vector gives [0, 0]."),
        bind_function<static_cast<Vec3 (*)(Vec3)>(safe_normalize)>("vec3_safe_normalize",
         "(v) → array: v scaled to unit length; a (nearly) zero vector gives [0, 0, 0]."),
        bind_function<static_cast<float (*)(Vec2)>(length)>("vec2_length", "(v) → float: the length of a 2-vector."),
        bind_function<static_cast<float (*)(Vec3)>(length)>("vec3_length", "(v) → float: the length of a 3-vector."),
        bind_function<sq_quaternion>("quaternion",
         "() → array: the identity quaternion [0, 0, 0, 1] (x, y, z, w); arguments throw \"Invalid number of quat() parameters.\"."),
        bind_function<forward_vector>("quaternion_get_forward_vector",
         "(q) → array: the quaternion applied to +Y (forward)."),
        bind_function<right_vector>("quaternion_get_right_vector",
         "(q) → array: the quaternion applied to +X (right)."),
        bind_function<up_vector>("quaternion_get_up_vector",
         "(q) → array: the quaternion applied to +Z (up)."),
        bind_function<sq_quaternion_from_euler_angles>("quaternion_from_euler_angles",
         "(angles) → array: the quaternion of yaw (about up), pitch (about right) and roll (about forward), in turns, given as [yaw, pitch, roll] or three numbers."),
        bind_function<sq_quaternion_transform_quaternion>("quaternion_transform_quaternion", "(p, q) → array: the product p ⊗ q."),
        bind_function<quaternion_from_forward_vector>("quaternion_from_forward_vector",
         "(f) → array: the rotation without roll whose forward vector is the unit vector f."),
    });
}

}  // namespace me
