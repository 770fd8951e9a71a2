// One playback of a sound: configured by the script, played once, then looked after by the
// sound manager until it ends (including the fade-out of channels the script let go).
#pragma once

#include <cstdint>

#include "audio/sound.h"
#include "core/object.h"

namespace me {

class SoundChannel : public EngineObject {
    ME_DECLARE_CLASS()
public:
    enum State : int { kNew = 0, kFailed = 1, kPlaying = 2, kFading = 3, kFinished = 4 };
    enum Behaviour : int { kPlayOn = 0, kFadeOnRelease = 1 };
    static constexpr uint32_t kFadeMs = 500;

    ~SoundChannel() override;

    // Configuration; each false (after logging) once the channel was played.
    bool set_sound(Ref<Sound> sound);
    bool set_looping(int64_t looping);
    bool set_category(int64_t category);
    bool stop_on_release();
    void set_volume(float volume);    // clamped to [0, 1]
    void set_panning(float panning);  // clamped to [-1, 1]

    void play();
    bool is_playing() const { return state == kPlaying; }

    // Starts the 500 ms fade to silence.
    void fade_out(uint32_t now);
    // Moves the fade on; true once it is over.
    bool advance_fade(uint32_t now);
    // The volume the device gets: category volume × channel volume.
    float effective_volume() const;
    void apply_volume();
    // Stops the voice and forgets it.
    void clear_voice();
    // Whether only the sound manager still holds the channel: no native reference besides
    // its own, and no script reference to the instance.
    bool is_released() const;

    Ref<Sound> sound;
    int64_t category = -1;  // -1: the sound's category when played
    int behaviour = kPlayOn;
    int64_t looping = -1;  // > 0 loop, 0 don't, < 0 keep the sample's own setting
    float volume = 1.0f;
    float panning = 0.0f;
    int state = kNew;
    uint32_t handle = 0;  // the device's voice; 0 when nothing plays

    int sample_index = -1;  // which of the sound's samples the voice plays
    uint32_t fade_start = 0;
    float fade_from = 0.0f;

private:
    bool start_sample();
    bool start_stream();
    const char* sound_name() const;
};

}  // namespace me
