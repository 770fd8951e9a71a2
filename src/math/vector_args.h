// Reading fixed-point values, vectors and colours from a native function's arguments, and
// returning float vectors to scripts.
//
// A vector of N components is read at the current argument position either as one array of
// exactly N elements or as N consecutive arguments; the position advances past what was
// consumed, so `f([1, 2], [3, 4])`, `f(1, 2, 3, 4)` and `f([1, 2], 3, 4)` read the same two
// 2-vectors. On a bad argument the readers throw the script error and return false; the
// native function then returns SQ_ERROR.
#pragma once

#include <cstdint>

#include <squirrel.h>

#include "math/vector.h"
#include "script/binding_kit.h"

namespace me {

// A fixed-point (16.16) argument: a script integer (a float is refused), truncated to its low
// 32 bits. Throws "Expecting integer (fixed-point)." otherwise, also when the argument is
// missing.
bool get_fixed(HSQUIRRELVM v, SQInteger idx, int32_t& out);

// N numbers (integers are converted to float). Errors: "Vector array doesn't have right size.",
// "Vector array element is not numeric.", "Expecting numeric.".
bool read_float_vector(HSQUIRRELVM v, SQInteger& idx, float* out, int n);

// N fixed-point integers. Errors: "Vector array doesn't have right size.",
// "Vector array element is not integer (fixed-point).", "Expecting integer (fixed-point).".
bool read_fixed_vector(HSQUIRRELVM v, SQInteger& idx, int32_t* out, int n);

// Pushes a new array of N floats.
void push_float_array(HSQUIRRELVM v, const float* values, int n);
// Two floats as a script array [x, y]; returns 1, the count a native function returns.
SQInteger push_float_pair(HSQUIRRELVM v, float x, float y);

// The same for the vector types: 2-vectors, 3-vectors and quaternions [x, y, z, w].
bool read_vector(HSQUIRRELVM v, SQInteger& idx, Vec2& out);
bool read_vector(HSQUIRRELVM v, SQInteger& idx, Vec3& out);
bool read_vector(HSQUIRRELVM v, SQInteger& idx, Quat& out);
// Push the value as a new float array; always 1, the count of results pushed.
SQInteger push_vector(HSQUIRRELVM v, Vec2 a);
SQInteger push_vector(HSQUIRRELVM v, Vec3 a);
SQInteger push_vector(HSQUIRRELVM v, const Quat& q);
bool read_vector(HSQUIRRELVM v, SQInteger& idx, Color& out);
SQInteger push_vector(HSQUIRRELVM v, const Color& c);

// A fixed-point (16.16) value as an argument or result of a typed native function.
struct Fixed {
    int32_t value = 0;
};

// A fixed-point 2-vector argument (an array or two numbers).
struct Fixed2 {
    int32_t x = 0, y = 0;
};

// The binding kit's argument and result traits for these types.
template <typename T>
struct VectorTraits {
    static bool read(HSQUIRRELVM v, SQInteger& idx, T& out) { return read_vector(v, idx, out); }
    static SQInteger push(HSQUIRRELVM v, const T& value) { return push_vector(v, value); }
};
template <>
struct Arg<Vec2> : VectorTraits<Vec2> {
    static std::string name() { return "vec2"; }
};
template <>
struct Arg<Vec3> : VectorTraits<Vec3> {
    static std::string name() { return "vec3"; }
};
template <>
struct Arg<Quat> : VectorTraits<Quat> {
    static std::string name() { return "quat"; }
};
template <>
struct Arg<Color> : VectorTraits<Color> {
    static std::string name() { return "color"; }
};
template <>
struct Result<Vec2> : VectorTraits<Vec2> {};
template <>
struct Result<Vec3> : VectorTraits<Vec3> {};
template <>
struct Result<Quat> : VectorTraits<Quat> {};
template <>
struct Result<Color> : VectorTraits<Color> {};
// A member function taking (x, y) floats, bound as a typed function of one vec2 argument:
// `K::call<xy_setter<&View2d::set_canvas_size>>("set_canvas_size", "...")`.
template <typename T>
struct XySetterClass;
template <typename C, typename R>
struct XySetterClass<R (C::*)(float, float)> {
    using type = C;
};
template <auto F>
void xy_setter(typename XySetterClass<decltype(F)>::type& self, Vec2 p) {
    (self.*F)(p.x, p.y);
}

template <>
struct Arg<Fixed> {
    static std::string name() { return "fixed"; }
    static bool read(HSQUIRRELVM v, SQInteger& idx, Fixed& out) { return get_fixed(v, idx++, out.value); }
};
template <>
struct Arg<Fixed2> {
    static std::string name() { return "fixed2"; }
    static bool read(HSQUIRRELVM v, SQInteger& idx, Fixed2& out) {
        int32_t f[2];
        if (!read_fixed_vector(v, idx, f, 2)) return false;
        out = {f[0], f[1]};
        return true;
    }
};
template <>
struct Result<Fixed> {
    static SQInteger push(HSQUIRRELVM v, Fixed f) { return push_int(v, f.value); }
};

}  // namespace me
