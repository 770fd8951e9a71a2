// Sound file decoding from memory: the formats and shapes that play, the ones refused, and
// that damaged files never crash the decoder.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "audio/sound_decoder.h"
#include "math/random.h"
#include "audio/test_sounds.h"

namespace me {

namespace {

TEST(SoundDecoder, DecodesPcmWavShapes) {
    // Rate, channels, bits per sample and frame count. The cases include an unusual rate and a
    // single-frame file.
    struct Case {
        int rate, channels, bits, frames;
    } cases[] = {
        {44100, 1, 16, 4410}, {22050, 2, 16, 1000}, {11025, 1, 8, 300}, {7993, 2, 8, 77}, {48000, 2, 16, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.channels << " ch " << c.bits << " bit");
        // The last two arguments ask for a tone at half scale.
        std::vector<uint8_t> wav = test::make_wav(c.rate, c.channels, c.bits, c.frames, 440.0, 0.5);
        PcmData pcm;
        String error;
        ASSERT_TRUE(decode_sound(wav.data(), wav.size(), pcm, error)) << error.c_str();
        EXPECT_EQ(pcm.rate, c.rate);
        EXPECT_EQ(pcm.channels, c.channels);
        // Frames are counted per channel, so the count matches for mono and stereo alike.
        EXPECT_EQ(pcm.frames(), c.frames);
        // The peak of a half-scale tone lands near half of the 16-bit range whatever the depth.
        if (c.frames > 50) {
            int peak = 0;
            for (int16_t s : pcm.samples) peak = std::max(peak, std::abs(int(s)));
            // The 8-bit cases are widened to the 16-bit range, so every depth peaks near 16384,
            // within 400.
            EXPECT_NEAR(peak, 16384, 400);
        }
    }
}

TEST(SoundDecoder, RefusesWhatCannotPlay) {
    String error;
    PcmData pcm;
    const char text[] = "this is not a sound file at all";
    // Neither text nor a null, empty buffer decodes, and a refusal leaves an error message.
    EXPECT_FALSE(decode_sound(reinterpret_cast<const uint8_t*>(text), sizeof text, pcm, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(decode_sound(nullptr, 0, pcm, error));

    std::vector<uint8_t> six = test::make_wav(44100, 6, 16, 100);
    EXPECT_FALSE(decode_sound(six.data(), six.size(), pcm, error));
    EXPECT_NE(std::strstr(error.c_str(), "channels"), nullptr) << error.c_str();

    // A 200 Hz file is refused.
    std::vector<uint8_t> slow = test::make_wav(200, 1, 16, 100);
    EXPECT_FALSE(decode_sound(slow.data(), slow.size(), pcm, error));

    // The length limit of a sample, exactly: the last frame that fits, and one more.
    for (int64_t frames : {kMaxSampleFrames, kMaxSampleFrames + 1}) {
        // Silent 8-bit mono at 8000 Hz keeps this largest file as small as possible.
        std::vector<uint8_t> wav = test::make_wav(8000, 1, 8, int(frames), 0.0, 0.0);
        bool fits = frames <= kMaxSampleFrames;
        EXPECT_EQ(decode_sound(wav.data(), wav.size(), pcm, error), fits) << frames;
        // Refusal leaves `pcm` empty even though the same object held the frames decoded just
        // before, so a failed decode clears its output.
        EXPECT_EQ(pcm.frames(), fits ? frames : 0);
        if (!fits) {
            EXPECT_NE(std::strstr(error.c_str(), "longer than"), nullptr) << error.c_str();
        }
    }

    // A file with no frames is refused and yields no samples.
    std::vector<uint8_t> empty = test::make_wav(44100, 1, 16, 0);
    EXPECT_FALSE(decode_sound(empty.data(), empty.size(), pcm, error));
    EXPECT_TRUE(pcm.samples.empty());
}

// Truncated and corrupted files either decode into a playable shape or are refused.
TEST(SoundDecoder, DamagedFilesNeverBreakTheDecoder) {
    RandomState random;
    // A fixed seed makes every run corrupt the same bytes.
    random.seed_from_word(1234);
    std::vector<uint8_t> base = test::make_wav(22050, 2, 16, 500);
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> bytes = base;
        // Mode 0 truncates and then corrupts, mode 1 corrupts anywhere, and mode 2 corrupts only
        // within the first 44 bytes.
        int mode = random.random_int(0, 2);
        if (mode == 0) bytes.resize(size_t(random.random_int(0, int32_t(bytes.size()))));
        int flips = random.random_int(1, 8);
        // The modulo keeps each index inside the possibly truncated buffer, and the emptiness
        // check skips flips when truncation left no bytes.
        for (int i = 0; i < flips && !bytes.empty(); ++i)
            bytes[size_t(random.random_int(0, mode == 2 ? 43 : int32_t(bytes.size()) - 1)) % bytes.size()] =
                uint8_t(random.random_int(0, 255));
        PcmData pcm;
        String error;
        // A success must give a shape that can play. A failure must give a message and no samples.
        if (decode_sound(bytes.data(), bytes.size(), pcm, error)) {
            EXPECT_TRUE(pcm.channels == 1 || pcm.channels == 2);
            EXPECT_GE(pcm.rate, kMinSoundRate);
            EXPECT_LE(pcm.rate, kMaxSoundRate);
            EXPECT_GT(pcm.frames(), 0);
            EXPECT_EQ(pcm.samples.size() % size_t(pcm.channels), 0u);
        } else {
            EXPECT_FALSE(error.empty());
            EXPECT_TRUE(pcm.samples.empty());
        }
    }
}

// Ogg Vorbis files from another encoder and another time: Debian's freedesktop sound theme
// (libVorbis 1.2.0), installed by scripts/setup.sh.
TEST(SoundDecoder, DecodesOggFilesOfAnOlderEncoder) {
    const std::string folder = "/usr/share/sounds/freedesktop/stereo/";
    DIR* dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr) << "install sound-theme-freedesktop (scripts/setup.sh)";
    int decoded = 0;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        // Only names ending in ".oga" are read, and the length check keeps `substr` in range.
        if (name.size() < 5 || name.substr(name.size() - 4) != ".oga") continue;
        std::ifstream in(folder + name, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        PcmData pcm;
        String error;
        ASSERT_TRUE(decode_sound(bytes.data(), bytes.size(), pcm, error)) << name << ": " << error.c_str();
        EXPECT_TRUE(pcm.channels == 1 || pcm.channels == 2) << name;
        // `rate / 50` frames is 20 ms. At 44100 Hz that is 882 frames.
        EXPECT_GE(pcm.frames(), pcm.rate / 50) << name << " is shorter than 20 ms";
        int peak = 0;
        for (int16_t s : pcm.samples) peak = std::max(peak, std::abs(int(s)));
        EXPECT_GT(peak, 1000) << name << " decodes to silence";
        ++decoded;
    }
    closedir(dir);
    // At least 20 files must be found and decoded.
    EXPECT_GE(decoded, 20);
}

}  // namespace

}  // namespace me
