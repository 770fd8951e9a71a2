// The bunny picture, written by the runner at the size asked for (SW x SH).
g_texture_defs.bunny <- { file = "pictures/bunny.png", clampuv = true, mipmaps = false };
g_sprite_defs.bunny <- { texture = "bunny" };
