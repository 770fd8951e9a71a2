// Sounds, channels and the sound manager against a recording device: what the engine asks
// the device for (volume × category, panning, looping, pitch), the channel lifecycle, the
// release rules that depend on script references, music, minimum gaps and every message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "audio/audio_device.h"
#include "audio/sound.h"
#include "audio/sound_categories.h"
#include "audio/sound_decoder.h"
#include "audio/sound_manager.h"
#include "audio/test_sounds.h"
#include "core/log.h"
#include "platform/platform.h"
#include "resources/resource_type.h"
#include "script/cvars.h"
#include "script/script_host.h"
#include "support/test_vm.h"

namespace me {

namespace {

// One voice as the recording device keeps it: the sample id it was made from (left 0 for a
// stream), the stream path, and the last looping, volume, pan and pitch the engine set. `active`
// starts true, so a voice counts as still sounding until a test sets it false.
struct FakeVoice {
    uint32_t sample = 0;
    std::string stream;
    bool looping = false;
    float volume = 1.0f, pan = 0.0f, pitch = 1.0f;
    bool playing = false;
    bool active = true;
};

// Records what the engine asks for; a voice stays active until the test ends it.
class RecordingDevice final : public AudioDevice {
public:
    // Opening always succeeds and the device never reports silence, so the manager treats it as
    // working audio.
    bool open(int) override { return true; }
    void close() override {}
    bool is_silent() const override { return false; }
    int error_code() const override { return 99; }
    // Samples, voices and streams all draw ids from the one counter `last`, so no two handles
    // collide. Because it pre-increments, the first id is 1 and 0 is left to mean failure. The
    // rate is kept so a test can tell which file a voice plays.
    uint32_t create_sample(const PcmData& pcm) override {
        sample_rates[++last] = pcm.rate;
        return last;
    }
    void free_sample(uint32_t id) override { sample_rates.erase(id); }
    // Refuses, with 0, any sample id that was never created or has since been freed.
    uint32_t create_voice(uint32_t sample) override {
        if (!sample_rates.count(sample)) return 0;
        voices[++last].sample = sample;
        return last;
    }
    // A stream only needs a readable file, and the relative path resolves against the temporary
    // directory SetUp moves into. The content is never read.
    uint32_t create_stream(const char* path) override {
        if (access(path, R_OK) != 0) return 0;
        voices[++last].stream = path;
        return last;
    }
    // The setters use `operator[]`, so an unknown handle gets a fresh entry instead of an error.
    // The const queries check `count` first, because `at` would throw.
    void set_looping(uint32_t v, bool on) override { voices[v].looping = on; }
    bool looping(uint32_t v) const override { return voices.count(v) && voices.at(v).looping; }
    void set_volume(uint32_t v, float x) override { voices[v].volume = x; }
    void set_pan(uint32_t v, float x) override { voices[v].pan = x; }
    void set_pitch(uint32_t v, float x) override { voices[v].pitch = x; }
    // Returns the value of the assignment, so play always reports success.
    bool play(uint32_t v) override { return voices[v].playing = true; }
    // A freed handle reads as inactive, the same as a voice a test has ended.
    bool is_active(uint32_t v) const override { return voices.count(v) && voices.at(v).active; }
    void free_voice(uint32_t v) override { voices.erase(v); }

