// Values shared by the demo's scripts.
const DEMO_TITLE = "Quillmoth demo";
const REPORT_INTERVAL = 2.0;  // seconds between status lines in the log
const DEMO_NET_VERSION = 1;   // game protocol version announced when connecting
const DEMO_DICE_SEED = 2026;  // seed of the demo's dice

// Sounds (made by tools/demo_assets/make_demo_sounds.py). Category 0 is for effects, 1 for music, 2 for
// the ambience (a looping cricket chirp).
const SOUND_CATEGORY_EFFECTS = 0;
const SOUND_CATEGORY_MUSIC = 1;
const SOUND_CATEGORY_AMBIENCE = 2;
SOUND_CATEGORY_NAMES <- ["Effects", "Music", "Ambience"];
g_sound_defs.dice <- { files = ["sounds/dice1.wav", "sounds/dice2.wav"], pitch_variation = 10,
                       category = SOUND_CATEGORY_EFFECTS };
g_sound_defs.click <- { files = ["sounds/click.wav"], mingap = 0.05, category = SOUND_CATEGORY_EFFECTS };
g_sound_defs.crickets <- { files = ["sounds/crickets.wav"], category = SOUND_CATEGORY_AMBIENCE };
g_sound_defs.music <- { files = ["sounds/music.ogg"], streaming = true, category = SOUND_CATEGORY_MUSIC };

g_texture_defs.moth <- { file = "pictures/moth.png", clampuv = true };

// Pictures (made by tools/demo_assets/make_demo_pictures.py).
g_texture_defs.moth_flap <- { file = "pictures/moth_flap.png", frame_size = [64, 48], clampuv = true };
g_texture_defs.lantern <- { file = "pictures/lantern.png", clampuv = true };
g_texture_defs.bat <- { file = "pictures/bat.png", frame_size = [48, 24], clampuv = true };
g_texture_defs.moss <- { file = "pictures/moss.png" };

g_sprite_defs.moth_fly <- { texture = "moth_flap", frames = [[0, 0.12], [1, 0.08, 0.12]], loop = true };
g_sprite_defs.lantern <- { texture = "lantern", pivot = "center", ccircle = [16, 16, 12] };
// The frames carry the shapes that a click tests.
g_sprite_defs.bat_frame0 <- { texture = "bat", frame = 0, pivot = "center", crect = -1 };
g_sprite_defs.bat_frame1 <- { texture = "bat", frame = 1, pivot = "center", crect = -1 };
g_sprite_defs.bat <- { frames = ["bat_frame0", "bat_frame1"], duration = 0.3, loop = true };
g_sprite_defs.moss <- { texture = "moss" };
g_sprite_defs.spark <- { texture = "_white_", rect = [0, 0, 1, 1], pivot = [0.5, 0.5] };

// Particle effects. Directions and spreads in degrees, speeds in pixels a second, gravity in
// pixels a second squared, durations in seconds; runs go from birth to death. Alpha is given
// explicitly: a particle without "alpha" is invisible.
g_emitter_defs.lantern_burst <- { pulse_count = 1, pulse_particle_count = [24, 32],
    particle = { sprite = "spark", spread = 360, speed = [60, 170], gravity = 140, duration = [0.5, 0.9],
                 angle = [0, 90], rotation_speed = 360, alpha = 1, alpha_run = [1, 0],
                 color_run = [[255, 235, 160], [255, 110, 40]], scale_run = [[10, 10], [3, 3]] } };
g_emitter_defs.moth_dust <- { pulse_rate = 25, area = { type = "box", center = [0, 4], size = [20, 8] },
    particle = { sprite = "spark", direction = 90, spread = 60, speed = [5, 25], gravity = 30,
                 duration = [0.6, 1.1], alpha = 0.7, alpha_run = [0.7, 0],
                 color_run = [[235, 215, 170], [140, 120, 90]], scale_run = [[5, 5], [2, 2]] } };

// A fountain of cool droplets thrown up and falling back (the particle screen).
g_emitter_defs.fountain <- { pulse_rate = 90,
    particle = { sprite = "spark", direction = 270, spread = 24, speed = [300, 400], gravity = 320,
                 duration = [1.4, 1.9], alpha = 0.9, alpha_run = [0.9, 0],
                 color_run = [[200, 235, 255], [90, 150, 255]], scale_run = [[6, 6], [3, 3]] } };

