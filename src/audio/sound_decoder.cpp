/*
 * Turns sound-file bytes into interleaved signed 16-bit PCM through libsndfile, either all at once
 * from a memory buffer or piece by piece from a path. The memory path gives libsndfile a set of
 * callbacks that move a cursor over a MemoryFile. Both paths apply the same channel and rate
 * limits in check_format, and the same clipping setup in prepare, before any frame is read.
 * decode_sound grows its output in 8192-frame pieces and reads at most one frame past
 * kMaxSampleFrames, so an overlong file is caught without trusting the header. SoundFileReader
 * keeps an open handle until it is destroyed or reopened, and read and rewind do nothing useful
 * before a successful open.
 */
#include "audio/sound_decoder.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

#include "core/format.h"

namespace me {

namespace {

// libsndfile reads memory through these callbacks.
struct MemoryFile {
    const uint8_t* data;
    sf_count_t size;
    // The cursor into data; mem_seek and mem_read keep it within 0 to size.
    sf_count_t pos;
};

sf_count_t mem_length(void* user) { return static_cast<MemoryFile*>(user)->size; }

sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    // Any whence other than SEEK_CUR or SEEK_END counts from 0. With size 100 and pos 40, SEEK_CUR
    // with offset -50 gives -10, which is refused with -1 and leaves pos unchanged. A seek to
    // exactly size is allowed.
    sf_count_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->size : 0;
    sf_count_t target = base + offset;
    if (target < 0 || target > f->size) return -1;
    f->pos = target;
    return f->pos;
}

sf_count_t mem_read(void* out, sf_count_t count, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    if (count <= 0) return 0;
    // Only the bytes left after pos are copied. With size 100 and pos 90, a request for 32 copies
    // 10. At the end the callback returns 0, which tells libsndfile there is no more data.
    sf_count_t n = std::min(count, f->size - f->pos);
    if (n <= 0) return 0;
    std::memcpy(out, f->data + f->pos, size_t(n));
    f->pos += n;
    return n;
}

// Writes always report zero bytes; both open calls use SFM_READ.
sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t mem_tell(void* user) { return static_cast<MemoryFile*>(user)->pos; }

// Accepts 1 to kMaxSoundChannels channels and a rate inside [kMinSoundRate, kMaxSoundRate]. On
// failure, error describes the first limit that was broken.
bool check_format(const SF_INFO& info, String& error) {
    if (info.channels < 1 || info.channels > kMaxSoundChannels) {
        error = format("%1 channels (at most %2 are played)", info.channels, kMaxSoundChannels);
        return false;
    }
    if (info.samplerate < kMinSoundRate || info.samplerate > kMaxSoundRate) {
        error = format("sample rate %1 out of range", info.samplerate);
        return false;
    }
    return true;
}

void prepare(SNDFILE* file) {
    // Floating-point data (Vorbis) converts at its own level, ±1.0 to full scale; peaks
    // beyond that clip instead of wrapping around.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

}  // namespace

bool decode_sound(const uint8_t* data, size_t size, PcmData& out, String& error) {
    // Reset first, so out is empty on every failure, including a failed open.
    out = PcmData();
    MemoryFile mem{data, sf_count_t(size), 0};
    SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
    SF_INFO info{};
    // mem lives in this stack frame and must outlive the SNDFILE, which is closed before the
    // function returns.
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &mem);
    if (!file) {
        error = sf_strerror(nullptr);
        return false;
    }
    bool ok = check_format(info, error);
    if (ok) {
        prepare(file);
        out.channels = info.channels;
        out.rate = info.samplerate;
        // The header's frame count is not trusted: read in pieces up to the limit.
        const sf_count_t piece = 8192;
        int64_t frames = 0;
        for (;;) {
            // Each request is at most 8192 frames and never more than one frame past the limit.
            // With frames at kMaxSampleFrames - 100, the request is 101, so a file longer than the
            // limit yields exactly one extra frame and fails. The buffer is grown to fit the
            // request before sf_readf_short writes into it.
            sf_count_t want = std::min(piece, sf_count_t(kMaxSampleFrames + 1 - frames));
            out.samples.resize(size_t((frames + want) * info.channels));
            sf_count_t n = sf_readf_short(file, out.samples.data() + frames * info.channels, want);
            if (n <= 0) break;
            frames += n;
            if (frames > kMaxSampleFrames) {
                error = format("longer than %1 frames", kMaxSampleFrames);
                ok = false;
                break;
            }
        }
        // Trims the unused tail of the last piece.
        out.samples.resize(size_t(frames * info.channels));
        // A read error that ended the loop early is reported, rather than returning truncated
        // audio.
        if (ok && sf_error(file) != SF_ERR_NO_ERROR) {
            error = sf_strerror(file);
            ok = false;
        }
        if (ok && frames == 0) {
            error = "no audio frames";
            ok = false;
        }
    }
    sf_close(file);
    // A partial decode is never handed back.
    if (!ok) out = PcmData();
    return ok;
}

SoundFileReader::~SoundFileReader() {
    if (file_) sf_close(file_);
}

bool SoundFileReader::open(const char* path, String& error) {
    // Reopening closes the previous file first. After any failure file_ stays null, so read
    // returns 0 and rewind returns false.
    if (file_) sf_close(file_);
    file_ = nullptr;
    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (!file) {
        error = sf_strerror(nullptr);
        return false;
    }
    if (!check_format(info, error)) {
        sf_close(file);
        return false;
    }
    prepare(file);
    file_ = file;
    channels_ = info.channels;
    rate_ = info.samplerate;
    return true;
}

int64_t SoundFileReader::read(int16_t* out, int64_t frames) {
    if (!file_ || frames <= 0) return 0;
    sf_count_t n = sf_readf_short(file_, out, frames);
    // Errors and end of file both come back as 0.
    return n > 0 ? n : 0;
}

// True only when a file is open and the seek to frame 0 succeeds.
bool SoundFileReader::rewind() { return file_ && sf_seek(file_, 0, SEEK_SET) == 0; }

}  // namespace me