    // Sample id to sample rate. Its size is the number of live samples.
    std::map<uint32_t, int> sample_rates;
    std::map<uint32_t, FakeVoice> voices;
    uint32_t last = 0;
};

// Fake milliseconds for the manager's clock. SetUp never resets it, so tests rely only on how far
// it moves.
uint32_t g_now = 1000;
uint32_t fake_clock() { return g_now; }

class SoundChannels : public ::testing::Test {
protected:
    // The order matters: make the temporary directory and enter it so the relative `data/...`
    // paths land there, then install the recording device and reset the manager before the script
    // defines the sounds.
    void SetUp() override {
        ensure_test_vm();
        // `mkdtemp` rewrites the X's of this buffer in place, which is why it is a local array.
        char pattern[] = "/tmp/qm-sound-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        ASSERT_EQ(mkdir("data", 0755), 0);
        // A 22050 Hz mono 16-bit file and an 11025 Hz stereo 8-bit file. Their different rates let
        // the pitch test tell which file of "pair" was chosen.
        write("data/tone.wav", test::make_wav(22050, 1, 16, 2205));
        write("data/other.wav", test::make_wav(11025, 2, 8, 500));
        // A file that begins like a WAV but stops after a few bytes.
        write("data/broken.wav", {'R', 'I', 'F', 'F', 1, 2, 3});
        // The previous device is restored in TearDown.
        old_audio_ = g_audio;
        g_audio = &device_;
        g_sound_manager->initialised = true;
        g_sound_manager->clock = fake_clock;
        // -1 leaves no category as the music category, which is the state the music tests start
        // from.
        g_sound_categories->music_category = -1;
        // Each test starts with all eight categories at full volume, whatever an earlier test set.
        for (int k = 0; k < 8; ++k) g_sound_categories->set_volume(k, 1.0f);
        bool ok = false;
        // One definition per case under test: a category, a pitch width, a minimum gap, streaming,
        // an empty file entry, invalid fields, no files, an undecodable file and a file that does
        // not exist.
        run_test_script(R"(
            g_sound_defs.clear();
            g_sound_defs.tone <- { files = ["tone.wav"] };
            g_sound_defs.quiet <- { files = ["tone.wav"], category = 3 };
            g_sound_defs.pair <- { files = ["tone.wav", "", "other.wav"], pitch_variation = 20 };
            g_sound_defs.gap <- { files = ["tone.wav"], mingap = 0.1 };
            g_sound_defs.music <- { files = ["song.ogg"], streaming = true, category = 5 };
            g_sound_defs.nothing <- { files = [""] };
            g_sound_defs.odd <- { files = ["tone.wav"], category = 9, pitch_variation = 101 };
            g_sound_defs.odd2 <- { files = ["tone.wav"], pitch_variation = -1 };
            g_sound_defs.nofiles <- { files = [] };
            g_sound_defs.broken <- { files = ["broken.wav"] };
            g_sound_defs.missing <- { files = ["missing.wav"] };
            g_channels <- {};
        )", &ok);
        ASSERT_TRUE(ok);
        write("data/song.ogg", {1, 2, 3});  // the recording device only checks it exists
    }

    // Script references to channels and definitions are cleared before the manager shuts down. The
    // globals are then restored, and the old directory is entered again before the temporary one
    // is deleted.
    void TearDown() override {
        run_test_script("g_channels.clear(); g_sound_defs.clear();");
        g_sound_manager->shutdown();
        g_sound_manager->initialised = false;
        g_sound_manager->clock = time_get_time;
        g_sound_categories->music_category = -1;
        for (int k = 0; k < 8; ++k) g_sound_categories->set_volume(k, 1.0f);
        g_audio = old_audio_;
        chdir(old_cwd_);
        std::system(("rm -rf " + dir_).c_str());
    }

