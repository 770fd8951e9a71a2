// Configuration variables: named, typed values with defaults, set from "boot.config", the
// user configuration "game_config.txt" and scripts.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/array.h"
#include "core/object.h"
#include "core/string.h"

namespace me {

enum class CVarType : int32_t { string = 0, boolean = 1, integer = 2, floating = 3 };

class CVar : public RefCountedObject {
    ME_DECLARE_CLASS()
public:
    enum : uint32_t { kHasValue = 0x1, kRegistered = 0x2, kSaved = 0x4, kChanged = 0x8 };

    void set_from_text(const String& text);
    void set_integer(int32_t value);
    void set_float(float value);

    uint32_t flags = 0;
    String name;
    CVarType type = CVarType::string;
    String text;
    int32_t integer = 0;
    float floating = 0.0f;
};

// Engine CVars, in declaration order.
enum EngineCVar : int {
    CVAR_DRAW_COLLISIONS,
    CVAR_DEBUG_LIGHTS,
    CVAR_ROOT_DIR,
    CVAR_SAVE_DIR,
    CVAR_WINDOW_TITLE,
    CVAR_CONSOLE,
    CVAR_CONSOLE_WAIT_ON_EXIT,
    CVAR_CURSOR,
    CVAR_VSYNC,
    CVAR_DUMP_CALLSTACK_ON_ERROR,
    CVAR_MAXIMUM_FPS,
    CVAR_INACTIVE_FPS,
    CVAR_MAXIMUM_FRAME_DURATION,
    CVAR_VIDEO_MODE,
    CVAR_WINDOW_MODE,
    CVAR_FULLSCREEN_RESOLUTION,
    CVAR_WINDOWED_RESOLUTION,
    CVAR_IOS_STATUS_BAR,
    CVAR_OPENGL_NO_VBO,
    CVAR_GAMEPAD_DEADZONE,
    CVAR_JOY_DISABLED,
    CVAR_JOY,
    CVAR_JOY_PAD,
    CVAR_JOY_X_AXIS,
    CVAR_JOY_Y_AXIS,
    CVAR_JOY_THRESHOLD,
    CVAR_TEXTURES_FORMAT,
    CVAR_SOUND_VOLUME_0,
    CVAR_SOUND_VOLUME_7 = CVAR_SOUND_VOLUME_0 + 7,
    CVAR_SOUND_DEVICE,
    CVAR_IPOD_MUSIC,
    CVAR_NETWORK_PREFERRED_TOPOLOGY,
    CVAR_NETWORK_MODE,
    CVAR_NETWORK_NODE_ID,
    CVAR_NETWORK_PORT,
    CVAR_NETWORK_HOST,
    CVAR_NETWORK_LOG,
    CVAR_ENGINE_COUNT
};

struct CVarDeclaration {
    const char* name;
    CVarType type;
    const char* default_text;
};

class CVarRegistry {
public:
    CVar* find(const String& name) const;
    CVar* find_or_create(const String& name);
    CVar* register_cvar(const String& name, CVarType type, const String& default_text);
    // Registers every engine CVar in declaration order.
    void register_engine_cvars();
    // Parses configuration text; boot mode values are never written back.
    void load_config_text(const char* data, size_t size, bool boot_mode);
    bool load_config_file(const String& path, bool boot_mode);
    // Text of the user configuration: every saved CVar as `name = "value"` with CRLF.
    String config_text() const;
    void save_config();

    const Array<Ref<CVar>>& all() const { return cvars_; }
    CVar* engine(EngineCVar id) const { return engine_[id]; }

    bool user_config_loaded = false;

private:
    Array<Ref<CVar>> cvars_;
    std::unordered_map<std::string, CVar*> by_name_;
    CVar* engine_[CVAR_ENGINE_COUNT] = {};
};

extern CVarRegistry* g_cvars;

// Values of engine CVars; before the registry exists they read as their declared defaults.
const String& cvar_text(EngineCVar id);
bool cvar_bool(EngineCVar id);
int32_t cvar_int(EngineCVar id);
float cvar_float(EngineCVar id);

// Text to number conversions used by CVars and scripts: the leading decimal integer
// (0 when none) and the leading floating-point number.
int64_t parse_leading_integer(const char* text);
double parse_leading_float(const char* text);

}  // namespace me
