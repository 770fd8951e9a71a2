/*
 * Starts and stops audio output, and holds a reference to each started SoundChannel until its
 * voice ends. update runs once per frame. It retires channels whose voice stopped, fades channels
 * that only the manager still holds, moves running fades on, and compacts the array so that only
 * playing or fading channels stay in it. Volume refresh, the music fade-out and the music query
 * walk the same array; category membership comes from g_sound_categories and voice state from
 * g_audio. Every fade is timed against the millisecond function stored in clock.
 */
#include "audio/sound_manager.h"

#include "audio/audio_device.h"
#include "audio/sound_categories.h"
#include "core/format.h"
#include "core/log.h"
#include "platform/platform.h"
#include "script/raw_member.h"
#include "script/script_host.h"

namespace me {

SoundManager* g_sound_manager = nullptr;

// time_get_time is the default millisecond source; now() simply calls whatever clock holds.
SoundManager::SoundManager() : clock(time_get_time) {}

bool SoundManager::start(AudioDevice* device, int device_number) {
    initialised = false;
    // Device number 0 means audio is off: nothing is opened or logged, and initialised stays
    // false.
    if (device_number == 0) return false;
    // A device that opens but reports itself silent also counts as a failure.
    if (!device->open(device_number) || device->is_silent()) {
        log_error(format("Unable to initialize Bass audio (error code %1)", device->error_code()));
        return false;
    }
    AudioDeviceInfo info;
    device->describe(info);
    // Output 0 stands for "no sound", as `sound_device` 0 does; the real outputs follow.
    log_message(format("Sound device %1: %2", 0, "No sound"));
    for (size_t i = 0; i < info.devices.size(); ++i)
        log_message(format("Sound device %1: %2", int32_t(i + 1), info.devices[i].c_str()));
    log_message(format("Sound device count: %1", int32_t(info.devices.size() + 1)));
    log_message(format("..playback buffer length: %1", info.buffer_ms));
    log_message(format("..playback update period: %1", info.update_period_ms));
    log_message(format("..playback threads: %1", info.threads));
    log_message(format("..playback minimum buffer length: %1", info.min_buffer_ms));
    log_message(format("..using %1 volume curve", "linear"));
    log_message("Bass audio successfully opened.");
    log_message(format("..mixing frequency %1", info.frequency));
    initialised = true;
    return true;
}

void SoundManager::shutdown() {
    // Each voice is stopped and the channel is marked finished before the reference is dropped, so
    // a channel a script still holds reads as ended.
    for (Ref<SoundChannel>& c : channels) {
        c->clear_voice();
        c->state = SoundChannel::kFinished;
    }
    channels.clear();
    initialised = false;
}

// The manager's own reference is the one that is_released leaves out of its count.
void SoundManager::add(SoundChannel* channel) { channels.append(Ref<SoundChannel>(channel)); }

void SoundManager::update() {
    if (channels.empty()) return;
    // Dead stack slots and the scratch register can still hold a channel the scripts let go.
    if (g_vm) release_vm_scratch(g_vm);
    uint32_t t = now();
    int32_t kept = 0;
    for (int32_t i = 0; i < channels.count(); ++i) {
        SoundChannel* c = channels[i].get();
        // Read once per channel, before this pass changes any state.
        bool released = c->is_released();
        if (c->state == SoundChannel::kPlaying) {
            // A voice the device no longer reports as active is forgotten, and the next test then
            // marks the channel finished.
            if (c->handle && !g_audio->is_active(c->handle)) c->clear_voice();
            if (!c->handle) {
                c->state = SoundChannel::kFinished;
            } else if (released) {
                // A released looping voice would never end on its own, so it fades unless it is
                // music; released music keeps looping. A released one-shot plays to its end unless
                // its behaviour is kFadeOnRelease.
                if (g_audio->looping(c->handle)) {
                    if (!g_sound_categories->is_music(c->category)) c->fade_out(t);
                } else if (c->behaviour == SoundChannel::kFadeOnRelease) {
                    c->fade_out(t);
                }
            }
        }
        if (c->state == SoundChannel::kFading) {
            // A fading channel ends when its voice is gone, when the device stopped it, or when
            // advance_fade reports the fade over. A channel that began fading above is checked in
            // this same pass.
            if (!c->handle || !g_audio->is_active(c->handle) || c->advance_fade(t)) {
                c->clear_voice();
                c->state = SoundChannel::kFinished;
            }
        }
        if (c->state == SoundChannel::kPlaying || c->state == SoundChannel::kFading) {
            // Compaction in place, keeping order. With the states playing, finished and fading,
            // the fading channel moves into slot 1 and the array is cut to 2.
            if (kept != i) channels[kept] = std::move(channels[i]);
            ++kept;
        }
    }
    // Channels that ended lose the manager's reference here (or when a kept one took their
    // slot); one the scripts let go dies with it, which only frees its voice.
    channels.resize(kept, false);
}

void SoundManager::refresh_volumes() {
    // Fading and finished channels are skipped.
    for (Ref<SoundChannel>& c : channels)
        if (c->state == SoundChannel::kPlaying && c->handle) c->apply_volume();
}

void SoundManager::fade_out_music() {
    // Without a music category no channel counts as music, so nothing fades.
    if (!g_sound_categories->has_music_category()) return;
    uint32_t t = now();
    for (Ref<SoundChannel>& c : channels)
        if (c->state == SoundChannel::kPlaying && g_sound_categories->is_music(c->category)) c->fade_out(t);
}

bool SoundManager::is_music_playing() const {
    if (!g_sound_categories->has_music_category()) return false;
    for (const Ref<SoundChannel>& c : channels)
        if (c->state == SoundChannel::kPlaying && g_sound_categories->is_music(c->category)) return true;
    return false;
}

void update_audio() {
    // g_sound_manager is dereferenced without a check, so it must be set before the first frame.
    g_sound_manager->update();
    g_audio->update();
}

}  // namespace me
