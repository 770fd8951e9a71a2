// The System table's functions of the script layer: logging and formatting, script loading,
// configuration, time and text to number conversion.
#include <cstring>

#include "core/format.h"
#include "core/log.h"
#include "platform/platform.h"
#include "script/binding_kit.h"
#include "script/cvars.h"
#include "script/script_host.h"
#include "script/script_text.h"
#include "script/system_bindings.h"

namespace me {

namespace {

// Every argument after `this`, converted with the language's own to-string (null reads "null")
// and concatenated.
String concat_arguments(HSQUIRRELVM v) {
    String text;
    // Stack index 1 holds the call's `this`, so the values start at 2. The language style is not
    // strict, so this call cannot fail and its result is ignored.
    append_script_values(v, 2, kScriptTextLanguage, text);
    return text;
}

// The values' text, sent to a log function.
template <void (*Log)(const String&)>
void log_values(HSQUIRRELVM v, AnyArgs) {
    // Log is a template argument, so message, warning, error and fatal_error are each a separate
    // function sharing one body.
    Log(concat_arguments(v));
}
// Builds the same text as the log functions but returns it to the script instead of logging it.
String format_values(HSQUIRRELVM v, AnyArgs) { return concat_arguments(v); }

// Both accessors read the script host's record of the last compile error.
SQInteger compile_error_line() { return g_script_host->compile_error_line; }
SQInteger compile_error_column() { return g_script_host->compile_error_column; }

// The default's own type is the variable's type.
void register_cvar(HSQUIRRELVM v, const char* name, AnyArgs) {
    CVarType type;
    String text;
    // The stack holds this, the name and the default. With fewer than three entries the default
    // counts as null, which takes the error branch.
    switch (sq_gettop(v) >= 3 ? sq_gettype(v, 3) : OT_NULL) {
        case OT_STRING: type = CVarType::string; break;
        case OT_BOOL: type = CVarType::boolean; break;
        case OT_INTEGER: type = CVarType::integer; break;
        case OT_FLOAT: type = CVarType::floating; break;
        default: script_error("Invalid type passed to register_cvar().");
    }
    // A boolean default is stored as "1" or "0". Every other type goes through the VM's own
    // to-string, so the integer 7 is stored as "7" and a string as itself.
    if (type == CVarType::boolean) {
        SQBool b;
        sq_getbool(v, 3, &b);
        text = b ? "1" : "0";
    } else {
        // sq_tostring pushes the converted string, so it is copied and then popped to leave the
        // stack as it was.
        sq_tostring(v, 3);
        // The default stays "" if reading the string fails.
        const SQChar* s = "";
        sq_getstring(v, -1, &s);
        text = s;
        sq_pop(v, 1);
    }
    g_cvars->register_cvar(name, type, text);
}

void set_cvar(HSQUIRRELVM v, const char* name, AnyArgs) {
    // Unlike register_cvar, a bool value is not accepted here and takes the error branch.
    SQObjectType t = sq_gettop(v) >= 3 ? sq_gettype(v, 3) : OT_NULL;
    if (t != OT_STRING && t != OT_INTEGER && t != OT_FLOAT)
        script_error("Invalid type passed to set_cvar().");
    // An unknown name creates the variable rather than failing.
    CVar* c = g_cvars->find_or_create(name);
    if (t == OT_STRING) {
        const SQChar* s;
        sq_getstring(v, 3, &s);
        // The length comes from sq_getsize, so zero bytes inside the string are kept.
        c->set_from_text(String(s, int32_t(sq_getsize(v, 3))));
    } else if (t == OT_INTEGER) {
        SQInteger i;
        sq_getinteger(v, 3, &i);
        // The script integer is narrowed to 32 bits.
        c->set_integer(int32_t(i));
    } else {
        SQFloat f;
        sq_getfloat(v, 3, &f);
        c->set_float(f);
    }
    // Marks the variable as holding a value, to be written by the next save and changed since it
    // was last seen.
    c->flags |= CVar::kHasValue | CVar::kSaved | CVar::kChanged;
}

// The variable's values; an unknown variable reads "", 0 and 0.0.
String get_cvar(const char* name) {
    // A variable that is not found reads as an empty string rather than an error.
    CVar* c = g_cvars->find(name);
    return c ? c->text : String();
}
int32_t get_cvar_integer(const char* name) {
    CVar* c = g_cvars->find(name);
    return c ? c->integer : 0;
}
float get_cvar_float(const char* name) {
    CVar* c = g_cvars->find(name);
    return c ? c->floating : 0.0f;
}

void save_config() { g_cvars->save_config(); }

SQInteger get_system_milliseconds() { return SQInteger(time_get_time()); }

// Both take only the text's leading number and narrow it, to 32 bits and to float respectively.
int32_t string_to_integer(const char* s) { return int32_t(parse_leading_integer(s)); }
float string_to_float(const char* s) { return float(parse_leading_float(s)); }

}  // namespace

// Creates the root "System" table, or reuses it when it exists, and fills it with the functions of
// this file.
void register_system_table() {
    ScriptValue system = get_or_create_root_table(
        "System", "The engine's free functions: logging, scripts, configuration, time, input, video, audio, resources.");
    register_functions(system, {
        bind_function<log_values<log_message>>("message", "(values...): writes the values' text, concatenated, as a log line."),
        bind_function<log_values<log_warning>>("warning", "(values...): writes the values' text, concatenated, as a \"warning: \" log line."),
        bind_function<log_values<log_error>>("error", "(values...): writes the values' text, concatenated, as an \"error: \" log line."),
        bind_function<format_values>("format", "(values...) → string: the values' text, concatenated (null reads \"null\")."),
        bind_function<log_values<log_fatal_error>>("fatal_error",
         "(values...): logs the values' text as an error, shows it in a message box and ends the process (exit code 1)."),
        FunctionEntry("load_script", sq_load_script, arguments<const char*>,
         "(path) → function: compiles the data-folder script at path (or its precompiled \"path.bin\"); throws the compile error or \"Can't load '<path>' file.\"."),
        FunctionEntry("run_script", sq_run_script, arguments<const char*, AnyArgs>,
         "(path, args...) → value: loads the script like load_script and runs it with the root table as this and the further arguments; returns its result."),
        bind_function<compile_error_line>("get_last_script_compile_error_line_numer",
         "() → integer: the line of the last compile error."),
        bind_function<compile_error_column>("get_last_script_compile_error_column_numer",
         "() → integer: the column of the last compile error, -1 before any."),
        bind_function<register_cvar>("register_cvar",
         "(name, default) → null: registers a configuration variable whose type (string, bool, integer or float) is the default's; another type throws \"Invalid type passed to register_cvar().\"."),
        bind_function<set_cvar>("set_cvar",
         "(name, value) → null: sets a configuration variable (created when unknown) from a string, integer or float and marks it saved; another type throws \"Invalid type passed to set_cvar().\"."),
        bind_function<get_cvar>("get_cvar", "(name) → string: the variable's text value, \"\" when unknown."),
        bind_function<get_cvar_integer>("get_cvar_integer", "(name) → integer: the variable's integer value, 0 when unknown."),
        bind_function<get_cvar_float>("get_cvar_float", "(name) → float: the variable's float value, 0.0 when unknown."),
        bind_function<save_config>("save_config",
         "(): writes the user configuration file (game_config.txt in the save directory) now."),
        bind_function<get_system_milliseconds>("get_system_milliseconds",
         "() → integer: the millisecond clock, a wrapping 32-bit count."),
        bind_function<string_to_integer>("string_to_integer",
         "(text) → integer: the text's leading decimal integer (32 bits), 0 when it has none."),
        bind_function<string_to_float>("string_to_float",
         "(text) → float: the text's leading floating-point number, 0.0 when it has none."),
    });
    // Adds the rotation and platform-service functions to the same table after the ones above.
    register_system_extras(system);
}

}  // namespace me
