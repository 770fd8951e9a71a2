/*
 * Keeps configuration variables as reference-counted CVar objects, each holding a text, an integer
 * and a float form that set_from_text, set_integer and set_float keep in step according to its
 * type. CVarRegistry creates a CVar by name on first mention, so configuration text can set a
 * value before any code registers it; register_cvar then fixes the type and reconverts that text,
 * or applies the default. Engine CVars are declared in a table in EngineCVar order and read
 * through cvar_text, cvar_bool, cvar_int and cvar_float, which fall back to lazily built defaults
 * while g_cvars is null. config_text and save_config write back only CVars marked saved, and only
 * after the user configuration was loaded.
 */
#include "script/cvars.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/files.h"
#include "core/format.h"
#include "core/log.h"

namespace me {

// Null until a registry is assigned; engine_value checks it on every read and uses the declared
// defaults while it is null.
CVarRegistry* g_cvars = nullptr;

ClassInfo CVar::class_info("CVar", "CVar", &RefCountedObject::class_info);

namespace {

// Indexed by EngineCVar: entry i must declare the CVar of enum value i, because
// register_engine_cvars stores entry i in engine_[i] and DefaultValues is built by the same index.
// The eight sound volume entries fill CVAR_SOUND_VOLUME_0 through CVAR_SOUND_VOLUME_7.
const CVarDeclaration kEngineCVars[CVAR_ENGINE_COUNT] = {
    {"draw_collisions", CVarType::boolean, "0"},
    {"debug_lights", CVarType::boolean, "0"},
    {"system::root_dir", CVarType::string, ""},
    {"system::save_dir", CVarType::string, "Quillmoth Engine"},
    {"system::window_title", CVarType::string, "Quillmoth Engine"},
    {"system::console", CVarType::boolean, "0"},
    {"system::console_wait_on_exit", CVarType::boolean, "0"},
    {"system::cursor", CVarType::boolean, "0"},
    {"system::vsync", CVarType::boolean, "1"},
    {"system::dump_script_callstack_on_any_error", CVarType::boolean, "0"},
    {"system::maximum_fps", CVarType::floating, "100"},
    {"system::inactive_fps", CVarType::floating, "10"},
    {"system::maximum_frame_duration", CVarType::floating, "0.1"},
    {"system::video_mode", CVarType::string, ""},
    {"system::window_mode", CVarType::integer, "0"},
    {"system::fullscreen_resolution", CVarType::string, ""},
    {"system::windowed_resolution", CVarType::string, ""},
    {"ios::status_bar", CVarType::boolean, "0"},
    {"opengl::no_vbo", CVarType::boolean, "0"},
    {"input::gamepad_deadzone", CVarType::integer, "30"},
    {"joy_disabled", CVarType::boolean, "0"},
    {"joy", CVarType::integer, "0"},
    {"joy_pad", CVarType::integer, "0"},
    {"joy_x_axis", CVarType::integer, "0"},
    {"joy_y_axis", CVarType::integer, "1"},
    {"joy_threshold", CVarType::floating, "0.3"},
    {"textures_format", CVarType::string, ""},
    {"sound_volume_0", CVarType::floating, "1.0"},
    {"sound_volume_1", CVarType::floating, "1.0"},
    {"sound_volume_2", CVarType::floating, "1.0"},
    {"sound_volume_3", CVarType::floating, "1.0"},
    {"sound_volume_4", CVarType::floating, "1.0"},
    {"sound_volume_5", CVarType::floating, "1.0"},
    {"sound_volume_6", CVarType::floating, "1.0"},
    {"sound_volume_7", CVarType::floating, "1.0"},
    {"sound_device", CVarType::integer, "-1"},
    {"ipod_music", CVarType::integer, "0"},
    {"network::preferred_topology", CVarType::integer, "0"},
    {"network::mode", CVarType::integer, "0"},
    {"network::node_id", CVarType::integer, "1"},
    {"network::port", CVarType::integer, "22335"},
    {"network::host", CVarType::string, "127.0.0.1"},
    {"network::log", CVarType::integer, "0"},
};

// Defaults seen before the registry exists (only logging and paths read CVars that early).
struct DefaultValues {
    CVar values[CVAR_ENGINE_COUNT];
    // Converts each declared default under its type, as register_cvar does for a CVar with no
    // loaded value, so early reads see the forms an unconfigured CVar later starts with.
    DefaultValues() {
        for (int i = 0; i < CVAR_ENGINE_COUNT; ++i) {
            values[i].type = kEngineCVars[i].type;
            values[i].set_from_text(kEngineCVars[i].default_text);
        }
    }
};

// Uses the registry's CVar once g_cvars exists and its engine slot is filled (engine_ stays null
// until register_engine_cvars runs); otherwise the function-local defaults, built on first use and
// alive for the rest of the process.
const CVar& engine_value(EngineCVar id) {
    if (g_cvars && g_cvars->engine(id)) return *g_cvars->engine(id);
    static DefaultValues defaults;
    return defaults.values[id];
}

// %g keeps at most six significant digits: 0.1f gives "0.1" and 1e7f gives "1e+07", so a float's
// text can hold less precision than its floating form.
String format_float(float f) {
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%g", double(f));
    return String(buf, n);
}

// 24 bytes fit any signed 64-bit decimal (at most 20 characters) plus the terminator.
String format_int(int64_t i) {
    char buf[24];
    int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(i));
    return String(buf, n);
}

// Space and every control byte count as blank, so tabs and stray CRs are trimmed from keys and
// values; bytes 0x80 and above do not.
bool is_blank(unsigned char c) { return c <= 0x20; }

}  // namespace


