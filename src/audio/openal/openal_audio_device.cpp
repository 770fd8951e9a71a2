// The OpenAL Soft audio device: one playback device with one context, current on the main
// thread for the whole run. A sample is an AL buffer, a voice an AL source; a stream is a
// source fed with a ring of buffers that update() refills from the decoder on the main thread.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "audio/audio_device.h"
#include "audio/sound_decoder.h"
#include "core/format.h"
#include "core/log.h"

namespace me {

namespace {

// Stream buffering: kStreamBuffers pieces of kStreamPieceMs each stay queued, so a stream
// keeps playing through a frame that takes up to (kStreamBuffers - 1) pieces. Each frame
// decodes at most kMaxRefillsPerFrame pieces per stream, which bounds the frame's work.
constexpr int kStreamPieceMs = 50;
constexpr int kStreamBuffers = 8;
constexpr int kMaxRefillsPerFrame = 4;
constexpr int kMixFrequency = 44100;

struct Voice {
    ALuint source = 0;
    int channels = 1;
    bool looping = false;
    bool played = false;
    // Streams only.
    std::unique_ptr<SoundFileReader> reader;
    ALuint buffers[kStreamBuffers] = {};
    std::vector<ALuint> free_buffers;  // not queued
    std::vector<int16_t> piece;
    int piece_frames = 0;
    bool at_end = false;    // the decoder has nothing more to give
    bool finished = false;  // everything queued has been played
};

struct Sample {
    ALuint buffer = 0;
    int channels = 1;
};

ALenum pcm_format(int channels) { return channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16; }

class OpenALAudioDevice final : public AudioDevice {
public:
    bool open(int number) override {
        close();
        const char* name = nullptr;
        std::vector<std::string> names = device_names();
        if (number >= 1) {
            if (size_t(number) > names.size()) {
                error_ = kAudioErrorDevice;
                return false;
            }
            name = names[size_t(number) - 1].c_str();
        }
        device_ = alcOpenDevice(name);
        if (!device_) {
            error_ = kAudioErrorDevice;
            return false;
        }
        const ALCint attributes[] = {ALC_FREQUENCY, kMixFrequency, 0};
        context_ = alcCreateContext(device_, attributes);
        if (!context_ || !alcMakeContextCurrent(context_)) {
            close();
            error_ = kAudioErrorInit;
            return false;
        }
        stereo_angles_ = alIsExtensionPresent("AL_EXT_STEREO_ANGLES");
        error_ = kAudioOk;
        return true;
    }

    void close() override {
        if (context_) {
            for (auto& [id, voice] : voices_) release(voice);
            voices_.clear();
            for (auto& [id, sample] : samples_) alDeleteBuffers(1, &sample.buffer);
            samples_.clear();
            alcMakeContextCurrent(nullptr);
            alcDestroyContext(context_);
        }
        if (device_) alcCloseDevice(device_);
        context_ = nullptr;
        device_ = nullptr;
    }

    bool is_silent() const override { return context_ == nullptr; }
    int error_code() const override { return error_; }
    ~OpenALAudioDevice() override { close(); }

    double mixed_seconds() const override {
        if (!device_ || !alcIsExtensionPresent(device_, "ALC_SOFT_device_clock")) return -1.0;
        auto get = reinterpret_cast<LPALCGETINTEGER64VSOFT>(alcGetProcAddress(device_, "alcGetInteger64vSOFT"));
        ALCint64SOFT ns = 0;
        if (!get) return -1.0;
        get(device_, ALC_DEVICE_CLOCK_SOFT, 1, &ns);
        return double(ns) / 1e9;
    }

    void describe(AudioDeviceInfo& info) const override {
        info.devices = device_names();
        ALCint frequency = 0, refresh = 0;
        if (device_) {
            alcGetIntegerv(device_, ALC_FREQUENCY, 1, &frequency);
            alcGetIntegerv(device_, ALC_REFRESH, 1, &refresh);
        }
        info.frequency = frequency;
        info.update_period_ms = refresh > 0 ? 1000 / refresh : 0;
        info.buffer_ms = kStreamPieceMs * kStreamBuffers;
        info.min_buffer_ms = info.update_period_ms;
        info.threads = 1;
    }

    uint32_t create_sample(const PcmData& pcm) override {
        if (!context_) return fail(kAudioErrorInit);
        ALuint buffer = 0;
        alGetError();
        alGenBuffers(1, &buffer);
        if (alGetError() != AL_NO_ERROR) return fail(kAudioErrorMemory);
        alBufferData(buffer, pcm_format(pcm.channels), pcm.samples.data(),
                     ALsizei(pcm.samples.size() * sizeof(int16_t)), pcm.rate);
        if (alGetError() != AL_NO_ERROR) {
            alDeleteBuffers(1, &buffer);
            return fail(kAudioErrorMemory);
        }
        uint32_t id = next_id();
        samples_[id] = Sample{buffer, pcm.channels};
        return id;
    }

