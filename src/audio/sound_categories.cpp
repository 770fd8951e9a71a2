/*
 * Maps the eight volume categories onto consecutive engine CVars starting at CVAR_SOUND_VOLUME_0.
 * Setting a volume marks its CVar as valued, saved and changed.
 */
#include "audio/sound_categories.h"

#include "script/cvars.h"

namespace me {

SoundCategories* g_sound_categories = nullptr;

float SoundCategories::volume(int64_t category) const {
    if (category < 0 || category > 7) return 1.0f;
    float v = cvar_float(EngineCVar(CVAR_SOUND_VOLUME_0 + category));
    // Values below 0.01 count as muted.
    if (!(v >= 0.01f)) return 0.0f;  // also NaN
    return v > 1.0f ? 1.0f : v;
}

bool SoundCategories::set_volume(int64_t category, float volume) {
    if (category < 0 || category > 7) return false;
    CVar* c = g_cvars->engine(EngineCVar(CVAR_SOUND_VOLUME_0 + category));
    c->set_float(volume);
    c->flags |= CVar::kHasValue | CVar::kSaved | CVar::kChanged;
    return true;
}

// Music is muted only when a music category exists and its volume falls below 0.01.
bool SoundCategories::is_music_muted() const { return has_music_category() && volume(music_category) < 0.01f; }

}  // namespace me
