// The System table's functions of the script layer: logging and formatting, script loading,
// configuration, time and text to number conversion.
#include <cstring>

#include "core/format.h"
#include "core/log.h"
#include "platform/platform.h"
#include "script/binding.h"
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
    append_script_values(v, 2, kScriptTextLanguage, text);
    return text;
}

SQInteger message(HSQUIRRELVM v) {
    log_message(concat_arguments(v));
    return 0;
}

SQInteger warning(HSQUIRRELVM v) {
    log_warning(concat_arguments(v));
    return 0;
}

SQInteger error(HSQUIRRELVM v) {
    log_error(concat_arguments(v));
    return 0;
}

SQInteger format_fn(HSQUIRRELVM v) {
    String text = concat_arguments(v);
    sq_pushstring(v, text.data(), text.length());
    return 1;
}

SQInteger fatal_error_fn(HSQUIRRELVM v) { log_fatal_error(concat_arguments(v)); }

SQInteger compile_error_line(HSQUIRRELVM v) {
    sq_pushinteger(v, g_script_host->compile_error_line);
    return 1;
}

SQInteger compile_error_column(HSQUIRRELVM v) {
    sq_pushinteger(v, g_script_host->compile_error_column);
    return 1;
}

SQInteger register_cvar(HSQUIRRELVM v) {
    const char* name;
    if (!get_string(v, 2, name)) return SQ_ERROR;
    CVarType type;
    String text;
    switch (sq_gettop(v) >= 3 ? sq_gettype(v, 3) : OT_NULL) {
        case OT_STRING: type = CVarType::string; break;
        case OT_BOOL: type = CVarType::boolean; break;
        case OT_INTEGER: type = CVarType::integer; break;
        case OT_FLOAT: type = CVarType::floating; break;
        default: return sq_throwerror(v, "Invalid type passed to register_cvar().");
    }
    if (type == CVarType::boolean) {
        SQBool b;
        sq_getbool(v, 3, &b);
        text = b ? "1" : "0";
    } else {
        sq_tostring(v, 3);
        const SQChar* s = "";
        sq_getstring(v, -1, &s);
        text = s;
        sq_pop(v, 1);
    }
    g_cvars->register_cvar(name, type, text);
    return 0;
}

SQInteger set_cvar(HSQUIRRELVM v) {
    const char* name;
    if (!get_string(v, 2, name)) return SQ_ERROR;
    SQObjectType t = sq_gettop(v) >= 3 ? sq_gettype(v, 3) : OT_NULL;
    if (t != OT_STRING && t != OT_INTEGER && t != OT_FLOAT)
        return sq_throwerror(v, "Invalid type passed to set_cvar().");
    CVar* c = g_cvars->find_or_create(name);
    if (t == OT_STRING) {
        const SQChar* s;
        sq_getstring(v, 3, &s);
        c->set_from_text(String(s, int32_t(sq_getsize(v, 3))));
    } else if (t == OT_INTEGER) {
        SQInteger i;
        sq_getinteger(v, 3, &i);
        c->set_integer(int32_t(i));
    } else {
        SQFloat f;
        sq_getfloat(v, 3, &f);
        c->set_float(f);
    }
    c->flags |= CVar::kHasValue | CVar::kSaved | CVar::kChanged;
    return 0;
}

CVar* cvar_argument(HSQUIRRELVM v, bool& ok) {
    const char* name;
    ok = get_string(v, 2, name);
    return ok ? g_cvars->find(name) : nullptr;
}

SQInteger get_cvar(HSQUIRRELVM v) {
    bool ok;
    CVar* c = cvar_argument(v, ok);
    if (!ok) return SQ_ERROR;
    if (c) sq_pushstring(v, c->text.data(), c->text.length());
    else sq_pushstring(v, "", 0);
    return 1;
}

SQInteger get_cvar_integer(HSQUIRRELVM v) {
    bool ok;
    CVar* c = cvar_argument(v, ok);
    if (!ok) return SQ_ERROR;
    sq_pushinteger(v, c ? c->integer : 0);
    return 1;
}

SQInteger get_cvar_float(HSQUIRRELVM v) {
    bool ok;
    CVar* c = cvar_argument(v, ok);
    if (!ok) return SQ_ERROR;
    sq_pushfloat(v, c ? c->floating : 0.0f);
    return 1;
}

SQInteger save_config(HSQUIRRELVM) {
    g_cvars->save_config();
    return 0;
}

SQInteger get_system_milliseconds(HSQUIRRELVM v) {
    sq_pushinteger(v, SQInteger(time_get_time()));
    return 1;
}

SQInteger string_to_integer(HSQUIRRELVM v) {
    const char* s;
    if (!get_string(v, 2, s)) return SQ_ERROR;
    sq_pushinteger(v, SQInteger(int32_t(parse_leading_integer(s))));
    return 1;
}

SQInteger string_to_float(HSQUIRRELVM v) {
    const char* s;
    if (!get_string(v, 2, s)) return SQ_ERROR;
    sq_pushfloat(v, SQFloat(parse_leading_float(s)));
    return 1;
}

}  // namespace

void register_system_table() {
    ScriptValue system = get_or_create_root_table(
        "System", "The engine's free functions: logging, scripts, configuration, time, input, video, audio, resources.");
    register_functions(system, {
        {"message", message, "(values...): writes the values' text, concatenated, as a log line."},
        {"warning", warning, "(values...): writes the values' text, concatenated, as a \"warning: \" log line."},
        {"error", error, "(values...): writes the values' text, concatenated, as an \"error: \" log line."},
        {"format", format_fn, "(values...) → string: the values' text, concatenated (null reads \"null\")."},
        {"fatal_error", fatal_error_fn,
         "(values...): logs the values' text as an error, shows it in a message box and ends the process (exit code 1)."},
        {"load_script", sq_load_script,
         "(path) → function: compiles the data-folder script at path (or its precompiled \"path.bin\"); throws the compile error or \"Can't load '<path>' file.\"."},
        {"run_script", sq_run_script,
         "(path, args...) → value: loads the script like load_script and runs it with the root table as this and the further arguments; returns its result."},
        {"get_last_script_compile_error_line_numer", compile_error_line,
         "() → integer: the line of the last compile error."},
        {"get_last_script_compile_error_column_numer", compile_error_column,
         "() → integer: the column of the last compile error, -1 before any."},
        {"register_cvar", register_cvar,
         "(name, default) → null: registers a configuration variable whose type (string, bool, integer or float) is the default's; another type throws \"Invalid type passed to register_cvar().\"."},
        {"set_cvar", set_cvar,
         "(name, value) → null: sets a configuration variable (created when unknown) from a string, integer or float and marks it saved; another type throws \"Invalid type passed to set_cvar().\"."},
        {"get_cvar", get_cvar, "(name) → string: the variable's text value, \"\" when unknown."},
        {"get_cvar_integer", get_cvar_integer, "(name) → integer: the variable's integer value, 0 when unknown."},
        {"get_cvar_float", get_cvar_float, "(name) → float: the variable's float value, 0.0 when unknown."},
        {"save_config", save_config,
         "(): writes the user configuration file (game_config.txt in the save directory) now."},
        {"get_system_milliseconds", get_system_milliseconds,
         "() → integer: the millisecond clock, a wrapping 32-bit count."},
        {"string_to_integer", string_to_integer,
         "(text) → integer: the text's leading decimal integer (32 bits), 0 when it has none."},
        {"string_to_float", string_to_float,
         "(text) → float: the text's leading floating-point number, 0.0 when it has none."},
    });
    register_system_extras(system);
}

}  // namespace me
