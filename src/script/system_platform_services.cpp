// System functions for the services of the desktop (the browser, the clipboard, the profile
// clock) and, inert, for the services this platform lacks (achievements, vibration).

#include <cstdio>

#include "core/files.h"
#include "core/format.h"
#include "platform/platform.h"
#include "script/binding.h"
#include "script/system_bindings.h"

namespace me {

namespace {

SQInteger sleep_fn(HSQUIRRELVM v) {
    float seconds;
    return get_float(v, 2, seconds) ? 0 : SQ_ERROR;
}

SQInteger nothing(HSQUIRRELVM) { return 0; }

SQInteger answer_false(HSQUIRRELVM v) {
    sq_pushbool(v, SQFalse);
    return 1;
}

SQInteger open_url_fn(HSQUIRRELVM v) {
    const char* url;
    if (!get_string(v, 2, url)) return SQ_ERROR;
    sq_pushbool(v, open_url(url));
    return 1;
}

SQInteger get_system_profile_time(HSQUIRRELVM v) {
    return push_int(v, SQInteger(uint32_t(time_get_nanoseconds())));
}

SQInteger encode_for_url(HSQUIRRELVM v) {
    const char* text;
    if (!get_string(v, 2, text)) return SQ_ERROR;
    SQInteger n = sq_getsize(v, 2);
    String out;
    char hex[4];
    for (SQInteger i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) c = '?';
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out.push_back(char(c));
        } else {
            std::snprintf(hex, sizeof hex, "%%%02x", c);
            out.append(hex, 3);
        }
    }
    sq_pushstring(v, out.data(), out.length());
    return 1;
}

SQInteger get_clipboard_text(HSQUIRRELVM v) {
    std::string text = platform_clipboard_text();
    sq_pushstring(v, text.data(), SQInteger(text.size()));
    return 1;
}

// Inert platform services: argument checks only.
SQInteger steam_name_only(HSQUIRRELVM v) {
    const char* name;
    return get_string(v, 2, name) ? 0 : SQ_ERROR;
}
SQInteger steam_name_false(HSQUIRRELVM v) {
    const char* name;
    if (!get_string(v, 2, name)) return SQ_ERROR;
    return answer_false(v);
}
SQInteger steam_set_integer(HSQUIRRELVM v) {
    const char* name;
    SQInteger i;
    return get_string(v, 2, name) && get_integer(v, 3, i) ? 0 : SQ_ERROR;
}
SQInteger steam_set_float(HSQUIRRELVM v) {
    const char* name;
    float f;
    return get_string(v, 2, name) && get_float(v, 3, f) ? 0 : SQ_ERROR;
}
SQInteger steam_get_integer(HSQUIRRELVM v) {
    const char* name;
    if (!get_string(v, 2, name)) return SQ_ERROR;
    sq_pushinteger(v, 0);
    return 1;
}
SQInteger name_zero_float(HSQUIRRELVM v) {
    const char* name;
    if (!get_string(v, 2, name)) return SQ_ERROR;
    return push_float(v, 0.0f);
}

}  // namespace

void register_platform_services(const ScriptValue& system) {
    register_functions(system, {
        {"sleep", sleep_fn, "(seconds): checks that seconds is a number and returns at once."},
        {"vibrate", nothing, "(any...): does nothing."},
        {"test", nothing, "(any...): does nothing."},
        {"debug_point", nothing, "(any...): does nothing."},
        {"is_vibration_available", answer_false, "() → bool: always false."},
        {"open_url", open_url_fn, "(url) → bool: opens the URL in the desktop's browser; false when it could not."},
        {"get_system_profile_time", get_system_profile_time,
         "() → integer: the low 32 bits of the nanosecond clock, for profiling."},
        {"encode_for_url", encode_for_url,
         "(text) → string: percent-encodes the text: letters and digits stay, a byte of 0x80 or above becomes \"?\" first, every other byte \"%\" and two lowercase hex digits."},
        {"get_clipboard_text", get_clipboard_text, "() → string: the text on the system clipboard, \"\" when none."},
        {"steam_reset_stats_and_achievements", nothing,
         "(): does nothing (no achievement service on this platform)."},
        {"steam_store_stats_if_necessary", nothing, "(): does nothing (no achievement service on this platform)."},
        {"steam_unlock_achievement", steam_name_only, "(name): checks the name and does nothing."},
        {"steam_is_achievement_unlocked", steam_name_false, "(name) → bool: always false."},
        {"steam_set_integer_stat", steam_set_integer, "(name, value): checks the arguments and does nothing."},
        {"steam_set_float_stat", steam_set_float, "(name, value): checks the arguments and does nothing."},
        {"steam_get_integer_stat", steam_get_integer, "(name) → integer: always 0."},
        {"steam_get_float_stat", name_zero_float, "(name) → float: always 0.0."},
        {"is_game_center_available", answer_false, "() → bool: always false."},
        {"is_game_center_achievement_completed", steam_name_false, "(name) → bool: always false."},
        {"get_game_center_achievement_progress", name_zero_float, "(name) → float: always 0.0."},
        {"submit_game_center_achievement_progress", steam_set_float,
         "(name, progress): checks the arguments and does nothing."},
        {"show_game_center_achievements", nothing, "(): does nothing."},
    });
}

}  // namespace me
