// The eight sound volume categories (backed by the CVars sound_volume_0 … 7) and the music
// category.
#pragma once

#include <cstdint>

namespace me {

struct SoundCategories {
    int music_category = -1;  // none

    // Volume of a category; 0 outside 0..7.
    float volume(int64_t category) const;
    // Sets a category's volume (kept in its CVar and saved); other categories are ignored.
    void set_volume(int64_t category, float volume);
    bool is_music_muted() const;
};

extern SoundCategories* g_sound_categories;

}  // namespace me