// The meadow the moth flies over, in canvas units; the view shows 800 x 600 of it.
const FIELD_W = 2400;
const FIELD_H = 1800;
const LANTERN_COUNT = 40;
const BAT_COUNT = 10;
// Collision categories.
const HIT_MOTH = 1;
const HIT_LANTERN = 2;
const HIT_BAT = 4;

// Text: fonts made from DejaVu Sans, Serif and Sans Mono by make_font (tools/demo_assets/make_demo_fonts.py).
g_font_defs.demo <- { file = "fonts/demo.fnt" };
g_font_defs.serif <- { file = "fonts/serif.fnt" };
g_font_defs.mono <- { file = "fonts/mono.fnt" };
// The title menu's frames (nine slices) and its font.
g_texture_defs.button <- { file = "pictures/button.png", clampuv = true, mipmaps = false };
// Buttons at rest, under the pointer and pressed: the same frame in three colours (0-255).
g_sprite_defs.button <- { texture = "button", border = [12, 12, 12, 12], color = [80, 86, 135] };
g_sprite_defs.button_hover <- { texture = "button", border = [12, 12, 12, 12], color = [245, 180, 80] };
g_sprite_defs.button_pressed <- { texture = "button", border = [12, 12, 12, 12], color = [120, 90, 50] };
g_texture_defs.panel <- { file = "pictures/panel.png", clampuv = true, mipmaps = false };
g_sprite_defs.panel <- { texture = "panel", border = [12, 12, 12, 12] };
g_font_defs.system <- { file = "fonts/demo.fnt" };

// The turning 3D lantern in the corner (made by tools/demo_assets/make_demo_model.py): a lit, textured
// COLLADA model drawn with a GLSL material through a camera of its own.
g_texture_defs.lantern3d <- { file = "pictures/lantern3d.png" };
g_shader_defs.lit <- {
    attributes = [ { name = "position", semantic = "position", type = "vector3" },
                   { name = "normal", semantic = "normal", type = "vector3" },
                   { name = "uv", semantic = "texcoord", type = "vector2" } ],
    uniforms = [ { name = "wvp", type = "vector4f[]", property_name = "world_view_projection", internal = true },
                 { name = "world", type = "vector4f[]", property_name = "world", internal = true },
                 { name = "light_direction", type = "vector3f", internal = true },
                 { name = "light_color", type = "vector3f", internal = true },
                 { name = "ambient_color", type = "vector3f", internal = true },
                 { name = "diffuse", type = "texture", property_name = "diffuse_texture" },
                 { name = "tint", type = "vector4f" } ],
    vertex_shader = "shaders/lit.vs", pixel_shader = "shaders/lit.ps" };
g_material_defs.lantern_glass <- { shader = "lit", properties = { diffuse_texture = "lantern3d", tint = [1.0, 1.0, 1.0, 1.0] } };
g_material_defs.lantern_roof <- { shader = "lit", properties = { diffuse_texture = "lantern3d", tint = [0.5, 0.45, 0.4, 1.0] } };
g_mesh_resource_defs.lantern <- { file = "models/lantern.dae" };
g_model_defs.lantern <- { mesh = "lantern", material = { lantern_glass = "lantern_glass", lantern_roof = "lantern_roof" } };

// The title's emblem: a moth circling a lantern, a keyframed clip (see logo.nut).
g_sprite_defs.moth_still <- { texture = "moth", pivot = "center" };
g_emitter_defs.logo_glint <- { pulse_count = 1, pulse_particle_count = 14,
    particle = { sprite = "spark", spread = 360, speed = [30, 90], duration = [0.4, 0.7], alpha = 1,
                 alpha_run = [1, 0], color_run = [[255, 250, 210], [255, 160, 60]], scale_run = [[6, 6], [2, 2]] } };

// Screen layout (the window is 800 x 600): every screen's "Back" button (x, y, w, h) and the
// title menu's buttons, from the panel's top.
BACK_BUTTON <- [680, 548, 110, 40];
ROLLBACK_BUTTON <- [420, 548, 250, 40];  // the network screen's
const MENU_FIRST_BUTTON_Y = 60;
const MENU_BUTTON_STEP = 48;
// The sound screen's rows of category volumes.
const SOUND_FIRST_ROW_Y = 110;
const SOUND_ROW_STEP = 60;
const SOUND_MINUS_X = 340;
