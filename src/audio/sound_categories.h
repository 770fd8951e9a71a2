// The eight sound volume categories (backed by the CVars sound_volume_0 … 7) and the music
// category.
#pragma once

#include <cstdint>

namespace me {

struct SoundCategories {
    int64_t music_category = -1;  // none

    bool has_music_category() const { return music_category >= 0; }
    bool is_music(int64_t category) const { return has_music_category() && category == music_category; }
    // Volume of a category 0..7: its CVar clamped to [0, 1], and 0 below 0.01 (muted). Any
    // other category plays at full volume.
    float volume(int64_t category) const;
    // Sets a category's volume (kept in its CVar and saved); other categories are ignored.
    // False when nothing changed because the category is out of range.
    bool set_volume(int64_t category, float volume);
    bool is_music_muted() const;
};

extern SoundCategories* g_sound_categories;

}  // namespace me
