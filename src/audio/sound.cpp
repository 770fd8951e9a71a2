/*
 * Loads Sound resources from their script definition table. load first picks the type: a stream or
 * a sample. If the sound manager is not initialised it sets the type to kNone and succeeds.
 * Otherwise it checks the category and pitch variation and reads the "files" array. A stream keeps
 * only the file names. A sample reads each file, decodes it to PCM and registers it with the audio
 * device, keeping the handle, rate and minimum gap per file. The destructor hands those handles
 * back to the device.
 */
#include "audio/sound.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/audio_device.h"
#include "audio/sound_decoder.h"
#include "audio/sound_manager.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log.h"
#include "resources/resource_type.h"
#include "script/script_host.h"

namespace me {

ClassInfo Sound::class_info("Sound", "Sound", &ResourceObject::class_info, &Sound::create, &resource_types::sound);

ResourceObject* Sound::create() { return new Sound(); }

namespace {

// The strings of the array at `key`: false when the key is absent, not an array or empty.
// Entries that are not strings read as empty.
bool read_files(const ScriptValue& definition, const char* key, Array<String>& out) {
    HSQUIRRELVM v = g_vm;
    // The saved top lets the single sq_settop below drop the table, the value fetched by key and
    // any element, whichever branch was taken.
    SQInteger top = sq_gettop(v);
    bool ok = false;
    if (definition.type() == OT_TABLE) {
        definition.push(v);
        sq_pushstring(v, key, -1);
        if (SQ_SUCCEEDED(sq_rawget(v, -2)) && sq_gettype(v, -1) == OT_ARRAY) {
            SQInteger n = sq_getsize(v, -1);
            for (SQInteger i = 0; i < n; ++i) {
                sq_pushinteger(v, i);
                // An element whose rawget fails adds nothing, so `out` can hold fewer than n
                // entries.
                if (SQ_SUCCEEDED(sq_rawget(v, -2))) {
                    if (sq_gettype(v, -1) == OT_STRING) {
                        const char* s = "";
                        sq_getstring(v, -1, &s);
                        out.append(String(s));
                    } else {
                        out.append(String());
                    }
                    sq_pop(v, 1);
                }
            }
            // Success depends only on the array's size. An array holding no strings still returns
            // true with all entries empty, and load skips those.
            ok = n > 0;
        }
    }
    sq_settop(v, top);
    return ok;
}

int definition_int(const ScriptValue& definition, const char* key, int fallback) {
    // The value is read as a float, so integers beyond 2^24 lose precision.
    float f = definition_number(definition, key, float(fallback));
    if (f != f) return fallback;  // NaN
    // These bounds are clamped before the cast because converting an out-of-range float to int is
    // undefined. 2147483647.0f rounds to 2^31, so every too-large value is caught. In range the
    // cast truncates toward zero: 3.9 gives 3 and -2.5 gives -2.
    if (f >= 2147483647.0f) return INT32_MAX;
    if (f <= -2147483648.0f) return INT32_MIN;
    return int(f);
}

}  // namespace

Sound::~Sound() {
    // With no device left there is nothing to free. In the OpenAL device, free_sample also frees
    // the voices still playing the sample.
    if (g_audio)
        for (const Sample& s : samples) g_audio->free_sample(s.handle);
}

bool Sound::load() {
    // Every early return passes through the lambda, so each failure ends in the single "Unable to
    // load" log below.
    bool ok = [&] {
        const char* sound_name = name.is_string() ? name.string() : "";
        if (definition.type() != OT_TABLE) {
            log_error(format("No def for sound '%1'.", sound_name));
            return false;
        }
        // The type is set before the manager check and then overwritten with kNone. Without audio
        // the load succeeds, decodes nothing, and category and pitch variation keep their
        // defaults.
        type = definition_bool(definition, "streaming", false) ? kStream : kSample;
        if (!g_sound_manager || !g_sound_manager->initialised) {
            type = kNone;
            return true;
        }
        category = definition_int(definition, "category", 0);
        // An out-of-range value is logged and reset to 0, and loading goes on.
        if (category < 0 || category > 7) {
            log_error(format("Invalid category %1 for sound '%2'.", category, sound_name));
            category = 0;
        }
        pitch_variation = definition_int(definition, "pitch_variation", 0);
        if (pitch_variation < 0 || pitch_variation > 100) {
            log_error(format("Invalid pitch_variation %1 for sound '%2'.", pitch_variation, sound_name));
            pitch_variation = 0;
        }
        Array<String> files;
        if (!read_files(definition, "files", files)) {
            log_error("No files for sound.");
            return false;
        }
        if (type == kStream) {
            // Streams are opened per play by SoundChannel::start_stream, so only the names are
            // kept.
            stream_files = std::move(files);
            return true;
        }
        float mingap = definition_number(definition, "mingap", 0.0f);
        // mingap is in seconds and becomes milliseconds, for example 0.25 gives 250. Zero,
        // negative and NaN give 0. The cap of 4e6 s keeps 4e9 ms inside uint32_t.
        uint32_t gap_ms = mingap > 0 ? uint32_t(std::lround(std::fmin(mingap, 4.0e6f) * 1000.0f)) : 0;
        for (const String& file : files) {
            if (file.empty()) continue;
            std::vector<uint8_t> bytes;
            // Samples already created stay in `samples` and are freed by the destructor.
            if (!read_whole_file(data_path(file), bytes)) return false;
            PcmData pcm;
            String reason;
            uint32_t handle = 0;
            // A decode failure reports kAudioErrorFormat; a device failure reports the device's
            // own code.
            int code = kAudioErrorFormat;
            if (!decode_sound(bytes.data(), bytes.size(), pcm, reason)) {
                log_warning(format("Can't decode sound file '%1': %2", file, reason));
            } else {
                handle = g_audio->create_sample(pcm);
                if (!handle) code = g_audio->error_code();
            }
            if (!handle) {
                log_error(format("Error loading Bass sample (error code %1).", code));
                return false;
            }
            Sample& s = samples.append(Sample());
            s.handle = handle;
            // The rate is kept so that SoundChannel can derive pitch-variation factors from it.
            s.rate = pcm.rate;
            s.min_gap_ms = gap_ms;
        }
        return true;
    }();
    if (!ok) log_error(format("Unable to load sound '%1'.", name.is_string() ? name.string() : ""));
    return ok;
}

}  // namespace me
