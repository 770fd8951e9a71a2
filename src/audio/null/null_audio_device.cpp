// The silent audio device.
#include "audio/audio_device.h"

namespace me {

namespace {
class NullAudioDevice final : public AudioDevice {
public:
    bool open(int) override { return true; }
    void close() override {}
    bool is_silent() const override { return true; }
};
}  // namespace

AudioDevice* create_null_audio_device() { return new NullAudioDevice(); }

}  // namespace me
