// Fuzzes loading a sound file from memory (WAV, FLAC, Ogg Vorbis through libsndfile), the way
// a sample is loaded. Seeds: tools/seeds/make_sound_seeds.py.
//
// Checks beyond "no crash, no leak, no read past the input": a refused file leaves no audio
// and names a reason; a decoded one has one or two channels, a rate in range, at least one
// frame and no more than the limit, whole frames only; decoding the same bytes again gives
// the same audio.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "audio/sound_decoder.h"

using namespace me;

namespace {
void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "sound_load: %s\n", what);
        std::abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PcmData pcm;
    String error;
    if (!decode_sound(data, size, pcm, error)) {
        require(pcm.samples.empty() && pcm.channels == 0, "a refused file left audio");
        require(!error.empty(), "a refused file without a reason");
        return 0;
    }
    require(pcm.channels == 1 || pcm.channels == 2, "channel count");
    require(pcm.rate >= kMinSoundRate && pcm.rate <= kMaxSoundRate, "rate");
    require(pcm.frames() > 0 && pcm.frames() <= kMaxSampleFrames, "frame count");
    require(pcm.samples.size() % size_t(pcm.channels) == 0, "partial frame");
    PcmData again;
    String error2;
    require(decode_sound(data, size, again, error2), "second decode failed");
    require(again.samples == pcm.samples && again.rate == pcm.rate, "second decode differs");
    return 0;
}
