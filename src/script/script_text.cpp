/*
 * Turns the script stack values from a given index up to the top into one text, without
 * separators. append_script_values switches on each value's raw type to write null, integers,
 * floats, bools and strings directly. Any other value is passed to its "_tostring" method through
 * append_tostring when it has one, and otherwise reads as its type name and address.
 * append_printed is the printf-style appender that both paths share. The style picks the float
 * format and decides whether a failed or non-string "_tostring" ends the whole conversion.
 */
#include "script/script_text.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "script/raw_member.h"

namespace me {

// Six significant digits, so 0.30000000000000004 reads "0.3". Not strict, so a bad "_tostring"
// falls back to the type and address.
const ScriptTextStyle kScriptTextLanguage = {"%g", false};
// Fourteen significant digits, so 1.0/3 reads "0.33333333333333" while 0.30000000000000004 still
// reads "0.3".
const ScriptTextStyle kScriptTextExact = {"%.14g", true};

namespace {

void append_printed(String& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append_printed(String& out, const char* format, ...) {
    char b[96];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the whole text would have. A text of 96 or more characters is
    // therefore cut to the 95 that fit before the terminator, and a negative result appends
    // nothing.
    int n = std::vsnprintf(b, sizeof b, format, args);
    va_end(args);
    if (n > 0) out.append(b, n < int(sizeof b) ? n : int(sizeof b) - 1);
}

// Calls the "_tostring" method on the value at `idx` and appends a string result. A result of
// another type appends nothing and sets `result_type`.
bool append_tostring(HSQUIRRELVM v, SQInteger idx, const HSQOBJECT& method, String& out, const char*& result_type) {
    SQInteger top = sq_gettop(v);
    sq_pushobject(v, method);
    sq_push(v, idx);
    // One parameter, the value itself, serves as `this`. The result stays on the stack, and an
    // error does not go to the VM's error handler.
    if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse))) {
        sq_settop(v, top);
        return false;
    }
    HSQOBJECT result;
    sq_getstackobj(v, -1, &result);
    const char* data = nullptr;
    SQInteger length = 0;
    if (raw_string(result, data, length)) out.append(data, int32_t(length));
    else result_type = raw_type_name(result);
    // Restoring the saved top drops the method, the argument and the result.
    sq_settop(v, top);
    return true;
}

}  // namespace

bool append_script_values(HSQUIRRELVM v, SQInteger first, const ScriptTextStyle& style, String& out,
                          const char** failed_type) {
    // The top is read once, so the values pushed by a "_tostring" call do not extend the loop.
    const SQInteger top = sq_gettop(v);
    for (SQInteger i = first; i <= top; ++i) {
        HSQOBJECT o;
        sq_getstackobj(v, i, &o);
        switch (o._type) {
            case OT_NULL: out.append("null", 4); continue;
            case OT_INTEGER: append_printed(out, "%" PRId64, int64_t(o._unVal.nInteger)); continue;
            case OT_FLOAT: append_printed(out, style.float_format, double(o._unVal.fFloat)); continue;
            case OT_BOOL: out.append(o._unVal.nInteger ? "true" : "false"); continue;
            case OT_STRING: {
                const char* data = nullptr;
                SQInteger length = 0;
                raw_string(o, data, length);
                out.append(data, int32_t(length));
                continue;
            }
            default: break;
        }
        HSQOBJECT method;
        if (raw_tostring_method(v, o, method)) {
            const char* result_type = nullptr;
            bool called = append_tostring(v, i, method, out, result_type);
            // A call that returned a string is done. Otherwise a strict style stops here, and a
            // non-strict one falls through to the address form.
            if (called && !result_type) continue;
            if (style.strict) {
                if (failed_type) *failed_type = called ? result_type : raw_type_name(o);
                return false;
            }
        }
        // This is reached for values without a "_tostring" method and for non-strict failures.
        append_printed(out, "(%s : 0x%p)", raw_type_name(o), reinterpret_cast<void*>(o._unVal.raw));
    }
    return true;
}

}  // namespace me
