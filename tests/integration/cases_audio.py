"""Sound through the real OpenAL Soft device: the engine mixes into a WAV file (the `wave`
output) and the cases measure it. The mixer runs in real time, so timings get generous
tolerances."""
from audio_tools import Mix, encode, wave_env, write_wav
from harness import app, case, check

# A script that runs `steps` (a list of [seconds, function]) at their time after init, then
# quits after `end` seconds.
TIMELINE = r"""
    t0 = 0; next = 0; steps = null;
    function init() { t0 = ::System.get_system_milliseconds(); steps = make_steps(); }
    function now() { return (::System.get_system_milliseconds() - t0) / 1000.0; }
    function update(dt) {
        while (next < steps.len() && now() >= steps[next][0]) { steps[next][1](); next++; }
        if (now() >= END) ::System.request_quit();
    }
"""

# Helpers the steps call: a played channel, and a table to hold channels in.
HELPERS = r"""
keep <- {};
function channel(name, setup = null) {
    local c = ::SoundChannel(); c.set_sound(name);
    if (setup) setup(c);
    c.play();
    return c;
}
"""


def timeline(steps, end):
    return app(TIMELINE.replace("END", str(end)) + "function make_steps() { return [\n" + steps + "\n]; }\n",
               frames=1000000, extra=HELPERS)


def tone_files(g, specs):
    """specs: name -> (file, rate, seconds, hz, channels, bits); .ogg/.flac are encoded from a WAV."""
    for name, (file, rate, seconds, hz, channels, bits) in specs.items():
        wav = g.path("src/" + name + ".wav")
        write_wav(wav, rate, seconds, hz, channels, bits)
        target = g.path("data/" + file)
        if file.endswith(".wav"):
            write_wav(target, rate, seconds, hz, channels, bits)
        else:
            encode(wav, target)


def near(value, expected, tolerance):
    return abs(value - expected) <= tolerance


@case
def audio_samples_volume_panning_pitch_and_formats(t):
    defs = r"""
        g_sound_defs.a440 <- { files = ["a440.wav"] };
        g_sound_defs.quiet <- { files = ["a440.wav"], category = 1 };
        g_sound_defs.wobble <- { files = ["k1000.wav"], pitch_variation = 20 };
        g_sound_defs.byte <- { files = ["e660.wav"] };
        g_sound_defs.flac <- { files = ["c550.flac"] };
        g_sound_defs.vorbis <- { files = ["g770.ogg"] };
    """
    steps = r"""
        [0.3, @() channel("a440")],
        [0.9, function() { ::System.set_sound_category_volume(1, 0.5); channel("quiet", @(c) c.set_volume(0.5)); }],
        [1.5, @() channel("a440", @(c) c.set_panning(-1.0))],
        [2.1, @() channel("a440", @(c) c.set_panning(1.0))],
        [2.7, @() channel("wobble")],
        [3.3, @() channel("byte")],
        [3.9, @() channel("flac")],
        [4.5, @() channel("vorbis")],
        [5.1, @() channel("vorbis", @(c) c.set_panning(1.0))],
    """
    g = t.game(boot="", constants=defs, main=timeline(steps, 5.8))
    tone_files(g, {
        "a440": ("a440.wav", 44100, 0.3, 440, 1, 16),
        "k1000": ("k1000.wav", 44100, 0.3, 1000, 1, 16),
        "e660": ("e660.wav", 11025, 0.3, 660, 2, 8),
        "c550": ("c550.flac", 32000, 0.3, 550, 1, 16),
        "g770": ("g770.ogg", 44100, 0.3, 770, 2, 16),
    })
    r = g.run(env=wave_env(g))
    r.expect_rc(0)
    check("Bass audio successfully opened." in r.log, r.log)
    check("..mixing frequency 44100" in r.log, r.log)
    check("error" not in r.log, r.log)
    mix = Mix(g.path("mix.wav"))
    segs = mix.segments()
    check(len(segs) == 9, f"segments {segs}")
    level = [mix.rms(a + 0.05, b - 0.05) for a, b in segs]
    # Every segment starts 0.6 s after the one before and lasts its file's 0.3 s.
    for i, (a, b) in enumerate(segs):
        check(near(b - a, 0.3, 0.06), f"segment {i} lasts {b - a:.3f} s: {segs}")
        if i:
            check(near(a - segs[i - 1][0], 0.6, 0.12), f"segment {i} starts {a - segs[i - 1][0]:.3f} s after the last")
    a, b = segs[0]
    check(near(mix.frequency(a, b), 440, 5), f"440 Hz measured {mix.frequency(a, b):.1f}")
    check(near(mix.rms(a, b, "L") / mix.rms(a, b, "R"), 1.0, 0.1), "a centred sound is balanced")
    # Volume 0.5 in a category at 0.5 plays at a quarter.
    check(near(level[1] / level[0], 0.25, 0.05), f"volume x category: ratio {level[1] / level[0]:.3f}")
    # Panning set before play is applied, to mono and to stereo sounds.
    for i, loud, soft in ((2, "L", "R"), (3, "R", "L"), (8, "R", "L")):
        a, b = segs[i]
        ratio = mix.rms(a, b, loud) / max(mix.rms(a, b, soft), 1e-6)
        check(ratio > 4, f"segment {i} panned to {loud}: {loud}/{soft} ratio {ratio:.2f}")
    # Pitch variation 20 keeps the 1000 Hz tone within 900..1100 Hz.
    a, b = segs[4]
    f = mix.frequency(a, b)
    check(895 <= f <= 1105, f"pitch variation gave {f:.1f} Hz")
    for i, hz in ((5, 660), (6, 550), (7, 770)):
        a, b = segs[i]
        check(near(mix.frequency(a, b), hz, hz * 0.01 + 2), f"segment {i}: {mix.frequency(a, b):.1f} Hz, expected {hz}")


