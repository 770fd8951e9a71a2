// WAV files made in memory for the audio tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace me::test {

// Appends the low `bytes` bytes of v, least significant first, as the little-endian WAV header
// fields need; v 0x1234 with bytes 2 gives 0x34 then 0x12.
inline void put_le(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// A PCM WAV file of a sine tone: `bits` 8 or 16, the same tone on every channel.
inline std::vector<uint8_t> make_wav(int rate, int channels, int bits, int frames, double hz = 440.0,
                                     double amplitude = 0.5) {
    std::vector<uint8_t> data;
    for (int f = 0; f < frames; ++f) {
        double s = amplitude * std::sin(2.0 * 3.141592653589793 * hz * f / rate);
        for (int c = 0; c < channels; ++c) {
            // 8-bit PCM is unsigned around 128, so s 0.5 gives 128 + 64; 16-bit samples are
            // signed, and the int16_t to uint16_t casts keep their two's-complement bits for
            // put_le.
            if (bits == 8) data.push_back(uint8_t(128 + int(std::lround(s * 127))));
            else put_le(data, uint32_t(uint16_t(int16_t(std::lround(s * 32767)))), 2);
        }
    }
    std::vector<uint8_t> out;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts everything after this field: "WAVE" (4), the fmt chunk (8 + 16) and the
    // data chunk header (8) make 36, plus the samples.
    put_le(out, uint32_t(36 + data.size()), 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(out, 16, 4);
    put_le(out, 1, 2);
    put_le(out, uint32_t(channels), 2);
    put_le(out, uint32_t(rate), 4);
    // Byte rate, then block align; at 44100 Hz, 2 channels and 16 bits these are 176400 and 4.
    put_le(out, uint32_t(rate * channels * bits / 8), 4);
    put_le(out, uint32_t(channels * bits / 8), 2);
    put_le(out, uint32_t(bits), 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put_le(out, uint32_t(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace me::test
