// The sound manager: audio start-up and shutdown, and the channels it looks after until they
// end.
#pragma once

#include <cstdint>

#include "audio/sound_channel.h"
#include "core/array.h"

namespace me {

class AudioDevice;

class SoundManager {
public:
    bool initialised = false;  // a real device was opened
    Array<Ref<SoundChannel>> channels;
    // The millisecond clock fades and minimum gaps are measured with.
    uint32_t (*clock)() = nullptr;

    SoundManager();
    uint32_t now() const { return clock(); }

    // Opens `device` as configured by `sound_device` (0: audio stays off, nothing logged) and
    // logs what it found. False when audio is off.
    bool start(AudioDevice* device, int device_number);
    // Stops every channel and forgets them; the device is closed by the caller.
    void shutdown();

    void add(SoundChannel* channel);
    // Once per frame: ends finished channels, fades released ones, moves fades on.
    void update();
    // Every playing channel gets its volume again (after a category volume changed).
    void refresh_volumes();
    // Every playing channel of the music category starts fading out.
    void fade_out_music();
    bool is_music_playing() const;
};

extern SoundManager* g_sound_manager;

// The frame's audio work: the manager, then the device's streams.
void update_audio();

}  // namespace me