@case
def audio_looping_release_fade_and_one_shots(t):
    defs = r"""
        g_sound_defs.beep <- { files = ["beep.wav"] };
        g_sound_defs.long <- { files = ["long.wav"] };
        g_sound_defs.fading <- { files = ["long2.wav"] };
    """
    # 1: a 0.1 s sample looping, held 1.0 s, then let go: it fades over 500 ms.
    # 2: a one-shot of 0.6 s let go at once: it plays to its end.
    # 3: a 2 s one-shot with stop_on_release let go after 0.5 s: it fades then.
    # 4: a looping one held through the end of the run: the engine stops it at shutdown.
    steps = r"""
        [0.3, function() { keep.loop <- channel("beep", @(c) c.set_looping(1)); }],
        [1.3, function() { delete keep.loop; }],
        [2.4, @() channel("long")],
        [3.4, function() { keep.fader <- channel("fading", @(c) c.stop_on_release()); }],
        [3.9, function() { ::System.message("fader playing ", keep.fader.is_playing()); delete keep.fader; }],
        [5.0, function() { keep.held <- channel("beep", @(c) c.set_looping(1)); }],
    """
    g = t.game(boot="", constants=defs, main=timeline(steps, 5.6))
    write_wav(g.path("data/beep.wav"), 44100, 0.1, 500, 1, 16)
    write_wav(g.path("data/long.wav"), 44100, 0.6, 500, 1, 16)
    write_wav(g.path("data/long2.wav"), 44100, 2.0, 500, 1, 16)
    r = g.run(env=wave_env(g))
    r.expect_rc(0)
    check("fader playing true" in r.log, r.log)
    mix = Mix(g.path("mix.wav"))
    segs = mix.segments(threshold=0.002)
    check(len(segs) == 4, f"segments {segs}")
    # 1: looping well past its 0.1 s file, then a fade of about 500 ms to silence.
    a, b = segs[0]
    steady = mix.rms(a + 0.1, a + 0.9)
    check(near(b - a, 1.5, 0.2), f"loop + fade lasted {b - a:.3f} s")
    for s in range(1, 9):
        w = mix.rms(a + s * 0.1, a + s * 0.1 + 0.1)
        check(near(w / steady, 1.0, 0.1), f"looping level at {s * 0.1:.1f} s: {w / steady:.2f} of steady")
    fade_start = next(i * 0.01 + a for i in range(200) if mix.rms(a + i * 0.01, a + i * 0.01 + 0.01) < 0.9 * steady
                      and i > 50)
    check(near(b - fade_start, 0.5, 0.12), f"fade took {b - fade_start:.3f} s")
    mid = mix.rms(fade_start + 0.22, fade_start + 0.27)
    check(near(mid / steady, 0.5, 0.15), f"half-way through the fade the level is {mid / steady:.2f} of steady")
    # 2: the one-shot let go at once plays its whole 0.6 s.
    a, b = segs[1]
    check(near(b - a, 0.6, 0.06), f"released one-shot lasted {b - a:.3f} s")
    # 3: stop_on_release: 0.5 s playing, then the 500 ms fade, long before its 2 s end.
    a, b = segs[2]
    check(near(b - a, 1.0, 0.15), f"stop_on_release channel lasted {b - a:.3f} s")
    # 4: still sounding when the run ends.
    check(segs[3][1] > mix.seconds() - 0.3, f"held loop ended early: {segs[3]} of {mix.seconds():.2f} s")


