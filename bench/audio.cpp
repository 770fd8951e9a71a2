// The main thread's cost of sound per frame, and how soon a played sound is heard.
//
// 1. Frame cost: 32 looping sample channels and one looping stream play on OpenAL Soft (its
//    `wave` output, into a temporary file, so no sound card is needed), and each simulated
//    frame of about 16 ms runs the engine's audio update (channel bookkeeping plus stream
//    refills). The same frame loop with audio off (no device: every sound silent) is the
//    floor; the difference is what sound adds per frame (goal: under 0.1 ms).
// 2. Latency: short tones are played at random moments; the time from the play call to the
//    first non-silent sample of the mixed file, against the device's update period (goal: at
//    most one frame plus one period). The play call is placed in the file by the device's own
//    clock (how much it had mixed at that moment), so the figure is the audio time between
//    the call and the sound, free of the file's unknown start on the wall clock. The engine
//    calls the device at once on play, so no frame passes in between.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_device.h"
#include "audio/sound_manager.h"
#include "bench/support.h"

using namespace me;
using namespace bench;

namespace {

constexpr int kFrames = 300;
constexpr int kFrameMs = 16;
constexpr int kLatencyTrials = 20;

void put(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void write_tone(const std::string& path, double seconds, double hz) {
    const int rate = 44100;
    std::vector<uint8_t> data;
    for (int i = 0; i < int(rate * seconds); ++i)
        put(data, uint16_t(int16_t(std::lround(8000 * std::sin(2 * 3.14159265 * hz * i / rate)))), 2);
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    put(out, uint32_t(36 + data.size()), 4);
    for (char c : std::string("WAVEfmt ")) out.push_back(uint8_t(c));
    put(out, 16, 4), put(out, 1, 2), put(out, 1, 2), put(out, rate, 4), put(out, rate * 2, 4), put(out, 2, 2);
    put(out, 16, 2);
    for (char c : std::string("data")) out.push_back(uint8_t(c));
    put(out, uint32_t(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
}

// Median microseconds of the audio update over the frame loop.
double frame_cost() {
    std::vector<double> times;
    for (int f = 0; f < kFrames; ++f) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kFrameMs));
        Clock::time_point start = Clock::now();
        update_audio();
        times.push_back(microseconds_since(start));
    }
    double mean = 0;
    for (double t : times) mean += t;
    std::printf("    median %.2f us, mean %.2f us, max %.1f us\n", median(times), mean / times.size(),
                *std::max_element(times.begin(), times.end()));
    return mean / times.size();
}

const char* kPlayAll = R"(
    keep <- [];
    for (local i = 0; i < 32; ++i) {
        local c = SoundChannel(); c.set_sound("loop" + i % 4); c.set_looping(1); c.set_volume(0.02); c.play(); keep.append(c);
    }
    local s = SoundChannel(); s.set_sound("music"); s.set_looping(1); s.set_volume(0.02); s.play(); keep.append(s);
    local n = 0;
    foreach (c in keep) if (c.is_playing()) n++;
    ::playing <- n;
)";

// First frame index at or after `from` whose left sample is clearly not silence.
long first_sound(const std::vector<int16_t>& left, long from) {
    for (long i = std::max(0L, from); i < long(left.size()); ++i)
        if (std::abs(int(left[size_t(i)])) > 1000) return i;
    return -1;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/qm-bench-audio-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    std::string dir = pattern;
    std::string mix = dir + "/mix.wav";
    std::ofstream(dir + "/alsoft.conf") << "[general]\ndrivers = wave\nchannels = stereo\nsample-type = int16\n"
                                           "frequency = 44100\n\n[wave]\nfile = " << mix << "\n";
    setenv("ALSOFT_CONF", (dir + "/alsoft.conf").c_str(), 1);
    setenv("ALSOFT_DRIVERS", "wave", 1);
    if (chdir(dir.c_str()) != 0 || mkdir("data", 0755) != 0) return 1;
    write_tone("data/loop.wav", 0.5, 440);
    write_tone("data/blip.wav", 0.05, 1000);
    write_tone("data/music.wav", 3.0, 330);
    start_headless_engine();
    run(R"(
        for (local i = 0; i < 4; ++i) g_sound_defs["loop" + i] <- { files = ["loop.wav"] };
        g_sound_defs.blip <- { files = ["blip.wav"] };
        g_sound_defs.music <- { files = ["music.wav"], streaming = true };
    )");

    // Audio off: the headless engine's silent device.
    std::printf("audio off (32 channels + 1 stream asked for, nothing plays):\n");
    run(kPlayAll);
    double off = frame_cost();
    run("keep.clear();");

    AudioDevice* silent = g_audio;
    g_audio = create_openal_audio_device();
    if (!g_sound_manager->start(g_audio, -1)) {
        std::printf("no OpenAL device could be opened\n");
        return 1;
    }
    AudioDeviceInfo info;
    g_audio->describe(info);

    std::printf("OpenAL Soft (32 channels + 1 stream playing):\n");
    run(kPlayAll);
    update_audio();
    double on = frame_cost();
    run("::System.message(\"    channels playing: \", ::playing); keep.clear();");
    std::printf("added per frame: %.3f ms (goal < 0.1 ms); ratio on/off %.1f\n", (on - off) / 1000.0,
                off > 0 ? on / off : 0.0);
    for (int f = 0; f < 40; ++f) {  // the dropped loops fade out and the channels end
        std::this_thread::sleep_for(std::chrono::milliseconds(kFrameMs));
        update_audio();
    }

    // Latency: blips at random moments, 150 ms apart or more.
    std::vector<double> played_at;  // by the device's clock
    srand(7);
    for (int i = 0; i < kLatencyTrials; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + rand() % 40));
        played_at.push_back(g_audio->mixed_seconds());
        run(R"(local c = SoundChannel(); c.set_sound("blip"); c.play();)");
        update_audio();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    g_sound_manager->shutdown();
    g_audio->close();
    g_audio = silent;

    std::ifstream in(mix, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t data_at = 12;
    while (data_at + 8 <= bytes.size() && std::string(&bytes[data_at], 4) != "data") {
        uint32_t size;
        std::memcpy(&size, &bytes[data_at + 4], 4);
        data_at += 8 + size;
    }
    std::vector<int16_t> left;
    for (size_t p = data_at + 8; p + 4 <= bytes.size(); p += 4) {
        int16_t s;
        std::memcpy(&s, &bytes[p], 2);
        left.push_back(s);
    }
    std::vector<double> latencies;
    for (double t : played_at) {
        long at = first_sound(left, long(t * 44100));
        if (at >= 0) latencies.push_back(at / 44100.0 - t);
    }
    if (played_at[0] < 0) {
        std::printf("latency: the device has no clock\n");
        return 1;
    }
    if (latencies.size() != played_at.size()) {
        std::printf("latency: only %zu of %zu blips found in the mix\n", latencies.size(), played_at.size());
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    // The sound lands at the mix head of the moment of the call; the mixer reaches that point
    // within one of its periods of wall time.
    std::printf("play -> first sound in the mix: median %.1f ms, max %.1f ms of audio after the mix head over %d "
                "plays; plus at most one device period (%d ms) of wall time: worst %.1f ms, goal <= %d ms (one "
                "frame + one period)\n",
                median(latencies) * 1000, latencies.back() * 1000, kLatencyTrials, info.update_period_ms,
                latencies.back() * 1000 + info.update_period_ms, kFrameMs + info.update_period_ms);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
