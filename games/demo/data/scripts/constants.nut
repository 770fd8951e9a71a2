// Values shared by the demo's scripts.
const DEMO_TITLE = "Quillmoth demo";
const REPORT_INTERVAL = 2.0;  // seconds between status lines in the log
const DEMO_NET_VERSION = 1;   // game protocol version announced when connecting
const DEMO_DICE_SEED = 2026;  // seed of the demo's dice

g_texture_defs.moth <- { file = "pictures/moth.png", clampuv = true };