@case
def audio_music_streams_category_volume_and_hitch(t):
    defs = r"""
        g_sound_defs.song <- { files = ["song.ogg"], streaming = true, category = 2 };
        g_sound_defs.other <- { files = ["other.flac"], streaming = true, category = 2 };
        g_sound_defs.missing <- { files = ["nothing_here.ogg"], streaming = true };
    """
    # The first song plays alone; its category goes to half volume at 1.0 s; a 250 ms frame
    # hitch at 1.5 s; a second song in the music category at 2.3 s fades the first out;
    # stop_music at 3.4 s fades the second.
    steps = r"""
        [0.0, function() { ::System.set_music_sound_category(2); }],
        [0.3, function() { channel("song", @(c) c.set_looping(1)); }],
        [0.5, function() { ::System.message("music playing ", ::System.is_music_playing()); }],
        [1.0, function() { ::System.set_sound_category_volume(2, 0.5); }],
        [1.5, function() {
            local s = ::System.get_system_milliseconds();
            while (::System.get_system_milliseconds() - s < 250) {}
            ::System.message("hitch done");
        }],
        [2.3, function() { channel("other"); channel("missing"); }],
        [3.4, function() { ::System.stop_music(); ::System.message("after stop ", ::System.is_music_playing()); }],
    """
    g = t.game(boot="", constants=defs, main=timeline(steps, 4.4))
    # 2.1 s of 330 Hz, looped: longer than the whole ring of stream buffers, shorter than the run.
    tone_files(g, {"song": ("song.ogg", 44100, 2.1, 330, 2, 16), "other": ("other.flac", 48000, 4.0, 495, 1, 16)})
    r = g.run(env=wave_env(g))
    r.expect_rc(0)
    check("hitch done" in r.log and "music playing true" in r.log and "after stop false" in r.log, r.log)
    check("SoundChannel: Error creating Bass stream from file 'data/nothing_here.ogg' (error code 2)." in r.log, r.log)
    mix = Mix(g.path("mix.wav"))
    segs = mix.segments(threshold=0.002, min_gap=0.005)
    # One stretch of sound: no gap through the hitch, the loop point or the change of song.
    check(len(segs) == 1, f"segments {segs}")
    a, b = segs[0]
    check(near(b - a, 3.6, 0.25), f"music lasted {b - a:.3f} s")
    check(near(mix.frequency(a + 0.1, a + 0.6), 330, 3), f"first song {mix.frequency(a + 0.1, a + 0.6):.1f} Hz")
    full = mix.rms(a + 0.1, a + 0.6)
    half = mix.rms(a + 0.8, a + 1.9)
    check(near(half / full, 0.5, 0.08), f"category at half: ratio {half / full:.2f}")
    # Through the hitch (about 1.2 .. 1.6 s after the start) the level never drops.
    for i in range(80, 200):
        w = mix.rms(a + i * 0.01, a + i * 0.01 + 0.01)
        check(w > 0.6 * half, f"level dropped to {w:.3f} at {i * 0.01:.2f} s (half volume {half:.3f})")
    # Second song alone once the first has faded.
    check(near(mix.frequency(a + 2.7, a + 3.0), 495, 4), f"second song {mix.frequency(a + 2.7, a + 3.0):.1f} Hz")


@case
def audio_off_and_no_device_leave_sounds_silent(t):
    defs = r"""
        g_sound_defs.beep <- { files = ["beep.wav"] };
        g_sound_defs.song <- { files = ["beep.wav"], streaming = true, category = 3 };
    """
    steps = r"""
        [0.0, function() {
            ::System.set_music_sound_category(3);
            keep.a <- channel("beep", @(c) c.set_looping(1));
            keep.b <- channel("song");
            ::System.message("playing ", keep.a.is_playing(), " ", keep.b.is_playing(), " ", ::System.is_music_playing());
            keep.a.play();
            keep.a.set_looping(0);
            ::System.stop_music();
        }],
    """
    for label, boot, env in (("sound_device 0", "sound_device = 0\n", None),
                             ("no usable driver", "", {"ALSOFT_DRIVERS": "no_such_driver"})):
        g = t.game(boot=boot, constants=defs, main=timeline(steps, 0.3))
        write_wav(g.path("data/beep.wav"), 44100, 0.1, 500, 1, 16)
        e = wave_env(g)
        e.update(env or {})
        r = g.run(env=e)
        r.expect_rc(0)
        check("playing false false false" in r.log, f"{label}: {r.log}")
        check("Bass audio successfully opened." not in r.log, f"{label}: {r.log}")
        # Nothing else complains: the sounds loaded and playing did nothing.
        errors = [line for line in r.log_lines() if line.startswith("error")]
        if env:
            check(errors == ["error: Unable to initialize Bass audio (error code 23)"], f"{label}: {r.log}")
        else:
            check(errors == [], f"{label}: {r.log}")
        check(not g.exists("mix.wav"), f"{label}: a device was opened")
