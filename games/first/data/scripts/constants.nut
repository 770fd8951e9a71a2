g_texture_defs.moth <- { file = "pictures/moth.png" };
g_sprite_defs.moth <- { texture = "moth", pivot = "center" };