    // Creates or truncates the file. Write errors are not checked.
    static void write(const char* name, const std::vector<uint8_t>& bytes) {
        std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // Runs script source; its output (log lines) is returned.
    std::string script(const std::string& source, bool expect_ok = true) {
        // Log lines go to standard output, so they are captured for the tests to compare.
        testing::internal::CaptureStdout();
        bool ok = false;
        ScriptValue r = run_test_script(source.c_str(), &ok);
        std::string out = testing::internal::GetCapturedStdout();
        // On a mismatch it prints the source and, when the result is a string, that string as
        // well.
        EXPECT_EQ(ok, expect_ok) << source << "\n" << (r.is_string() ? r.string() : "");
        return out;
    }
    // Any result that is not a boolean counts as false.
    bool script_bool(const std::string& expression) {
        ScriptValue r = run_test_script(("return " + expression + ";").c_str());
        return r.type() == OT_BOOL && r.handle()._unVal.nInteger != 0;
    }
    // -999 marks a result that is not an integer.
    int64_t script_int(const std::string& expression) {
        ScriptValue r = run_test_script(("return " + expression + ";").c_str());
        return r.type() == OT_INTEGER ? r.handle()._unVal.nInteger : -999;
    }
    // Advances the fake clock, then runs one manager tick. With no argument it only ticks.
    void update(uint32_t advance_ms = 0) {
        g_now += advance_ms;
        g_sound_manager->update();
    }
    // The voice the manager's channel `i` plays.
    FakeVoice& voice(int i) { return device_.voices.at(g_sound_manager->channels[i]->handle); }

    RecordingDevice device_;
    AudioDevice* old_audio_ = nullptr;
    std::string dir_;
    char old_cwd_[4096] = {};
};

TEST_F(SoundChannels, PlayAppliesEverySettingStoredBeforePlay) {
    // "quiet" is in category 3. A channel volume of 0.6 at a category volume of 0.5 gives the
    // device 0.6 × 0.5 = 0.3.
    g_sound_categories->set_volume(3, 0.5f);
    script(R"(
        local c = SoundChannel();
        c.set_sound("quiet"); c.set_volume(0.6); c.set_panning(-0.75); c.set_looping(1);
        c.play();
        g_channels.a <- c;
    )");
    ASSERT_EQ(g_sound_manager->channels.count(), 1);
    FakeVoice& v = voice(0);
    EXPECT_FLOAT_EQ(v.volume, 0.3f);
    EXPECT_FLOAT_EQ(v.pan, -0.75f);
    EXPECT_TRUE(v.looping);
    EXPECT_TRUE(v.playing);
    EXPECT_FLOAT_EQ(v.pitch, 1.0f);
    EXPECT_TRUE(script_bool("g_channels.a.is_playing()"));

    // Changes after play: volume and panning apply at once, a category change refreshes.
    script("g_channels.a.set_volume(2.0); g_channels.a.set_panning(-3);");
    EXPECT_FLOAT_EQ(voice(0).volume, 0.5f);
    EXPECT_FLOAT_EQ(voice(0).pan, -1.0f);
    // Only the category changes, and the voice follows at once: 1 × 0.25 = 0.25.
    script("System.set_sound_category_volume(3, 0.25);");
    EXPECT_FLOAT_EQ(voice(0).volume, 0.25f);
    script("System.set_sound_category_volume(9, 0.5);");  // no such category: nothing changes
    EXPECT_FLOAT_EQ(voice(0).volume, 0.25f);
    // The unknown category still reads as full volume.
    EXPECT_FLOAT_EQ(g_sound_categories->volume(9), 1.0f);
}

TEST_F(SoundChannels, CategoryVolumeRules) {
    // Category and value to set, and the volume read back. Values clamp to 0..1, 0.005 reads as 0
    // while 0.01 is kept, and categories outside 0..7 always read 1.0.
    struct Case {
        int64_t category;
        float cvar, expected;
    } cases[] = {
        {0, 0.5f, 0.5f}, {7, 1.7f, 1.0f}, {2, -0.3f, 0.0f}, {4, 0.005f, 0.0f},
        {5, 0.01f, 0.01f}, {8, 0.2f, 1.0f}, {-1, 0.2f, 1.0f}, {12, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "category " << c.category << " cvar " << c.cvar);
        // Only categories 0..7 are set. For the rest, only the read is checked.
        if (c.category >= 0 && c.category <= 7) {
            script("System.set_sound_category_volume(" + std::to_string(c.category) + ", " + std::to_string(c.cvar) + ");");
            // Setting a category marks its engine cvar, counted from `CVAR_SOUND_VOLUME_0`, as
            // changed.
            EXPECT_TRUE(g_cvars->engine(EngineCVar(CVAR_SOUND_VOLUME_0 + c.category))->flags & CVar::kChanged);
        }
        ScriptValue r = run_test_script(("return System.get_sound_category_volume(" + std::to_string(c.category) + ");").c_str());
        ASSERT_EQ(r.type(), OT_FLOAT);
        EXPECT_NEAR(r.handle()._unVal.fFloat, c.expected, 1e-6);
    }
    // An out-of-range music category does not count as muted.
    script("System.set_music_sound_category(12);");
    EXPECT_FALSE(script_bool("System.is_music_muted()"));
    script("System.set_music_sound_category(4.9);");  // truncated to 4, whose volume is 0.005
    EXPECT_TRUE(script_bool("System.is_music_muted()"));
    // -1 means no music category, so nothing is muted.
    script("System.set_music_sound_category(-1);");
    EXPECT_FALSE(script_bool("System.is_music_muted()"));
    // A string where a number belongs must fail the script.
    script("System.get_sound_category_volume(\"x\");", false);
    script("System.set_sound_category_volume(1, \"x\");", false);
}

TEST_F(SoundChannels, ReleaseFollowsTheScriptsReferences) {
    // A looping channel held by a script keeps playing; let go, it fades over 500 ms.
    script(R"(
        local c = SoundChannel(); c.set_sound("tone"); c.set_looping(1); c.play();
        g_channels.loop <- c;
        local o = SoundChannel(); o.set_sound("tone"); o.play();          // one-shot, let go at once
        local f = SoundChannel(); f.set_sound("tone"); f.stop_on_release(); f.play();
        g_channels.held <- [f];                                           // held through an array
    )");
    // The manager keeps channels in play order, so the indices below are the loop, the one-shot
    // and the fader.
    ASSERT_EQ(g_sound_manager->channels.count(), 3);
    // While the script still holds the loop and the fader, a tick leaves all three playing.
    update();
    SoundChannel* loop = g_sound_manager->channels[0].get();
    SoundChannel* one_shot = g_sound_manager->channels[1].get();
    SoundChannel* fader = g_sound_manager->channels[2].get();
    EXPECT_EQ(loop->state, SoundChannel::kPlaying);
    EXPECT_EQ(one_shot->state, SoundChannel::kPlaying);  // plays to its end
    EXPECT_EQ(fader->state, SoundChannel::kPlaying);

    // Once the script lets go, the looping channel fades because it loops, and the fader fades
    // because of `stop_on_release`. The one-shot is not affected.
    script("delete g_channels.loop; g_channels.held.clear();");
    update();
    EXPECT_EQ(loop->state, SoundChannel::kFading);
    EXPECT_EQ(one_shot->state, SoundChannel::kPlaying);
    EXPECT_EQ(fader->state, SoundChannel::kFading);
    float start = device_.voices.at(loop->handle).volume;
    update(250);
    // Half-way through the 500 ms fade, the volume is close to half its starting value.
    EXPECT_NEAR(device_.voices.at(loop->handle).volume, start * 0.5f, 0.02f);
    size_t voices_before = device_.voices.size();
    // At 500 ms both fades end, and their channels are removed along with their device voices.
    update(250);
    // The faded channels are gone, with their voices; the one-shot still plays.
    EXPECT_EQ(device_.voices.size(), voices_before - 2);
    ASSERT_EQ(g_sound_manager->channels.count(), 1);
    EXPECT_EQ(g_sound_manager->channels[0].get(), one_shot);

    // The one-shot ends: the manager drops it.
    device_.voices.at(one_shot->handle).active = false;
    update();
    EXPECT_EQ(g_sound_manager->channels.count(), 0);
    EXPECT_TRUE(device_.voices.empty());
}

TEST_F(SoundChannels, MusicCategory) {
    // The channel lives only in a local, so the script lets go of it when the script returns.
    script(R"(
        System.set_music_sound_category(5);
        local a = SoundChannel(); a.set_sound("music"); a.set_looping(1); a.play();
    )");
    ASSERT_EQ(g_sound_manager->channels.count(), 1);
    EXPECT_TRUE(voice(0).looping);
    // A streaming definition opens a stream on the file under `data/` and does not create a
    // sample.
    EXPECT_EQ(voice(0).stream, "data/song.ogg");
    update(100);
    // Dropped by the script, looping music keeps playing.
    EXPECT_EQ(g_sound_manager->channels[0]->state, SoundChannel::kPlaying);
    EXPECT_TRUE(script_bool("System.is_music_playing()"));

    // Starting a second music channel sets the first one fading.
    script("g_channels.b <- SoundChannel(); g_channels.b.set_sound(\"music\"); g_channels.b.play();");
    ASSERT_EQ(g_sound_manager->channels.count(), 2);
    EXPECT_EQ(g_sound_manager->channels[0]->state, SoundChannel::kFading);
    EXPECT_EQ(g_sound_manager->channels[1]->state, SoundChannel::kPlaying);
    // 600 ms is longer than the 500 ms fade, so the old music channel is gone.
    update(600);
    EXPECT_EQ(g_sound_manager->channels.count(), 1);
    EXPECT_TRUE(script_bool("System.is_music_playing()"));

    // `stop_music` stops the current music at once as far as scripts can see. The channel itself
    // leaves after the fade.
    script("System.stop_music();");
    EXPECT_FALSE(script_bool("System.is_music_playing()"));
    EXPECT_FALSE(script_bool("g_channels.b.is_playing()"));
    update(500);
    EXPECT_EQ(g_sound_manager->channels.count(), 0);
    // The script object still answers after the manager has dropped its channel.
    EXPECT_EQ(script_int("g_channels.b.is_playing() ? 1 : 0"), 0);
}

TEST_F(SoundChannels, PitchVariationStaysWithinItsWidthInWholePercents) {
    std::set<int> seen;
    std::set<uint32_t> samples;  // by their rates
    // "pair" has `pitch_variation` 20, a total width of 20 percent around 1.0, so each pitch falls
    // in 0.90..1.10 and is a whole percent.
    for (int i = 0; i < 200; ++i) {
        script(R"(local c = SoundChannel(); c.set_sound("pair"); c.play();)");
        FakeVoice& v = voice(g_sound_manager->channels.count() - 1);
        int percent = int(std::lround(v.pitch * 100.0f));
        EXPECT_GE(percent, 90);
        EXPECT_LE(percent, 110);
        EXPECT_NEAR(v.pitch * 100.0f, percent, 0.05f);
        seen.insert(percent);
        samples.insert(uint32_t(device_.sample_rates.at(v.sample)));
        // Ending each voice and ticking drops its channel, so the per-sample voice limit is never
        // reached during the loop.
        device_.voices.at(g_sound_manager->channels.back()->handle).active = false;
        update();
    }
    // 200 draws should show at least 15 of the 21 possible percents.
    EXPECT_GE(seen.size(), 15u);
    // Both files of "pair" play (the empty entry is skipped), each at its own rate.
    EXPECT_EQ(samples.size(), 2u);
}

TEST_F(SoundChannels, MinimumGapAndVoiceLimit) {
    script(R"(
        g_channels.first <- SoundChannel(); g_channels.first.set_sound("gap"); g_channels.first.play();
        g_channels.second <- SoundChannel(); g_channels.second.set_sound("gap");
    )");
    // "gap" has `mingap` 0.1, that is 100 ms. Playing again 99 ms after the first play is refused
    // without any log line.
    g_now += 99;
    std::string out = script("g_channels.second.play();");
    EXPECT_EQ(out, "");
    EXPECT_FALSE(script_bool("g_channels.second.is_playing()"));
    // At exactly 100 ms the gap has passed, so the boundary counts as allowed.
    g_now += 1;
    script("g_channels.third <- SoundChannel(); g_channels.third.set_sound(\"gap\"); g_channels.third.play();");
    EXPECT_TRUE(script_bool("g_channels.third.is_playing()"));

    // At most eight voices of one sample play at once.
    out = script(R"(
        for (local i = 0; i < 9; ++i) { local c = SoundChannel(); c.set_sound("tone"); c.play(); }
    )");
    EXPECT_NE(out.find("error: SoundChannel: Can't get Bass channel to play sound 'tone', error 18."), std::string::npos) << out;
    // The two channels of "gap" that played, plus eight of "tone". The refused ninth is not kept.
    EXPECT_EQ(g_sound_manager->channels.count(), 2 + 8);
}

TEST_F(SoundChannels, MessagesForBadDefinitionsFilesAndUse) {
    struct Case {
        const char* source;
        const char* expected;
    } cases[] = {
        {R"(local c = SoundChannel(); c.set_sound("odd"); c.play();)", "error: Invalid category 9 for sound 'odd'.\nerror: Invalid pitch_variation 101 for sound 'odd'."},
        {R"(local c = SoundChannel(); c.set_sound("odd2");)", "error: Invalid pitch_variation -1 for sound 'odd2'."},
        {R"(local c = SoundChannel(); c.set_sound("nofiles");)", "error: No files for sound.\nerror: Unable to load sound 'nofiles'."},
        {R"(local c = SoundChannel(); c.set_sound("broken");)", "warning: Can't decode sound file 'broken.wav'"},
        {R"(local c = SoundChannel(); c.set_sound("broken");)", "error: Error loading Bass sample (error code 41).\nerror: Unable to load sound 'broken'."},
        {R"(local c = SoundChannel(); c.set_sound("missing");)", "error: Unable to load sound 'missing'."},
        {R"(local c = SoundChannel(); c.set_sound("nope");)", "error: Can't load sound 'nope', def not found."},
        {R"(local c = SoundChannel(); c.play();)", "error: SoundChannel: No sound to play."},
        {R"(local c = SoundChannel(); c.set_sound("tone"); c.play(); c.play();)", "error: SoundChannel: Can't play sound channel twice."},
        {R"(local c = SoundChannel(); c.set_sound("tone"); c.play(); c.set_sound("tone");)", "error: SoundChannel: Can't set sound to sound channel once played."},
        {R"(local c = SoundChannel(); c.set_sound("tone"); c.play(); c.set_looping(1);)", "error: SoundChannel: Can't set sound channel looping once played."},
        {R"(local c = SoundChannel(); c.set_sound("tone"); c.play(); c.set_category(2);)", "error: SoundChannel: Can't set sound category once played."},
        {R"(local c = SoundChannel(); c.set_sound("tone"); c.play(); c.stop_on_release();)", "error: SoundChannel: Can't set sound channel behavior once played."},
    };
    // Each case only needs its expected text somewhere in the output. This is why "broken" appears
    // twice: its warning and its error are checked separately.
    for (const Case& c : cases) {
        std::string out = script(c.source);
        EXPECT_NE(out.find(c.expected), std::string::npos) << c.source << "\n--- got\n" << out;
    }
    // The category of "odd" fell back to 0 and it played.
    EXPECT_EQ(g_sound_manager->channels[0]->category, 0);
    // An empty file entry plays nothing and ends at once.
    script("g_channels.n <- SoundChannel(); g_channels.n.set_sound(\"nothing\"); g_channels.n.play();");
    EXPECT_FALSE(script_bool("g_channels.n.is_playing()"));
    // Wrong argument types are script errors.
    script("SoundChannel().set_sound(3);", false);
    script("SoundChannel().set_volume(\"loud\");", false);
    // Calling `play` with a plain table in place of a channel must fail.
    script("SoundChannel.play.call({});", false);
}

TEST_F(SoundChannels, AudioOffLeavesSoundsValidAndSilent) {
    // With audio off, set_sound and play must succeed silently without reaching the device. No
    // channel, voice or sample is created, so nothing is loaded either.
    g_sound_manager->initialised = false;
    std::string out = script(R"(
        g_channels.c <- SoundChannel(); g_channels.c.set_sound("music"); g_channels.c.set_looping(1); g_channels.c.play();
        g_channels.d <- SoundChannel(); g_channels.d.set_sound("tone"); g_channels.d.play();
    )");
    EXPECT_EQ(out, "");
    EXPECT_FALSE(script_bool("g_channels.c.is_playing()"));
    EXPECT_FALSE(script_bool("g_channels.d.is_playing()"));
    EXPECT_EQ(g_sound_manager->channels.count(), 0);
    EXPECT_TRUE(device_.voices.empty());
    EXPECT_TRUE(device_.sample_rates.empty());
    // Not played: still configurable.
    EXPECT_EQ(script("g_channels.d.set_looping(1);"), "");
}

}  // namespace

}  // namespace me
