// The bunny picture, written by the runner at the size asked for (SW x SH). Without mipmaps,
// as LÖVE draws its images by default: a sprite drawn at its own size never needs them, and
// trilinear filtering with anisotropy costs the software rasterizer twice the fill.
g_texture_defs.bunny <- { file = "pictures/bunny.png", clampuv = true, mipmaps = false };
g_sprite_defs.bunny <- { texture = "bunny" };