// strtoll skips leading whitespace and stops at the first non-digit: "12abc" gives 12, "abc" gives
// 0 and "0x10" gives 0 since the base is 10; text beyond the 64-bit range saturates.
int64_t parse_leading_integer(const char* text) {
    if (!text) return 0;
    return std::strtoll(text, nullptr, 10);
}

// strtod also accepts exponents, "inf" and "nan"; text with no number gives 0.0.
double parse_leading_float(const char* text) {
    if (!text) return 0.0;
    return std::strtod(text, nullptr);
}

namespace {
// The leading integer of the text, saturated to 32 bits; `clamped` tells whether it was
// outside.
int32_t leading_int32(const char* text, bool& clamped) {
    // Example: "3000000000" parses to 3000000000, above INT32_MAX, so the result is 2147483647 and
    // clamped is true.
    int64_t v = parse_leading_integer(text);
    clamped = v > INT32_MAX || v < INT32_MIN;
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}
}  // namespace

// Each type fills all three forms so a reader can use any one. A string keeps its text and takes
// its numbers from the leading digits ("12px" gives 12 and 12.0). A boolean is 1 for any nonzero
// leading integer, so "true" reads as 0 and "2" as "1". Integers and floats go through set_integer
// and set_float, which rewrite the text in their own format.
void CVar::set_from_text(const String& value) {
    bool clamped = false;
    switch (type) {
        case CVarType::string:
            text = value;
            integer = leading_int32(value.c_str(), clamped);
            clamped = false;  // the text stays as given
            floating = static_cast<float>(parse_leading_float(value.c_str()));
            break;
        case CVarType::boolean:
            integer = parse_leading_integer(value.c_str()) != 0 ? 1 : 0;
            floating = float(integer);
            text = integer ? "1" : "0";
            break;
        case CVarType::integer:
            set_integer(leading_int32(value.c_str(), clamped));
            if (clamped) log_warning(format("CVar '%1': value '%2' is out of range, using %3.", name, value, integer));
            break;
        case CVarType::floating:
            set_float(static_cast<float>(parse_leading_float(value.c_str())));
            break;
    }
}

void CVar::set_integer(int32_t value) {
    if (type == CVarType::boolean) value = value != 0;
    integer = value;
    floating = float(value);
    text = type == CVarType::boolean ? String(value ? "1" : "0") : format_int(value);
}

// A NaN gives integer 0 and 3.9f gives 3. Booleans and integers then rebuild floating and text
// from that integer, so 3.9 on an integer CVar reads back as 3 and "3"; floats and strings keep
// the exact float and format it with %g.
void CVar::set_float(float value) {
    floating = value;
    // Truncation toward zero, saturated so that huge values stay defined.
    integer = value != value ? 0 : value >= 2147483647.0f ? INT32_MAX : value <= -2147483648.0f ? INT32_MIN : int32_t(value);
    if (type == CVarType::boolean) {
        integer = integer != 0;
        floating = float(integer);
        text = integer ? "1" : "0";
    } else if (type == CVarType::integer) {
        floating = float(integer);
        text = format_int(integer);
    } else {
        text = format_float(value);
    }
}

CVar* CVarRegistry::find(const String& name) const {
    // The name is copied into a std::string key, so lookup is case-sensitive and an empty name is
    // an ordinary key.
    auto it = by_name_.find(std::string(name.data(), size_t(name.length())));
    return it == by_name_.end() ? nullptr : it->second;
}

// A new CVar has no flags, the string type and empty text. cvars_ holds its reference and by_name_
// a raw pointer, which stays valid since no registry method removes entries; cvars_ keeps creation
// order, which config_text follows.
CVar* CVarRegistry::find_or_create(const String& name) {
    if (CVar* c = find(name)) return c;
    Ref<CVar> c(new CVar);
    c->name = name;
    cvars_.append(c);
    by_name_.emplace(std::string(name.data(), size_t(name.length())), c.get());
    return c.get();
}

