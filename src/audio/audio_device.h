// The audio device: the one object through which the engine plays sound. OpenAL Soft
// (audio/openal) in the game; a silent device (audio/null) when no device opens, when audio is
// switched off and in headless programs. Sounds stay valid on the silent device.
//
// The engine decides what plays, how loud and when; the device only maps those operations:
// a sample is decoded audio kept in the device, a voice is one playback of a sample or of a
// stream (a file decoded a piece at a time while it plays). Handles are the device's own
// non-zero numbers; 0 means failure, and a handle the device no longer knows is ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace me {

struct PcmData;

// Reasons of a failure, as answered by error_code().
enum AudioError : int {
    kAudioOk = 0,
    kAudioErrorMemory = 1,     // the device ran out of memory
    kAudioErrorFileOpen = 2,   // the file could not be opened
    kAudioErrorInit = 8,       // the device is not open
    kAudioErrorNoVoice = 18,   // no free voice
    kAudioErrorDevice = 23,    // the device could not be opened
    kAudioErrorFormat = 41,    // the decoder refused the file
    kAudioErrorUnknown = -1,
};

// What the device tells about itself for the start-up log.
struct AudioDeviceInfo {
    std::vector<std::string> devices;  // names of the outputs, in the order `open` numbers them
    int frequency = 0;                 // mixing frequency
    int update_period_ms = 0;          // how often the mixer runs
    int buffer_ms = 0;                 // audio queued ahead for a stream
    int min_buffer_ms = 0;             // the output's own latency
    int threads = 0;
};

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // Opens the output; `device` is the configured choice (-1 the system's default, n >= 1
    // the n-th output it lists). False when no output could be opened.
    virtual bool open(int device) = 0;
    virtual void close() = 0;
    // Once per frame on the main thread: feeds the streams.
    virtual void update() {}
    virtual bool is_silent() const = 0;
    // The reason of the last failure.
    virtual int error_code() const { return kAudioErrorInit; }
    virtual void describe(AudioDeviceInfo&) const {}
    // How much audio the device has mixed since it opened, in seconds; -1 when it cannot tell.
    virtual double mixed_seconds() const { return -1.0; }

    virtual uint32_t create_sample(const PcmData&) { return 0; }
    virtual void free_sample(uint32_t) {}

    // A stopped voice of the sample, at full volume, centred, at its own pitch, not looping.
    virtual uint32_t create_voice(uint32_t) { return 0; }
    // A voice streaming the file at `path`.
    virtual uint32_t create_stream(const char*) { return 0; }
    virtual void set_looping(uint32_t, bool) {}
    virtual bool looping(uint32_t) const { return false; }
    virtual void set_volume(uint32_t, float) {}
    virtual void set_pan(uint32_t, float) {}       // -1 left … 1 right
    virtual void set_pitch(uint32_t, float) {}     // playback speed factor, 1 = own rate
    virtual bool play(uint32_t) { return false; }
    // True while the voice still has something to play.
    virtual bool is_active(uint32_t) const { return false; }
    // Stops the voice and forgets it.
    virtual void free_voice(uint32_t) {}
};

extern AudioDevice* g_audio;

AudioDevice* create_openal_audio_device();
AudioDevice* create_null_audio_device();

}  // namespace me