    void free_sample(uint32_t id) override {
        auto it = samples_.find(id);
        if (it == samples_.end()) return;
        // A buffer still attached to a source cannot be deleted: free those voices first.
        for (auto v = voices_.begin(); v != voices_.end();) {
            ALint attached = 0;
            if (!v->second.reader) alGetSourcei(v->second.source, AL_BUFFER, &attached);
            if (ALuint(attached) == it->second.buffer) {
                release(v->second);
                v = voices_.erase(v);
            } else {
                ++v;
            }
        }
        alDeleteBuffers(1, &it->second.buffer);
        samples_.erase(it);
    }

    uint32_t create_voice(uint32_t sample_id) override {
        auto it = samples_.find(sample_id);
        if (!context_ || it == samples_.end()) return fail(kAudioErrorInit);
        Voice voice;
        if (!new_source(voice)) return fail(kAudioErrorNoVoice);
        voice.channels = it->second.channels;
        alSourcei(voice.source, AL_BUFFER, ALint(it->second.buffer));
        uint32_t id = next_id();
        voices_[id] = std::move(voice);
        return id;
    }

    uint32_t create_stream(const char* path) override {
        if (!context_) return fail(kAudioErrorInit);
        auto reader = std::make_unique<SoundFileReader>();
        String reason;
        if (!reader->open(path, reason)) {
            log_warning(format("Can't decode sound file '%1': %2", path, reason));
            FILE* probe = fopen(path, "rb");
            if (!probe) return fail(kAudioErrorFileOpen);
            fclose(probe);
            return fail(kAudioErrorFormat);
        }
        Voice voice;
        if (!new_source(voice)) return fail(kAudioErrorNoVoice);
        alGetError();
        alGenBuffers(kStreamBuffers, voice.buffers);
        if (alGetError() != AL_NO_ERROR) {
            alDeleteSources(1, &voice.source);
            return fail(kAudioErrorMemory);
        }
        voice.channels = reader->channels();
        voice.piece_frames = reader->rate() * kStreamPieceMs / 1000;
        voice.piece.resize(size_t(voice.piece_frames * voice.channels));
        voice.reader = std::move(reader);
        // The whole ring is filled before play so that the first frames are queued at once.
        for (ALuint buffer : voice.buffers)
            if (voice.at_end || !fill(voice, buffer)) voice.free_buffers.push_back(buffer);
        uint32_t id = next_id();
        voices_[id] = std::move(voice);
        return id;
    }

    void set_looping(uint32_t id, bool on) override {
        if (Voice* v = find(id)) {
            v->looping = on;
            // A stream loops by rewinding its decoder; the source itself never loops.
            if (!v->reader) alSourcei(v->source, AL_LOOPING, on ? AL_TRUE : AL_FALSE);
        }
    }
    bool looping(uint32_t id) const override {
        const Voice* v = find(id);
        return v && v->looping;
    }
    void set_volume(uint32_t id, float volume) override {
        if (Voice* v = find(id)) alSourcef(v->source, AL_GAIN, volume < 0 ? 0 : volume);
    }
    void set_pitch(uint32_t id, float pitch) override {
        if (Voice* v = find(id)) alSourcef(v->source, AL_PITCH, pitch > 0 ? pitch : 1.0f);
    }
    void set_pan(uint32_t id, float pan) override {
        Voice* v = find(id);
        if (!v) return;
        pan = pan < -1 ? -1 : pan > 1 ? 1 : pan;
        const float half_pi = 1.5707963f;
        if (v->channels == 1) {
            // A mono source one unit from the listener, on the arc from left through front to right.
            float angle = pan * half_pi;
            alSource3f(v->source, AL_POSITION, std::sin(angle), 0.0f, -std::cos(angle));
        } else if (stereo_angles_) {
            // Both speakers of a stereo source swing towards the side: ±30° at the centre,
            // both at 90° on that side at full pan. Angles are counter-clockwise from the front.
            const float left0 = 0.5235988f, right0 = -0.5235988f;
            float target = pan > 0 ? -half_pi : half_pi;
            float t = std::fabs(pan);
            ALfloat angles[2] = {left0 + (target - left0) * t, right0 + (target - right0) * t};
            alSourcefv(v->source, AL_STEREO_ANGLES, angles);
        }
    }

    bool play(uint32_t id) override {
        Voice* v = find(id);
        if (!v) return fail(kAudioErrorInit) != 0;
        alGetError();
        alSourcePlay(v->source);
        if (alGetError() != AL_NO_ERROR) {
            error_ = kAudioErrorUnknown;
            return false;
        }
        v->played = true;
        return true;
    }

