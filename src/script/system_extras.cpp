// The remaining System functions: random numbers, rotations, URLs and the clipboard,
// resources, sound categories and display settings, and inert platform services.
#include <SDL.h>
#include <time.h>

#include <cmath>
#include <cstdio>

#include "core/application.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log.h"
#include "math/random.h"
#include "math/random_bindings.h"
#include "math/vector_args.h"
#include "render/render_settings.h"
#include "resources/resource_type.h"
#include "script/binding.h"
#include "script/cvars.h"
#include "script/script_host.h"

namespace me {

namespace {

// A value of -1 means no music category has been chosen, and is_music_muted then reads false.
int g_music_category = -1;

// Returning 1 tells the VM that one pushed value is the call's result.
SQInteger push_float(HSQUIRRELVM v, float f) {
    sq_pushfloat(v, f);
    return 1;
}

// Reads the float at parameter 2 and pushes f(x).
template <float (*F)(float)>
SQInteger float_function(HSQUIRRELVM v) {
    float x;
    // When the argument is not a number, SQ_ERROR ends the call without pushing a result.
    if (!get_float(v, 2, x)) return SQ_ERROR;
    return push_float(v, F(x));
}

// The constants are 1/360, 1/(2π) and 2π, so 90 degrees gives 0.25 turns.
float degrees_to_rotation(float d) { return d * 0.0027777778f; }
float radians_to_rotation(float r) { return r * 0.15915494f; }
float rotation_to_radians(float r) { return r * 6.2831855f; }
float rotation_to_degrees(float r) { return r * 360.0f; }
// This multiplies by 360 and then by 1/(2π), so π radians gives about 180 degrees.
float radians_to_degrees(float r) { return r * 360.0f * 0.15915494f; }
float degrees_to_radians(float d) { return d * 6.2831855f * 0.0027777778f; }
// Subtracting the floor keeps the fraction in [0, 1), so -0.25 gives 0.75 and 1.5 gives 0.5.
float normalize_rotation(float r) { return r - std::floor(r); }

// Both draw from the global generator and read their bounds from index 2 onward.
SQInteger get_random_int(HSQUIRRELVM v) { return push_random_int(v, global_random(), 2); }
SQInteger get_random_float(HSQUIRRELVM v) { return push_random_float(v, global_random(), 2); }

SQInteger sleep_fn(HSQUIRRELVM v) {
    float seconds;
    // Only checks that the argument is a number: it pushes nothing and never waits.
    return get_float(v, 2, seconds) ? 0 : SQ_ERROR;
}

SQInteger nothing(HSQUIRRELVM) { return 0; }

SQInteger answer_false(HSQUIRRELVM v) {
    sq_pushbool(v, SQFalse);
    return 1;
}

SQInteger set_clear_screen(HSQUIRRELVM v) {
    // Checks the argument count and type before reading, so a missing argument throws "Expecting
    // bool.".
    if (sq_gettop(v) < 2 || sq_gettype(v, 2) != OT_BOOL) return sq_throwerror(v, "Expecting bool.");
    SQBool b;
    sq_getbool(v, 2, &b);
    g_render_settings.clear_screen = b != SQFalse;
    return 0;
}

SQInteger set_clear_color(HSQUIRRELVM v) {
    SQInteger idx = 2;
    float color[4];
    // The index is passed by reference to the reader, which takes four floats starting at index 2.
    if (!read_float_vector(v, idx, color, 4)) return SQ_ERROR;
    // The color is copied only after all four components have been read.
    for (int i = 0; i < 4; ++i) g_render_settings.clear_color[i] = color[i];
    return 0;
}

SQInteger set_text_color(HSQUIRRELVM v) {
    SQInteger index;
    if (!get_integer(v, 2, index)) return SQ_ERROR;
    SQInteger idx = 3;
    float color[4];
    if (!read_float_vector(v, idx, color, 4)) return SQ_ERROR;
    // The index is checked after the color is read and must lie in [0, kTextColorCount).
    if (index < 0 || index >= kTextColorCount) return throw_error(v, format("Invalid text color index %1.", index));
    // Scripts give 0–255 channels, which are stored in 0–1, so 128 becomes about 0.502.
    for (int i = 0; i < 4; ++i) g_text_colors[index][i] = color[i] / 255.0f;
    return 0;
}

SQInteger get_rendered_triangle_count(HSQUIRRELVM v) {
    sq_pushinteger(v, g_render_settings.triangles_last_frame);
    return 1;
}

SQInteger open_url_fn(HSQUIRRELVM v) {
    const char* url;
    if (!get_string(v, 2, url)) return SQ_ERROR;
    sq_pushbool(v, open_url(url));
    return 1;
}

SQInteger get_system_profile_time(HSQUIRRELVM v) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The nanoseconds are computed in 64 bits, which avoids overflow before the cut.
    uint64_t ns = uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
    // Only the low 32 bits are kept, so the value wraps about every 4.29 seconds (2^32 ns).
    sq_pushinteger(v, SQInteger(uint32_t(ns)));
    return 1;
}

SQInteger encode_for_url(HSQUIRRELVM v) {
    const char* text;
    if (!get_string(v, 2, text)) return SQ_ERROR;
    // The length comes from sq_getsize, so a zero byte inside the text is encoded as "%00" instead
    // of ending it.
    SQInteger n = sq_getsize(v, 2);
    String out;
    char hex[4];
    for (SQInteger i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // A byte of 0x80 or above becomes '?', which is not alphanumeric and so is written as
        // "%3f". A two-byte UTF-8 letter therefore becomes "%3f%3f".
        if (c >= 0x80) c = '?';
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out.push_back(char(c));
        } else {
            // Four bytes hold "%", two lowercase hex digits and the terminator, so a space becomes
            // "%20".
            std::snprintf(hex, sizeof hex, "%%%02x", c);
            out.append(hex, 3);
        }
    }
    sq_pushstring(v, out.data(), out.length());
    return 1;
}

