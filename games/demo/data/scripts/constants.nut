// Values shared by the demo's scripts.
const DEMO_TITLE = "Quillmoth demo";
const REPORT_INTERVAL = 2.0;  // seconds between status lines in the log
const DEMO_NET_VERSION = 1;   // game protocol version announced when connecting
const DEMO_DICE_SEED = 2026;  // seed of the demo's dice

// Sounds (made by tools/make_demo_sounds.py). Category 0 is for effects, 1 for music.
const SOUND_CATEGORY_EFFECTS = 0;
const SOUND_CATEGORY_MUSIC = 1;
g_sound_defs.dice <- { files = ["sounds/dice1.wav", "sounds/dice2.wav"], pitch_variation = 10,
                       category = SOUND_CATEGORY_EFFECTS };
g_sound_defs.click <- { files = ["sounds/click.wav"], mingap = 0.05, category = SOUND_CATEGORY_EFFECTS };
g_sound_defs.music <- { files = ["sounds/music.ogg"], streaming = true, category = SOUND_CATEGORY_MUSIC };

g_texture_defs.moth <- { file = "pictures/moth.png", clampuv = true };
