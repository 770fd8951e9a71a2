// The System functions of sound: category volumes and music.
#include "audio/audio_bindings.h"
#include "audio/sound_categories.h"
#include "script/binding.h"

namespace me {

namespace {

SQInteger set_sound_category_volume(HSQUIRRELVM v) {
    SQInteger category;
    float volume;
    if (!get_integer(v, 2, category) || !get_float(v, 3, volume)) return SQ_ERROR;
    g_sound_categories->set_volume(category, volume);
    return 0;
}

SQInteger get_sound_category_volume(HSQUIRRELVM v) {
    SQInteger category;
    if (!get_integer(v, 2, category)) return SQ_ERROR;
    return push_float(v, g_sound_categories->volume(category));
}

SQInteger set_music_sound_category(HSQUIRRELVM v) {
    SQInteger category;
    if (!get_integer(v, 2, category)) return SQ_ERROR;
    g_sound_categories->music_category = int(category);
    return 0;
}

SQInteger is_music_muted(HSQUIRRELVM v) { return push_bool(v, g_sound_categories->is_music_muted()); }

SQInteger is_music_playing(HSQUIRRELVM v) { return push_bool(v, false); }

SQInteger stop_music(HSQUIRRELVM) { return 0; }

}  // namespace

void register_audio_bindings() {
    register_functions(get_or_create_root_table("System"), {
                                                               {"set_sound_category_volume", set_sound_category_volume},
                                                               {"get_sound_category_volume", get_sound_category_volume},
                                                               {"set_music_sound_category", set_music_sound_category},
                                                               {"is_music_playing", is_music_playing},
                                                               {"stop_music", stop_music},
                                                               {"is_music_muted", is_music_muted},
                                                           });
}

}  // namespace me
