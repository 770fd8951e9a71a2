// The OpenAL Soft audio device: one playback device with one context, current on the main
// thread for the whole run.
#include <AL/al.h>
#include <AL/alc.h>

#include "audio/audio_device.h"

namespace me {

namespace {
class OpenALAudioDevice final : public AudioDevice {
public:
    bool open(int) override {
        close();
        device_ = alcOpenDevice(nullptr);
        if (!device_) return false;
        context_ = alcCreateContext(device_, nullptr);
        if (!context_ || !alcMakeContextCurrent(context_)) {
            close();
            return false;
        }
        return true;
    }
    void close() override {
        if (context_) {
            alcMakeContextCurrent(nullptr);
            alcDestroyContext(context_);
        }
        if (device_) alcCloseDevice(device_);
        context_ = nullptr;
        device_ = nullptr;
    }
    bool is_silent() const override { return context_ == nullptr; }
    ~OpenALAudioDevice() override { close(); }

private:
    ALCdevice* device_ = nullptr;
    ALCcontext* context_ = nullptr;
};
}  // namespace

AudioDevice* create_openal_audio_device() { return new OpenALAudioDevice(); }

}  // namespace me