    bool is_active(uint32_t id) const override {
        const Voice* v = find(id);
        if (!v || !v->played) return false;
        if (v->reader) return !v->finished;
        ALint state = AL_STOPPED;
        alGetSourcei(v->source, AL_SOURCE_STATE, &state);
        return state == AL_PLAYING;
    }

    void free_voice(uint32_t id) override {
        auto it = voices_.find(id);
        if (it == voices_.end()) return;
        release(it->second);
        voices_.erase(it);
    }

    void update() override {
        for (auto& [id, voice] : voices_)
            if (voice.reader && voice.played && !voice.finished) feed(voice);
    }

private:
    uint32_t fail(int code) {
        error_ = code;
        return 0;
    }
    uint32_t next_id() {
        if (++last_id_ == 0) last_id_ = 1;
        return last_id_;
    }
    Voice* find(uint32_t id) {
        auto it = voices_.find(id);
        return it == voices_.end() ? nullptr : &it->second;
    }
    const Voice* find(uint32_t id) const {
        auto it = voices_.find(id);
        return it == voices_.end() ? nullptr : &it->second;
    }

    bool new_source(Voice& voice) {
        alGetError();
        alGenSources(1, &voice.source);
        if (alGetError() != AL_NO_ERROR) return false;
        // Positions only pan: the source stays at distance one with no attenuation.
        alSourcei(voice.source, AL_SOURCE_RELATIVE, AL_TRUE);
        alSourcef(voice.source, AL_ROLLOFF_FACTOR, 0.0f);
        alSource3f(voice.source, AL_POSITION, 0.0f, 0.0f, -1.0f);
        return true;
    }

    void release(Voice& voice) {
        alSourceStop(voice.source);
        alSourcei(voice.source, AL_BUFFER, 0);
        alDeleteSources(1, &voice.source);
        if (voice.reader) alDeleteBuffers(kStreamBuffers, voice.buffers);
    }

    // Decodes the next piece into `buffer` and queues it; false when the file has no more.
    bool fill(Voice& voice, ALuint buffer) {
        if (voice.at_end) return false;
        int64_t n = voice.reader->read(voice.piece.data(), voice.piece_frames);
        if (n == 0 && voice.looping && voice.reader->rewind())
            n = voice.reader->read(voice.piece.data(), voice.piece_frames);
        if (n == 0) {
            voice.at_end = true;
            return false;
        }
        alBufferData(buffer, pcm_format(voice.channels), voice.piece.data(),
                     ALsizei(n * voice.channels * int64_t(sizeof(int16_t))), voice.reader->rate());
        alSourceQueueBuffers(voice.source, 1, &buffer);
        return true;
    }

    void feed(Voice& voice) {
        // Played pieces come back first (all of them: a source that ran dry and is started
        // again would replay whatever is left in its queue), then at most a few are decoded.
        ALint processed = 0;
        alGetSourcei(voice.source, AL_BUFFERS_PROCESSED, &processed);
        for (ALint i = 0; i < processed; ++i) {
            ALuint buffer = 0;
            alSourceUnqueueBuffers(voice.source, 1, &buffer);
            voice.free_buffers.push_back(buffer);
        }
        for (int i = 0; i < kMaxRefillsPerFrame && !voice.free_buffers.empty(); ++i) {
            if (!fill(voice, voice.free_buffers.back())) break;
            voice.free_buffers.pop_back();
        }
        ALint queued = 0, state = AL_STOPPED;
        alGetSourcei(voice.source, AL_BUFFERS_QUEUED, &queued);
        alGetSourcei(voice.source, AL_SOURCE_STATE, &state);
        if (state != AL_PLAYING) {
            if (queued > 0) alSourcePlay(voice.source);  // ran dry during a long frame: go on
            else if (voice.at_end) voice.finished = true;
        }
    }

    static std::vector<std::string> device_names() {
        std::vector<std::string> names;
        bool all = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT");
        const ALCchar* list = alcGetString(nullptr, all ? ALC_ALL_DEVICES_SPECIFIER : ALC_DEVICE_SPECIFIER);
        for (const ALCchar* p = list; p && *p; p += std::strlen(p) + 1) names.emplace_back(p);
        return names;
    }

    ALCdevice* device_ = nullptr;
    ALCcontext* context_ = nullptr;
    bool stereo_angles_ = false;
    int error_ = kAudioOk;
    uint32_t last_id_ = 0;
    std::unordered_map<uint32_t, Voice> voices_;
    std::unordered_map<uint32_t, Sample> samples_;
};

}  // namespace

AudioDevice* create_openal_audio_device() { return new OpenALAudioDevice(); }

}  // namespace me
