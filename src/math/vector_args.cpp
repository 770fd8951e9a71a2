/*
 * Converts script arguments into floats, fixed-point integers and the vector, quaternion and
 * colour types, and turns float vectors back into new script arrays. One template reader accepts
 * either an array of exactly the right size at the current stack index or that many consecutive
 * arguments. It converts each element with a per-type function and advances the index past
 * whatever it consumed. The typed overloads read into a small float buffer first and build the
 * value only after the whole read succeeded, so a failed read leaves the output untouched. Each
 * push helper leaves one array on the stack and returns 1.
 */
#include "math/vector_args.h"

#include "math/fixed.h"
#include "script/script_host.h"

namespace me {

namespace {

constexpr const char* kWrongSize = "Vector array doesn't have right size.";
constexpr const char* kFixedExpected = "Expecting integer (fixed-point).";

// Squirrel stack indices here are positive and 1-based, so an index past the top counts as absent
// rather than as an error by itself.
bool present(HSQUIRRELVM v, SQInteger idx) { return idx >= 1 && idx <= sq_gettop(v); }

// Reads the vector at `idx` into `out`, with `element` converting one value (array element
// or plain argument) and reporting whether it was acceptable.
template <typename T, typename Convert>
bool read_vector(HSQUIRRELVM v, SQInteger& idx, T* out, int n, const char* bad_element, const char* bad_argument,
                 Convert element) {
    if (present(v, idx) && sq_gettype(v, idx) == OT_ARRAY) {
        if (sq_getsize(v, idx) != n) {
            sq_throwerror(v, kWrongSize);
            return false;
        }
        for (int i = 0; i < n; ++i) {
            HSQOBJECT o;
            if (!raw_array_get(v, idx, i, o) || !element(o, out[i])) {
                sq_throwerror(v, bad_element);
                return false;
            }
        }
        // An array counts as one argument, so the index moves by one; the per-argument path below
        // moves it by n.
        ++idx;
        return true;
    }
    for (int i = 0; i < n; ++i, ++idx) {
        HSQOBJECT o;
        // A missing argument stays a reset object, which neither converter accepts, so it yields
        // the bad-argument error instead of a read past the stack.
        sq_resetobject(&o);
        if (present(v, idx)) sq_getstackobj(v, idx, &o);
        if (!element(o, out[i])) {
            sq_throwerror(v, bad_argument);
            return false;
        }
    }
    return true;
}

bool float_element(const HSQOBJECT& o, float& out) {
    switch (o._type) {
        case OT_FLOAT: out = sq_objtofloat(&o); return true;
        case OT_INTEGER: out = float(sq_objtointeger(&o)); return true;
        default: return false;
    }
}

bool fixed_element(const HSQOBJECT& o, int32_t& out) {
    if (o._type != OT_INTEGER) return false;
    // Only the low 32 bits are kept, so with a 64-bit SQInteger a value such as 0x100000001 reads
    // as 1.
    out = low32(sq_objtointeger(&o));
    return true;
}

}  // namespace

bool get_fixed(HSQUIRRELVM v, SQInteger idx, int32_t& out) {
    if (present(v, idx) && sq_gettype(v, idx) == OT_INTEGER) {
        SQInteger i = 0;
        sq_getinteger(v, idx, &i);
        out = low32(i);
        return true;
    }
    sq_throwerror(v, kFixedExpected);
    return false;
}

bool read_float_vector(HSQUIRRELVM v, SQInteger& idx, float* out, int n) {
    return read_vector(v, idx, out, n, "Vector array element is not numeric.", "Expecting numeric.", float_element);
}

bool read_fixed_vector(HSQUIRRELVM v, SQInteger& idx, int32_t* out, int n) {
    return read_vector(v, idx, out, n, "Vector array element is not integer (fixed-point).", kFixedExpected,
                       fixed_element);
}

void push_float_array(HSQUIRRELVM v, const float* values, int n) {
    sq_newarray(v, 0);
    for (int i = 0; i < n; ++i) {
        sq_pushfloat(v, values[i]);
        // Index -2 is the new array beneath the float just pushed; appending pops the float, so
        // the stack grows by exactly one array.
        sq_arrayappend(v, -2);
    }
}

bool read_vector(HSQUIRRELVM v, SQInteger& idx, Vec2& out) {
    float f[2];
    if (!read_float_vector(v, idx, f, 2)) return false;
    out = {f[0], f[1]};
    return true;
}

bool read_vector(HSQUIRRELVM v, SQInteger& idx, Vec3& out) {
    float f[3];
    if (!read_float_vector(v, idx, f, 3)) return false;
    out = {f[0], f[1], f[2]};
    return true;
}

bool read_vector(HSQUIRRELVM v, SQInteger& idx, Quat& out) {
    float f[4];
    if (!read_float_vector(v, idx, f, 4)) return false;
    out = {f[0], f[1], f[2], f[3]};
    return true;
}

bool read_vector(HSQUIRRELVM v, SQInteger& idx, Color& out) {
    float f[4];
    if (!read_float_vector(v, idx, f, 4)) return false;
    out = {f[0], f[1], f[2], f[3]};
    return true;
}

SQInteger push_vector(HSQUIRRELVM v, const Color& c) {
    float f[4] = {c.r, c.g, c.b, c.a};
    push_float_array(v, f, 4);
    return 1;
}

SQInteger push_vector(HSQUIRRELVM v, Vec2 a) {
    float f[2] = {a.x, a.y};
    push_float_array(v, f, 2);
    return 1;
}

SQInteger push_vector(HSQUIRRELVM v, Vec3 a) {
    float f[3] = {a.x, a.y, a.z};
    push_float_array(v, f, 3);
    return 1;
}

SQInteger push_vector(HSQUIRRELVM v, const Quat& q) {
    float f[4] = {q.x, q.y, q.z, q.w};
    push_float_array(v, f, 4);
    return 1;
}

SQInteger push_float_pair(HSQUIRRELVM v, float x, float y) {
    const float p[2] = {x, y};
    push_float_array(v, p, 2);
    return 1;
}

}  // namespace me
