// Global script functions for 16.16 fixed-point arithmetic and for float vectors and
// quaternions.
#include "core/format.h"
#include "math/fixed.h"
#include "math/vector.h"
#include "math/vector_args.h"
#include "math/math_bindings.h"
#include "script/binding.h"
#include "script/script_host.h"

namespace me {

namespace {

constexpr const char* kDivisionByZero = "Division by zero.";

// --- fixed point ---------------------------------------------------------------------------------

SQInteger push_fixed(HSQUIRRELVM v, int32_t x) {
    sq_pushinteger(v, SQInteger(x));
    return 1;
}

SQInteger sq_fixed_from_int(HSQUIRRELVM v) {
    SQInteger n;
    if (!get_integer(v, 2, n)) return SQ_ERROR;
    return push_fixed(v, fixed_from_int(n));
}

SQInteger sq_fixed_from_float(HSQUIRRELVM v) {
    float f;
    if (!get_float(v, 2, f)) return SQ_ERROR;
    return push_fixed(v, fixed_from_float(f));
}

SQInteger sq_fixed_to_float(HSQUIRRELVM v) {
    int32_t x;
    if (!get_fixed(v, 2, x)) return SQ_ERROR;
    sq_pushfloat(v, fixed_to_float(x));
    return 1;
}

SQInteger sq_fixed_to_int(HSQUIRRELVM v) {
    int32_t x;
    if (!get_fixed(v, 2, x)) return SQ_ERROR;
    return push_fixed(v, fixed_to_int(x));
}

SQInteger sq_fixed_from_int_division(HSQUIRRELVM v) {
    SQInteger n, d;
    if (!get_integer(v, 2, n) || !get_integer(v, 3, d)) return SQ_ERROR;
    if (low32(d) == 0) return sq_throwerror(v, kDivisionByZero);
    return push_fixed(v, fixed_div(low32(n), low32(d)));
}

SQInteger sq_fixed_mul(HSQUIRRELVM v) {
    int32_t a, b;
    if (!get_fixed(v, 2, a) || !get_fixed(v, 3, b)) return SQ_ERROR;
    return push_fixed(v, fixed_mul(a, b));
}

SQInteger sq_fixed_div(HSQUIRRELVM v) {
    int32_t a, b;
    if (!get_fixed(v, 2, a) || !get_fixed(v, 3, b)) return SQ_ERROR;
    if (b == 0) return sq_throwerror(v, kDivisionByZero);
    return push_fixed(v, fixed_div(a, b));
}

SQInteger sq_fixed_lerp(HSQUIRRELVM v) {
    int32_t a, b, t;
    if (!get_fixed(v, 2, a) || !get_fixed(v, 3, b) || !get_fixed(v, 4, t)) return SQ_ERROR;
    return push_fixed(v, fixed_lerp(a, b, t));
}

SQInteger sq_fixed2_dot_product_sign(HSQUIRRELVM v) {
    int32_t u[2], w[2];
    SQInteger idx = 2;
    if (!read_fixed_vector(v, idx, u, 2) || !read_fixed_vector(v, idx, w, 2)) return SQ_ERROR;
    sq_pushinteger(v, fixed2_dot_product_sign(u[0], u[1], w[0], w[1]));
    return 1;
}

SQInteger sq_fixed_length3(HSQUIRRELVM v) {
    int32_t x, y, z;
    if (!get_fixed(v, 2, x) || !get_fixed(v, 3, y) || !get_fixed(v, 4, z)) return SQ_ERROR;
    return push_fixed(v, fixed_length3(x, y, z));
}

// --- float vectors -------------------------------------------------------------------------------

// vec2(x, y) / vec3(x, y, z): exactly zero or N arguments, each a number.
template <int N>
SQInteger construct_vector(HSQUIRRELVM v) {
    SQInteger count = sq_gettop(v) - 1;
    if (count != 0 && count != N) return throw_error(v, format("Invalid number of v%1() parameters.", N));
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
            return throw_error(v, format("Expecting float as parameter %1.", i + 1));
        }
    }
    push_float_array(v, f, N);
    return 1;
}

template <typename V, bool Subtract>
SQInteger vector_sum(HSQUIRRELVM v) {
    V a, b;
    SQInteger idx = 2;
    if (!read_vector(v, idx, a) || !read_vector(v, idx, b)) return SQ_ERROR;
    return push_vector(v, Subtract ? a - b : a + b);
}

template <typename V>
SQInteger vector_safe_normalize(HSQUIRRELVM v) {
    V a;
    SQInteger idx = 2;
    if (!read_vector(v, idx, a)) return SQ_ERROR;
    return push_vector(v, safe_normalize(a));
}

template <typename V>
SQInteger vector_length(HSQUIRRELVM v) {
    V a;
    SQInteger idx = 2;
    if (!read_vector(v, idx, a)) return SQ_ERROR;
    sq_pushfloat(v, length(a));
    return 1;
}

// --- quaternions ---------------------------------------------------------------------------------

SQInteger sq_quaternion(HSQUIRRELVM v) {
    if (sq_gettop(v) != 1) return sq_throwerror(v, "Invalid number of quat() parameters.");
    return push_vector(v, Quat{});
}