SQInteger get_clipboard_text(HSQUIRRELVM v) {
    // The clipboard is read only when SDL reports text on it. An empty result is pushed as "", and
    // SDL_free accepts a null pointer.
    char* text = SDL_HasClipboardText() ? SDL_GetClipboardText() : nullptr;
    sq_pushstring(v, text ? text : "", -1);
    SDL_free(text);
    return 1;
}

SQInteger cache_resource_fn(HSQUIRRELVM v) {
    const char *kind, *name;
    // Both the kind and the name must be strings before anything is cached.
    if (!get_string(v, 2, kind) || !get_string(v, 3, name)) return SQ_ERROR;
    cache_resource(kind, name);
    return 0;
}

// Applies changed display CVars: for now the window keeps its size; the scripts are told.
SQInteger change_video_mode(HSQUIRRELVM) {
    bool changed = false;
    // Each changed flag among the four display variables is cleared, so a second call with no new
    // change notifies nothing.
    for (EngineCVar id : {CVAR_VIDEO_MODE, CVAR_WINDOW_MODE, CVAR_FULLSCREEN_RESOLUTION, CVAR_WINDOWED_RESOLUTION}) {
        CVar* c = g_cvars->engine(id);
        if (c->flags & CVar::kChanged) {
            c->flags &= ~CVar::kChanged;
            changed = true;
        }
    }
    // The application's "screen_resolution_changed" method is called only when something changed
    // and an application object exists.
    if (changed && !g_app->application_object.is_null())
        call_method(nullptr, &g_app->application_object, make_string("screen_resolution_changed"));
    return 0;
}

float category_volume(SQInteger category) {
    // Categories 0 to 7 map to consecutive volume variables, and any other category reads as 0.
    return category >= 0 && category <= 7 ? cvar_float(EngineCVar(CVAR_SOUND_VOLUME_0 + category)) : 0.0f;
}

SQInteger set_sound_category_volume(HSQUIRRELVM v) {
    SQInteger category;
    float volume;
    if (!get_integer(v, 2, category) || !get_float(v, 3, volume)) return SQ_ERROR;
    // An out-of-range category is ignored without an error.
    if (category < 0 || category > 7) return 0;
    CVar* c = g_cvars->engine(EngineCVar(CVAR_SOUND_VOLUME_0 + category));
    c->set_float(volume);
    // Marks the volume as holding a value, to be saved and changed.
    c->flags |= CVar::kHasValue | CVar::kSaved | CVar::kChanged;
    return 0;
}

SQInteger get_sound_category_volume(HSQUIRRELVM v) {
    SQInteger category;
    if (!get_integer(v, 2, category)) return SQ_ERROR;
    return push_float(v, category_volume(category));
}

SQInteger set_music_sound_category(HSQUIRRELVM v) {
    SQInteger category;
    if (!get_integer(v, 2, category)) return SQ_ERROR;
    // No range check is made here. A category above 7 reads volume 0, so is_music_muted then reads
    // true.
    g_music_category = int(category);
    return 0;
}

SQInteger is_music_muted(HSQUIRRELVM v) {
    // Music counts as muted below a volume of 0.01, and only once a category has been set.
    sq_pushbool(v, g_music_category >= 0 && category_volume(g_music_category) < 0.01f);
    return 1;
}