// A second registration logs an error and returns the existing CVar with its first type and value.
// Otherwise a value loaded earlier is reconverted under the real type, so "1.5" loaded for an
// integer CVar becomes 1 with text "1"; without one, the default text applies.
CVar* CVarRegistry::register_cvar(const String& name, CVarType type, const String& default_text) {
    CVar* c = find_or_create(name);
    if (c->flags & CVar::kRegistered) {
        log_error(format("CVar '%1' already registered!", name));
        return c;
    }
    c->type = type;
    if (c->flags & CVar::kHasValue) {
        // Copied because the integer branch of set_from_text logs its argument after set_integer
        // has already rewritten text.
        String current = c->text;
        c->set_from_text(current);
    } else {
        c->set_from_text(default_text);
    }
    c->flags |= CVar::kRegistered;
    return c;
}

// Filling engine_ is what makes engine_value switch from the built-in defaults to the registry.
void CVarRegistry::register_engine_cvars() {
    for (int i = 0; i < CVAR_ENGINE_COUNT; ++i)
        engine_[i] = register_cvar(kEngineCVars[i].name, kEngineCVars[i].type, kEngineCVars[i].default_text);
}

// Reads one key = value per line, with LF, CR LF or a lone CR as line end. A line without '=' or
// with an empty key is skipped; the key ends at the first '=', so a value can contain more. Blanks
// are trimmed before one pair of outer quotes is removed, so name = " a b " gives the value " a b
// ". A key repeated in later lines overrides earlier ones.
void CVarRegistry::load_config_text(const char* data, size_t size, bool boot_mode) {
    size_t i = 0;
    while (i < size) {
        size_t start = i;
        while (i < size && data[i] != '\n' && data[i] != '\r') ++i;
        size_t end = i;
        if (i < size && data[i] == '\r') ++i;
        if (i < size && data[i] == '\n') ++i;

        size_t eq = start;
        while (eq < end && data[eq] != '=') ++eq;
        if (eq == end) continue;
        size_t ks = start, ke = eq;
        while (ks < ke && is_blank(data[ks])) ++ks;
        while (ke > ks && is_blank(data[ke - 1])) --ke;
        if (ks == ke) continue;
        size_t vs = eq + 1, ve = end;
        while (vs < ve && is_blank(data[vs])) ++vs;
        while (ve > vs && is_blank(data[ve - 1])) --ve;
        if (ve - vs >= 2 && data[vs] == '"' && data[ve - 1] == '"') {
            ++vs;
            --ve;
        }
        CVar* c = find_or_create(String(data + ks, int32_t(ke - ks)));
        c->set_from_text(String(data + vs, int32_t(ve - vs)));
        // A loaded value counts as set and saved but unchanged, so a later register_cvar keeps it
        // over the default; boot mode then clears kSaved, even when an earlier load had set it.
        c->flags |= CVar::kHasValue | CVar::kSaved;
        c->flags &= ~CVar::kChanged;
        if (boot_mode) c->flags &= ~CVar::kSaved;
    }
}

// False only when the file cannot be read; a readable file without any valid line still gives
// true.
bool CVarRegistry::load_config_file(const String& path, bool boot_mode) {
    std::vector<uint8_t> bytes;
    if (!read_whole_file(path, bytes)) return false;
    load_config_text(reinterpret_cast<const char*>(bytes.data()), bytes.size(), boot_mode);
    return true;
}

// Values are written inside quotes without escaping; since loading strips only the outer pair, a
// value containing quotes reads back as written.
String CVarRegistry::config_text() const {
    String out;
    for (const Ref<CVar>& c : cvars_) {
        if (!(c->flags & CVar::kSaved) || c->name.empty()) continue;
        // Built directly rather than through the template so that a '%' inside a name
        // cannot capture the value.
        out += c->name;
        out += " = \"";
        out += c->text;
        out += "\"\r\n";
    }
    return out;
}

// Does nothing until user_config_loaded is set, so a run that never loaded the user configuration
// does not replace that file. A failed write is only logged.
void CVarRegistry::save_config() {
    if (!user_config_loaded) return;
    String text = config_text();
    String path = save_path("game_config.txt");
    if (!write_file_atomically(path, text.data(), text.length()))
        log_error(format("Error saving config to '%1'.", path));
}

const String& cvar_text(EngineCVar id) { return engine_value(id).text; }
// Tests the integer form, so a string CVar reads true when its text starts with a nonzero integer.
bool cvar_bool(EngineCVar id) { return engine_value(id).integer != 0; }
int32_t cvar_int(EngineCVar id) { return engine_value(id).integer; }
float cvar_float(EngineCVar id) { return engine_value(id).floating; }

}  // namespace me
