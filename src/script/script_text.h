// Script values as text for logs and messages: the same conversion for every value, with the
// float format as the one thing callers choose.
#pragma once

#include <squirrel.h>

#include "core/string.h"

namespace me {

struct ScriptTextStyle {
    // printf format of a float.
    const char* float_format;
    // A "_tostring" that raises an error or returns no string fails the conversion; otherwise
    // the value reads as its type name and address, as the language writes it when the method
    // returns no string.
    bool strict;
};

// The language's own conversion (floats "%g"), except that null reads "null".
extern const ScriptTextStyle kScriptTextLanguage;
// Values exact enough to compare two runs: floats "%.14g", and a "_tostring" must yield a
// string (strict).
extern const ScriptTextStyle kScriptTextExact;

// Appends the texts of the stack values first..top, without separators: integers in decimal,
// floats in the style's format, strings unchanged, "true"/"false", "null", a table, instance
// or user data with a "_tostring" metamethod through it, anything else as "(<type> : 0x<address>)".
// False only under a strict style, when a "_tostring" raised an error (left as the VM's last
// error) or returned no string; `failed_type` then names the type of the value that is not a
// string: the argument's when the method raised, otherwise the type of what it returned. The
// stack is as it was either way.
bool append_script_values(HSQUIRRELVM v, SQInteger first, const ScriptTextStyle& style, String& out,
                          const char** failed_type = nullptr);

}  // namespace me
