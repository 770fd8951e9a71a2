#include "audio/sound_categories.h"

#include "script/cvars.h"

namespace me {

SoundCategories* g_sound_categories = nullptr;

float SoundCategories::volume(int64_t category) const {
    return category >= 0 && category <= 7 ? cvar_float(EngineCVar(CVAR_SOUND_VOLUME_0 + category)) : 0.0f;
}

void SoundCategories::set_volume(int64_t category, float volume) {
    if (category < 0 || category > 7) return;
    CVar* c = g_cvars->engine(EngineCVar(CVAR_SOUND_VOLUME_0 + category));
    c->set_float(volume);
    c->flags |= CVar::kHasValue | CVar::kSaved | CVar::kChanged;
}

bool SoundCategories::is_music_muted() const { return music_category >= 0 && volume(music_category) < 0.01f; }

}  // namespace me
