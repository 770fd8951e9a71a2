// Sound files to PCM: WAV, FLAC and Ogg Vorbis through libsndfile, from memory (samples) or
// from a file read a piece at a time (streams). Plain code without the VM or a device, so
// outside bytes can be fuzzed on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/string.h"

struct sf_private_tag;

namespace me {

// Interleaved signed 16-bit frames.
struct PcmData {
    int channels = 0;
    int rate = 0;
    std::vector<int16_t> samples;
    int64_t frames() const { return channels ? int64_t(samples.size()) / channels : 0; }
};

// Limits on what a sound file may describe; anything beyond is refused rather than trusted.
constexpr int kMaxSoundChannels = 2;
constexpr int kMinSoundRate = 1000;
constexpr int kMaxSoundRate = 192000;
// A sample lives decoded in memory: at most 2^23 frames (over three minutes at 44.1 kHz, 32 MiB
// in stereo), whatever a small compressed file claims. Longer sounds are streamed.
constexpr int64_t kMaxSampleFrames = int64_t(1) << 23;

// Decodes a whole file held in memory. False with the decoder's reason in `error` when the
// bytes are not a sound file it accepts (unknown format, more than two channels, a rate out
// of range, longer than the limit).
bool decode_sound(const uint8_t* data, size_t size, PcmData& out, String& error);

// A file decoded piece by piece, for streaming from disk.
class SoundFileReader {
public:
    SoundFileReader() = default;
    SoundFileReader(const SoundFileReader&) = delete;
    SoundFileReader& operator=(const SoundFileReader&) = delete;
    ~SoundFileReader();

    // False with the reason in `error`.
    bool open(const char* path, String& error);
    // Up to `frames` frames into `out` (room for frames × channels); the count read, 0 at the end.
    int64_t read(int16_t* out, int64_t frames);
    bool rewind();
    int channels() const { return channels_; }
    int rate() const { return rate_; }

private:
    sf_private_tag* file_ = nullptr;
    int channels_ = 0;
    int rate_ = 0;
};

}  // namespace me
