#include "audio/audio_device.h"

namespace me {

AudioDevice* g_audio = nullptr;

}  // namespace me
