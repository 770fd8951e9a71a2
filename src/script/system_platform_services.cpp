// System functions for the services of the desktop (the browser, the clipboard, the profile
// clock) and, inert, for the services this platform lacks (achievements, vibration).

#include <cstdio>

#include "core/files.h"
#include "core/format.h"
#include "platform/platform.h"
#include "script/binding_kit.h"
#include "script/system_bindings.h"

namespace me {

namespace {

// Checks that seconds is a number; the game never waits.
void sleep_fn(float) {}
// AnyArgs lets these accept any arguments and ignore them.
void nothing(AnyArgs) {}
bool answer_false() { return false; }
// Returns whether the platform could open the URL.
bool open_url_fn(const char* url) { return open_url(url); }
SQInteger get_system_profile_time() { return SQInteger(uint32_t(time_get_nanoseconds())); }

String encode_for_url(const String& text) {
    String out;
    char hex[4];
    // The loop runs over the String's length, so zero bytes inside the text are encoded as "%00".
    for (int32_t i = 0; i < text.length(); ++i) {
        unsigned char c = static_cast<unsigned char>(text.data()[i]);
        // A byte of 0x80 or above becomes '?', which is then written as "%3f". The two bytes of a
        // UTF-8 "é" therefore become "%3f%3f".
        if (c >= 0x80) c = '?';
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out.push_back(char(c));
        } else {
            // Four bytes hold "%", two lowercase hex digits and the terminator, so a space becomes
            // "%20" and "a b" becomes "a%20b".
            std::snprintf(hex, sizeof hex, "%%%02x", c);
            out.append(hex, 3);
        }
    }
    return out;
}

// Returns the platform clipboard's text.
std::string get_clipboard_text() { return platform_clipboard_text(); }

// Inert platform services: argument checks only.
void steam_name_only(const char*) {}
bool steam_name_false(const char*) { return false; }
void steam_set_integer(const char*, SQInteger) {}
void steam_set_float(const char*, float) {}
// Reads stay at a fixed 0 or false, whatever was set before.
SQInteger steam_get_integer(const char*) { return 0; }
float name_zero_float(const char*) { return 0.0f; }

}  // namespace

void register_platform_services(const ScriptValue& system) {
    // Adds the functions to the given table, normally the System table.
    register_functions(system, {
        bind_function<sleep_fn>("sleep", "(seconds): checks that seconds is a number and returns at once."),
        bind_function<nothing>("vibrate", "(any...): does nothing."),
        bind_function<nothing>("test", "(any...): does nothing."),
        bind_function<nothing>("debug_point", "(any...): does nothing."),
        bind_function<answer_false>("is_vibration_available", "() → bool: always false."),
        bind_function<open_url_fn>("open_url", "(url) → bool: opens the URL in the desktop's browser; false when it could not."),
        bind_function<get_system_profile_time>("get_system_profile_time",
         "() → integer: the low 32 bits of the nanosecond clock, for profiling."),
        bind_function<encode_for_url>("encode_for_url",
         "(text) → string: percent-encodes the text: letters and digits stay, a byte of 0x80 or above becomes \"?\" first, every other byte \"%\" and two lowercase hex digits."),
        bind_function<get_clipboard_text>("get_clipboard_text", "() → string: the text on the system clipboard, \"\" when none."),
        bind_function<nothing>("steam_reset_stats_and_achievements",
         "(): does nothing (no achievement service on this platform)."),
        bind_function<nothing>("steam_store_stats_if_necessary", "(): does nothing (no achievement service on this platform)."),
        bind_function<steam_name_only>("steam_unlock_achievement", "(name): checks the name and does nothing."),
        bind_function<steam_name_false>("steam_is_achievement_unlocked", "(name) → bool: always false."),
        bind_function<steam_set_integer>("steam_set_integer_stat", "(name, value): checks the arguments and does nothing."),
        bind_function<steam_set_float>("steam_set_float_stat", "(name, value): checks the arguments and does nothing."),
        bind_function<steam_get_integer>("steam_get_integer_stat", "(name) → integer: always 0."),
        bind_function<name_zero_float>("steam_get_float_stat", "(name) → float: always 0.0."),
        bind_function<answer_false>("is_game_center_available", "() → bool: always false."),
        bind_function<steam_name_false>("is_game_center_achievement_completed", "(name) → bool: always false."),
        bind_function<name_zero_float>("get_game_center_achievement_progress", "(name) → float: always 0.0."),
        bind_function<steam_set_float>("submit_game_center_achievement_progress",
         "(name, progress): checks the arguments and does nothing."),
        bind_function<nothing>("show_game_center_achievements", "(): does nothing."),
    });
}

}  // namespace me
