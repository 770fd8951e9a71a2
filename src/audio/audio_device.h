// The audio device: the one object through which the engine plays sound. OpenAL Soft
// (audio/openal) in the game; a silent device (audio/null) when no device opens, when audio is
// switched off and in headless programs. Sounds stay valid on the silent device.
#pragma once

namespace me {

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // Opens the output; `device` is the configured choice (-1 the system's default). False
    // when no output could be opened.
    virtual bool open(int device) = 0;
    virtual void close() = 0;
    // Once per frame on the main thread.
    virtual void update() {}
    virtual bool is_silent() const = 0;
};

extern AudioDevice* g_audio;

AudioDevice* create_openal_audio_device();
AudioDevice* create_null_audio_device();

}  // namespace me
