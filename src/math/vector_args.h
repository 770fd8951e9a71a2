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

}  // namespace me
