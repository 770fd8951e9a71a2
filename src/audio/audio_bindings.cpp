// The script class SoundChannel and the System functions of sound: category volumes and music.
#include "audio/audio_bindings.h"

#include "audio/sound.h"
#include "audio/sound_categories.h"
#include "audio/sound_channel.h"
#include "audio/sound_manager.h"
#include "resources/resource_type.h"
#include "script/binding.h"

namespace me {

namespace {

SoundChannel* self(HSQUIRRELVM v) { return get_self<SoundChannel>(v, "Expecting SoundChannel"); }

SQInteger channel_set_sound(HSQUIRRELVM v) {
    SoundChannel* c = self(v);
    if (!c) return SQ_ERROR;
    SQObjectType t = sq_gettop(v) >= 2 ? sq_gettype(v, 2) : OT_NULL;
    Ref<Sound> sound;
    if (t == OT_STRING) {
        const char* name = nullptr;
        sq_getstring(v, 2, &name);
        if (c->state == SoundChannel::kNew) {
            Ref<ResourceObject> r = get_resource(resource_types::sound, name);
            sound = Ref<Sound>(cast<Sound>(r.get()));
        }
    } else if (t != OT_NULL) {
        return throw_error(v, "Expecting resource name or null.");
    }
    c->set_sound(std::move(sound));
    return 0;
}

SQInteger channel_set_looping(HSQUIRRELVM v) {
    SoundChannel* c = self(v);
    SQInteger looping;
    if (!c || !get_integer(v, 2, looping)) return SQ_ERROR;
    c->set_looping(looping);
    return 0;
}

SQInteger channel_set_category(HSQUIRRELVM v) {
    SoundChannel* c = self(v);
    SQInteger category;
    if (!c || !get_integer(v, 2, category)) return SQ_ERROR;
    c->set_category(category);
    return 0;
}

SQInteger channel_set_volume(HSQUIRRELVM v) {
    SoundChannel* c = self(v);
    float volume;
    if (!c || !get_float(v, 2, volume)) return SQ_ERROR;
    c->set_volume(volume);
    return 0;
}

SQInteger channel_set_panning(HSQUIRRELVM v) {
    SoundChannel* c = self(v);
    float panning;
    if (!c || !get_float(v, 2, panning)) return SQ_ERROR;
    c->set_panning(panning);
    return 0;
}

SQInteger channel_stop_on_release(HSQUIRRELVM v) {
    SoundChannel* c = self(v);
    if (!c) return SQ_ERROR;
    c->stop_on_release();
    return 0;
}

SQInteger channel_play(HSQUIRRELVM v) {
    SoundChannel* c = self(v);
    if (!c) return SQ_ERROR;
    c->play();
    return 0;
}

SQInteger channel_is_playing(HSQUIRRELVM v) {
    SoundChannel* c = self(v);
    return c ? push_bool(v, c->is_playing()) : SQ_ERROR;
}

SQInteger set_sound_category_volume(HSQUIRRELVM v) {
    SQInteger category;
    float volume;
    if (!get_integer(v, 2, category) || !get_float(v, 3, volume)) return SQ_ERROR;
    if (g_sound_categories->set_volume(category, volume)) g_sound_manager->refresh_volumes();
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
    g_sound_categories->music_category = category;
    return 0;
}

SQInteger is_music_muted(HSQUIRRELVM v) { return push_bool(v, g_sound_categories->is_music_muted()); }

SQInteger is_music_playing(HSQUIRRELVM v) { return push_bool(v, g_sound_manager->is_music_playing()); }

SQInteger stop_music(HSQUIRRELVM) {
    g_sound_manager->fade_out_music();
    return 0;
}

}  // namespace

void register_audio_bindings() {
    ScriptValue cls = bind_class(SoundChannel::class_info, 0,
                                 "One playback of a sound: configured, played once, then looked after by the sound manager.");
    register_function(cls, "constructor", construct_engine_object<SoundChannel>, "(): an unconfigured channel.");
    register_functions(cls, {
                                {"set_sound", channel_set_sound,
                                 "(name or null): the g_sound_defs sound to play (null clears it); before play only."},
                                {"set_looping", channel_set_looping,
                                 "(looping): > 0 loops, 0 plays once, < 0 keeps the sound's own setting; before play only."},
                                {"set_category", channel_set_category,
                                 "(category): the volume category 0 to 7, -1 takes the sound's; before play only."},
                                {"set_volume", channel_set_volume,
                                 "(volume): the channel volume, clamped to [0, 1]; applied at once while playing."},
                                {"set_panning", channel_set_panning,
                                 "(panning): -1 (left) to 1 (right), clamped; applied at once while playing."},
                                {"stop_on_release", channel_stop_on_release,
                                 "(): a one-shot channel fades out when the scripts drop it instead of playing to its end; before play only."},
                                {"play", channel_play,
                                 "(): starts the playback (once per channel): a random file of the sound, its pitch variation, category volume × volume; music fades out other music."},
                                {"is_playing", channel_is_playing,
                                 "() → bool: whether the channel is playing (a fading channel answers false)."},
                            });
    register_owner_functions(cls, SoundChannel::class_info);
    register_functions(get_or_create_root_table("System"), {
                                                               {"set_sound_category_volume", set_sound_category_volume,
                                                                "(category, volume): sets the volume CVar sound_volume_<category> of category 0 to 7 (saved with the configuration) and updates playing channels; other categories change nothing."},
                                                               {"get_sound_category_volume", get_sound_category_volume,
                                                                "(category) → float: the category volume in [0, 1] (below 0.01 counts as 0; 1.0 outside 0 to 7)."},
                                                               {"set_music_sound_category", set_music_sound_category,
                                                                "(category): declares the music category (-1: none); its channels fade out when new music starts and keep playing when dropped."},
                                                               {"is_music_playing", is_music_playing,
                                                                "() → bool: whether a channel of the music category is playing."},
                                                               {"stop_music", stop_music,
                                                                "(): fades out every playing channel of the music category."},
                                                               {"is_music_muted", is_music_muted,
                                                                "() → bool: whether the music category's volume is below 0.01."},
                                                           });
}

}  // namespace me
