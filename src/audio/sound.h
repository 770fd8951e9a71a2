// Sound resources: a set of interchangeable files from g_sound_defs, decoded whole into the
// audio device (samples) or streamed from disk when played (streams), with a volume category
// and a random pitch variation.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/string.h"
#include "resources/resource_object.h"

namespace me {

class Sound : public ResourceObject {
    ME_DECLARE_CLASS()
public:
    enum Type : int { kNone = 0, kSample = 1, kStream = 2 };

    struct Sample {
        uint32_t handle = 0;  // the device's sample
        int rate = 0;         // its own sample rate
        uint32_t min_gap_ms = 0;
        uint32_t last_start = 0;  // time of the last start, when `started`
        bool started = false;
        int playing = 0;  // voices of it that are still playing
    };

    ~Sound() override;
    bool load() override;

    int type = kNone;
    int category = 0;
    int pitch_variation = 0;
    Array<Sample> samples;
    Array<String> stream_files;

    // At most this many voices of one sample play at once.
    static constexpr int kMaxVoicesPerSample = 8;

    static ResourceObject* create();
};

}  // namespace me