template <Vec3 (*Direction)(const Quat&)>
SQInteger quaternion_direction(HSQUIRRELVM v) {
    Quat q;
    SQInteger idx = 2;
    if (!read_vector(v, idx, q)) return SQ_ERROR;
    return push_vector(v, Direction(q));
}

SQInteger sq_quaternion_from_euler_angles(HSQUIRRELVM v) {
    Vec3 a;
    SQInteger idx = 2;
    if (!read_vector(v, idx, a)) return SQ_ERROR;
    return push_vector(v, quaternion_from_euler_angles(a.x, a.y, a.z));
}

SQInteger sq_quaternion_transform_quaternion(HSQUIRRELVM v) {
    Quat p, q;
    SQInteger idx = 2;
    if (!read_vector(v, idx, p) || !read_vector(v, idx, q)) return SQ_ERROR;
    return push_vector(v, p * q);
}

SQInteger sq_quaternion_from_forward_vector(HSQUIRRELVM v) {
    Vec3 f;
    SQInteger idx = 2;
    if (!read_vector(v, idx, f)) return SQ_ERROR;
    return push_vector(v, quaternion_from_forward_vector(f));
}

}  // namespace

void register_math_bindings() {
    // Argument counts and types are checked by the functions themselves, with their own texts.
    register_functions(root_table(), {
        {"fixed_from_int", sq_fixed_from_int, "(n) → fixed: n as 16.16 fixed point (n × 65536, low 32 bits)."},
        {"fixed_from_float", sq_fixed_from_float, "(f) → fixed: f × 65536 truncated toward zero."},
        {"fixed_to_float", sq_fixed_to_float, "(x) → float: the fixed-point value as a float."},
        {"fixed_to_int", sq_fixed_to_int, "(x) → integer: the whole part, rounded toward minus infinity."},
        {"fixed_from_int_division", sq_fixed_from_int_division,
         "(n, d) → fixed: n / d in fixed point, truncated toward zero; d = 0 throws \"Division by zero.\"."},
        {"fixed_mul", sq_fixed_mul, "(a, b) → fixed: a × b in fixed point, rounded toward minus infinity."},
        {"fixed_div", sq_fixed_div,
         "(a, b) → fixed: a / b in fixed point, truncated toward zero; b = 0 throws \"Division by zero.\"."},
        {"fixed_lerp", sq_fixed_lerp, "(a, b, t) → fixed: a + (b − a) × t, all fixed point."},
        {"fixed2_dot_product_sign", sq_fixed2_dot_product_sign,
         "(u, v) → integer: the sign (-1, 0, 1) of the exact dot product of two fixed-point 2-vectors (each an array or two numbers)."},
        {"fixed_length3", sq_fixed_length3, "(x, y, z) → fixed: the length of a fixed-point 3-vector."},
        {"vec2", construct_vector<2>,
         "(x, y) or () → array: a float 2-vector ([0, 0] without arguments); another count throws \"Invalid number of v2() parameters.\"."},
        {"vec3", construct_vector<3>,
         "(x, y, z) or () → array: a float 3-vector ([0, 0, 0] without arguments); another count throws \"Invalid number of v3() parameters.\"."},
        {"vec2_add", vector_sum<Vec2, false>, "(a, b) → array: a + b for 2-vectors (each an array or two numbers)."},
        {"vec2_sub", vector_sum<Vec2, true>, "(a, b) → array: a − b for 2-vectors."},
        {"vec3_add", vector_sum<Vec3, false>,
         "(a, b) → array: a + b for 3-vectors (each an array or three numbers)."},
        {"vec3_sub", vector_sum<Vec3, true>, "(a, b) → array: a − b for 3-vectors."},
        {"vec2_safe_normalize", vector_safe_normalize<Vec2>,
         "(v) → array: v scaled to unit length; a (nearly) zero vector gives [0, 0]."},
        {"vec3_safe_normalize", vector_safe_normalize<Vec3>,
         "(v) → array: v scaled to unit length; a (nearly) zero vector gives [0, 0, 0]."},
        {"vec2_length", vector_length<Vec2>, "(v) → float: the length of a 2-vector."},
        {"vec3_length", vector_length<Vec3>, "(v) → float: the length of a 3-vector."},
        {"quaternion", sq_quaternion,
         "() → array: the identity quaternion [0, 0, 0, 1] (x, y, z, w); arguments throw \"Invalid number of quat() parameters.\"."},
        {"quaternion_get_forward_vector", quaternion_direction<forward_vector>,
         "(q) → array: the quaternion applied to +Y (forward)."},
        {"quaternion_get_right_vector", quaternion_direction<right_vector>,
         "(q) → array: the quaternion applied to +X (right)."},
        {"quaternion_get_up_vector", quaternion_direction<up_vector>,
         "(q) → array: the quaternion applied to +Z (up)."},
        {"quaternion_from_euler_angles", sq_quaternion_from_euler_angles,
         "(angles) → array: the quaternion of yaw (about up), pitch (about right) and roll (about forward), in turns, given as [yaw, pitch, roll] or three numbers."},
        {"quaternion_transform_quaternion", sq_quaternion_transform_quaternion, "(p, q) → array: the product p ⊗ q."},
        {"quaternion_from_forward_vector", sq_quaternion_from_forward_vector,
         "(f) → array: the rotation without roll whose forward vector is the unit vector f."},
    });
}

}  // namespace me
