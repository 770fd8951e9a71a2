// The script class SoundChannel and the System functions of sound: category volumes and music.
#include "audio/audio_bindings.h"

#include "audio/sound.h"
#include "audio/sound_categories.h"
#include "audio/sound_channel.h"
#include "audio/sound_manager.h"
#include "resources/resource_type.h"
#include "script/binding_kit.h"

namespace me {

namespace {

// A missing name counts as null. The sound is only looked up while the channel can still take it.
void channel_set_sound(SoundChannel& c, Optional<ResourceName> name) {
    // When the name is absent or null, or the channel has left its new state, no lookup happens
    // and set_sound is called with a null reference.
    Ref<Sound> sound;
    if (name.present && name.value.name && c.state == SoundChannel::kNew) {
        Ref<ResourceObject> r = get_resource(resource_types::sound, name.value.name);
        sound = Ref<Sound>(cast<Sound>(r.get()));
    }
    c.set_sound(std::move(sound));
}

// The configuration setters answer nothing to the script (a refusal after play is logged).
void channel_set_looping(SoundChannel& c, SQInteger looping) { c.set_looping(looping); }
void channel_set_category(SoundChannel& c, SQInteger category) { c.set_category(category); }
void channel_stop_on_release(SoundChannel& c) { c.stop_on_release(); }

// Playing channels are refreshed only when set_volume reports success, so a refused category
// triggers no refresh.
void set_sound_category_volume(SQInteger category, float volume) {
    if (g_sound_categories->set_volume(category, volume)) g_sound_manager->refresh_volumes();
}
// These getters and queries forward to the global category table or sound manager with no checks
// of their own.
float get_sound_category_volume(SQInteger category) { return g_sound_categories->volume(category); }
// Only stores the category; no range check is made here.
void set_music_sound_category(SQInteger category) { g_sound_categories->music_category = category; }
bool is_music_muted() { return g_sound_categories->is_music_muted(); }
bool is_music_playing() { return g_sound_manager->is_music_playing(); }
// Fades the music out rather than stopping it at once.
void stop_music() { g_sound_manager->fade_out_music(); }

}  // namespace

// Registers the SoundChannel class with its constructor and methods, then adds the sound functions
// to the System root table, creating that table when it does not exist yet.
void register_audio_bindings() {
    ScriptValue cls = bind_class(SoundChannel::class_info, 0,
                                 "One playback of a sound: configured, played once, then looked after by the sound manager.");
    bind_constructor<SoundChannel>(cls, "(): an unconfigured channel.");
    using K = Bind<SoundChannel>;
    // Setters bound through the wrappers above adapt their arguments (an optional name, integer
    // values); the remaining entries bind SoundChannel methods directly.
    register_functions(cls, {
                                K::call<channel_set_sound>("set_sound",
                                 "(name or null): the g_sound_defs sound to play (null clears it); before play only."),
                                K::call<channel_set_looping>("set_looping",
                                 "(looping): > 0 loops, 0 plays once, < 0 keeps the sound's own setting; before play only."),
                                K::call<channel_set_category>("set_category",
                                 "(category): the volume category 0 to 7, -1 takes the sound's; before play only."),
                                K::call<&SoundChannel::set_volume>("set_volume",
                                 "(volume): the channel volume, clamped to [0, 1]; applied at once while playing."),
                                K::call<&SoundChannel::set_panning>("set_panning",
                                 "(panning): -1 (left) to 1 (right), clamped; applied at once while playing."),
                                K::call<channel_stop_on_release>("stop_on_release",
                                 "(): a one-shot channel fades out when the scripts drop it instead of playing to its end; before play only."),
                                K::call<&SoundChannel::play>("play",
                                 "(): starts the playback (once per channel): a random file of the sound, its pitch variation, category volume × volume; music fades out other music."),
                                K::call<&SoundChannel::is_playing>("is_playing",
                                 "() → bool: whether the channel is playing (a fading channel answers false)."),
                            });
    register_owner_functions(cls, SoundChannel::class_info);
    // The System functions act on the global sound categories and sound manager, not on any single
    // channel.
    register_functions(get_or_create_root_table("System"), {
                                                               bind_function<set_sound_category_volume>("set_sound_category_volume",
                                                                "(category, volume): sets the volume CVar sound_volume_<category> of category 0 to 7 (saved with the configuration) and updates playing channels; other categories change nothing."),
                                                               bind_function<get_sound_category_volume>("get_sound_category_volume",
                                                                "(category) → float: the category volume in [0, 1] (below 0.01 counts as 0; 1.0 outside 0 to 7)."),
                                                               bind_function<set_music_sound_category>("set_music_sound_category",
                                                                "(category): declares the music category (-1: none); its channels fade out when new music starts and keep playing when dropped."),
                                                               bind_function<is_music_playing>("is_music_playing",
                                                                "() → bool: whether a channel of the music category is playing."),
                                                               bind_function<stop_music>("stop_music",
                                                                "(): fades out every playing channel of the music category."),
                                                               bind_function<is_music_muted>("is_music_muted",
                                                                "() → bool: whether the music category's volume is below 0.01."),
                                                           });
}

}  // namespace me
