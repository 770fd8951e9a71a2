/*
 * Implements one playback of a Sound, from creation to release. While the state is kNew, the
 * sound, looping, category and release behaviour can be set. play runs once: it picks a random
 * sample or stream file, creates a device voice, applies volume, pan and pitch, and registers the
 * channel with the sound manager. fade_out and advance_fade ramp the volume linearly to zero over
 * kFadeMs. clear_voice frees the voice and keeps the sample's count of playing voices balanced.
 */
#include "audio/sound_channel.h"

#include "audio/audio_device.h"
#include "audio/sound_categories.h"
#include "audio/sound_manager.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log.h"
#include "math/random.h"
#include "script/raw_member.h"

namespace me {

ClassInfo SoundChannel::class_info("SoundChannel", "SoundChannel", &EngineObject::class_info);

SoundChannel::~SoundChannel() { clear_voice(); }

const char* SoundChannel::sound_name() const {
    return sound && sound->name.is_string() ? sound->name.string() : "";
}

bool SoundChannel::set_sound(Ref<Sound> s) {
    // These settings shape the voice that play creates, so they are refused once the state has
    // left kNew.
    if (state != kNew) {
        log_error("SoundChannel: Can't set sound to sound channel once played.");
        return false;
    }
    sound = std::move(s);
    return true;
}

bool SoundChannel::set_looping(int64_t l) {
    if (state != kNew) {
        log_error("SoundChannel: Can't set sound channel looping once played.");
        return false;
    }
    looping = l;
    return true;
}

bool SoundChannel::set_category(int64_t c) {
    if (state != kNew) {
        log_error("SoundChannel: Can't set sound category once played.");
        return false;
    }
    category = c;
    return true;
}

bool SoundChannel::stop_on_release() {
    if (state != kNew) {
        log_error("SoundChannel: Can't set sound channel behavior once played.");
        return false;
    }
    behaviour = kFadeOnRelease;
    return true;
}

void SoundChannel::set_volume(float v) {
    // The negated comparison also turns NaN into 0, and 1.5 becomes 1.
    volume = !(v >= 0.0f) ? 0.0f : v > 1.0f ? 1.0f : v;
    if (state == kPlaying && handle) apply_volume();
}

void SoundChannel::set_panning(float p) {
    panning = !(p >= -1.0f) ? -1.0f : p > 1.0f ? 1.0f : p;
    // Pan follows a fading channel too. Volume does not, because advance_fade sets the volume
    // while fading.
    if ((state == kPlaying || state == kFading) && handle) g_audio->set_pan(handle, panning);
}

// The category volume is multiplied by the channel's own volume, for example 0.5 × 0.8 = 0.4.
float SoundChannel::effective_volume() const { return g_sound_categories->volume(category) * volume; }

void SoundChannel::apply_volume() {
    if (handle) g_audio->set_volume(handle, effective_volume());
}

void SoundChannel::clear_voice() {
    if (handle && g_audio) g_audio->free_voice(handle);
    handle = 0;
    // The count drops only for an index valid in the current sound, matching the increment in
    // start_sample. Streams never set sample_index.
    if (sample_index >= 0 && sound && sample_index < sound->samples.count()) --sound->samples[sample_index].playing;
    sample_index = -1;
}

void SoundChannel::play() {
    if (state != kNew) {
        log_error("SoundChannel: Can't play sound channel twice.");
        return;
    }
    // Without an initialised manager the channel silently stays kNew.
    if (!g_sound_manager->initialised) return;
    if (!sound) {
        log_error("SoundChannel: No sound to play.");
        state = kFailed;
        return;
    }
    // A negative category means the channel uses the sound's own category.
    if (category < 0) category = sound->category;
    // Starting music first fades out the music already playing.
    if (g_sound_categories->is_music(category)) g_sound_manager->fade_out_music();

    bool started = false;
    if (sound->type == Sound::kSample) {
        started = start_sample();
    } else if (sound->type == Sound::kStream) {
        started = start_stream();
    } else {
        log_error(format("SoundChannel: Unexpected sound type %1.", sound->type));
        state = kFailed;
    }
    // Each start path has already set kFailed or kFinished on failure.
    if (!started) return;
    state = kPlaying;
    g_sound_manager->add(this);
}

bool SoundChannel::start_sample() {
    Sound& s = *sound;
    if (s.samples.empty()) {
        state = kFinished;
        return false;
    }
    int index = global_random().random_int(0, s.samples.count() - 1);
    Sound::Sample& sample = s.samples[index];
    uint32_t now = g_sound_manager->now();
    // The unsigned subtraction tolerates the clock wrapping. With last_start 4294967000 and now
    // 200, the gap is 496 ms.
    if (sample.min_gap_ms && sample.started && now - sample.last_start < sample.min_gap_ms) {
        state = kFailed;  // too soon after the last start: quietly nothing
        return false;
    }
    // At the cap no voice is requested, and the error is reported as kAudioErrorNoVoice.
    uint32_t voice = sample.playing < Sound::kMaxVoicesPerSample ? g_audio->create_voice(sample.handle) : 0;
    if (!voice) {
        int code = sample.playing >= Sound::kMaxVoicesPerSample ? int(kAudioErrorNoVoice) : g_audio->error_code();
        log_error(format("SoundChannel: Can't get Bass channel to play sound '%1', error %2.", sound_name(), code));
        state = kFailed;
        return false;
    }
    handle = voice;
    sample_index = index;
    ++sample.playing;
    sample.started = true;
    sample.last_start = now;
    // A negative looping value leaves the voice's default, which is not looping.
    if (looping >= 0) g_audio->set_looping(handle, looping > 0);
    apply_volume();
    g_audio->set_pan(handle, panning);
    if (s.pitch_variation > 0 && sample.rate > 0) {
        // d lies within ±h and scales the rate in whole percent, with truncation. For example,
        // rate 44100 with variation 10 gives h 5; d -3 gives 42777, a pitch of 0.97.
        int32_t h = s.pitch_variation / 2;
        int32_t d = global_random().random_int(-h, h);
        uint32_t frequency = (uint32_t(sample.rate) * uint32_t(d + 100)) / 100u;
        g_audio->set_pitch(handle, float(frequency) / float(sample.rate));
    }
    if (!g_audio->play(handle)) {
        // Frees the voice and undoes the increment of `playing`.
        clear_voice();
        log_error("SoundChannel: Can't play Bass channel.");
        state = kFailed;
        return false;
    }
    return true;
}

bool SoundChannel::start_stream() {
    Sound& s = *sound;
    if (s.stream_files.empty()) {
        state = kFinished;
        return false;
    }
    const String& file = s.stream_files[global_random().random_int(0, s.stream_files.count() - 1)];
    if (file.empty()) {
        state = kFinished;
        return false;
    }
    String path = data_path(file);
    handle = g_audio->create_stream(path.c_str());
    if (!handle) {
        log_error(format("SoundChannel: Error creating Bass stream from file '%1' (error code %2).", path,
                         g_audio->error_code()));
        state = kFailed;
        return false;
    }
    if (looping >= 0) g_audio->set_looping(handle, looping > 0);
    apply_volume();
    g_audio->set_pan(handle, panning);
    if (!g_audio->play(handle)) {
        // The code is read before clear_voice so that it describes the play failure.
        int code = g_audio->error_code();
        clear_voice();
        log_error(format("SoundChannel: Error playing stream from file '%1' (error code %2).", path, code));
        state = kFailed;
        return false;
    }
    return true;
}

void SoundChannel::fade_out(uint32_t now) {
    fade_start = now;
    fade_from = effective_volume();
    state = kFading;
}

bool SoundChannel::advance_fade(uint32_t now) {
    // Unsigned subtraction keeps elapsed correct across wrap. The volume falls linearly: halfway
    // through kFadeMs it is half of fade_from.
    uint32_t elapsed = now - fade_start;
    if (elapsed >= kFadeMs) return true;
    if (handle) g_audio->set_volume(handle, fade_from * (1.0f - float(elapsed) / float(kFadeMs)));
    return false;
}

bool SoundChannel::is_released() const {
    // A native count of 1 means only the manager holds the channel.
    if (ref_count() != 1) return false;
    // The manager's reference keeps the instance alive with one VM reference of its own;
    // any more means a script still holds the channel.
    return !has_instance() || raw_ref_count(instance()) <= 1;
}

}  // namespace me