// Inert platform services: argument checks only.
SQInteger steam_name_only(HSQUIRRELVM v) {
    const char* name;
    // These functions check argument types as the real services would, then push nothing or a
    // fixed false or 0.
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

// HTTPPost: present for scripts, but this platform never sends a request.
class HTTPPost : public EngineObject {
    ME_DECLARE_CLASS()
};

SQInteger http_post_init(HSQUIRRELVM v) {
    const char *url, *data;
    // Checks the instance and the URL and data strings, then only logs that posting is
    // unsupported.
    if (!get_self<HTTPPost>(v) || !get_string(v, 2, url) || !get_string(v, 3, data)) return SQ_ERROR;
    log_error("HTTPPost: Not supported.");
    return 0;
}

SQInteger http_post_update(HSQUIRRELVM v) { return get_self<HTTPPost>(v) ? 0 : SQ_ERROR; }

SQInteger http_post_received(HSQUIRRELVM v) {
    if (!get_self<HTTPPost>(v)) return SQ_ERROR;
    // Received data always reads as null.
    sq_pushnull(v);
    return 1;
}

}  // namespace

// Registers the script-visible name "HTTPPost" with EngineObject's class information as its
// parent.
ClassInfo HTTPPost::class_info("HTTPPost", "HTTPPost", &EngineObject::class_info);

void register_http_post_class() {
    ScriptValue cls = bind_class(HTTPPost::class_info, 0);
    // Parameter counts include `this`: "x" is an instance and "s" a string, so init takes an
    // instance and two strings.
    register_function(cls, "constructor", construct_engine_object<HTTPPost>, 1, "x");
    register_owner_functions(cls, HTTPPost::class_info, "Expecting T");
    register_function(cls, "init", http_post_init, 3, "xss");
    register_function(cls, "update", http_post_update, 1, "x");
    register_function(cls, "get_received_data", http_post_received, 1, "x");
}

void register_system_extras(const ScriptValue& system) {
    struct Entry {
        const char* name;
        SQFUNCTION function;
    };
    // Each raw function is registered under its script name, and several names share one function.
    static const Entry entries[] = {
        {"get_random_int", get_random_int},
        {"get_random_float", get_random_float},
        {"sleep", sleep_fn},
        {"set_clear_screen", set_clear_screen},
        {"set_clear_color", set_clear_color},
        {"set_text_color", set_text_color},
        {"vibrate", nothing},
        {"test", nothing},
        {"debug_point", nothing},
        {"is_vibration_available", answer_false},
        {"open_url", open_url_fn},
        {"get_system_profile_time", get_system_profile_time},
        {"encode_for_url", encode_for_url},
        {"get_clipboard_text", get_clipboard_text},
        {"change_video_mode", change_video_mode},
        {"degrees_to_rotation", float_function<degrees_to_rotation>},
        {"radians_to_rotation", float_function<radians_to_rotation>},
        {"rotation_to_radians", float_function<rotation_to_radians>},
        {"rotation_to_degrees", float_function<rotation_to_degrees>},
        {"radians_to_degrees", float_function<radians_to_degrees>},
        {"degrees_to_radians", float_function<degrees_to_radians>},
        {"normalize_rotation", float_function<normalize_rotation>},
        {"set_sound_category_volume", set_sound_category_volume},
        {"get_sound_category_volume", get_sound_category_volume},
        {"set_music_sound_category", set_music_sound_category},
        {"is_music_playing", answer_false},
        {"stop_music", nothing},
        {"is_music_muted", is_music_muted},
        {"cache_resource", cache_resource_fn},
        {"get_rendered_triangle_count", get_rendered_triangle_count},
        {"steam_reset_stats_and_achievements", nothing},
        {"steam_store_stats_if_necessary", nothing},
        {"steam_unlock_achievement", steam_name_only},
        {"steam_is_achievement_unlocked", steam_name_false},
        {"steam_set_integer_stat", steam_set_integer},
        {"steam_set_float_stat", steam_set_float},
        {"steam_get_integer_stat", steam_get_integer},
        {"steam_get_float_stat", name_zero_float},
        {"is_game_center_available", answer_false},
        {"is_game_center_achievement_completed", steam_name_false},
        {"get_game_center_achievement_progress", name_zero_float},
        {"submit_game_center_achievement_progress", steam_set_float},
        {"show_game_center_achievements", nothing},
    };
    // Registered in table order, with no parameter checks beyond those each function makes itself.
    for (const Entry& e : entries) register_function(system, e.name, e.function);
}

}  // namespace me
