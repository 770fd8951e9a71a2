// The 2D affine transform of sprites, entities, widgets and clips, and of the quad batch's
// vertex writer: (x, y) ↦ (a·x + c·y + tx, b·x + d·y + ty).
#pragma once

namespace me {

struct Transform2d {
    float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    void apply(float x, float y, float& ox, float& oy) const {
        ox = a * x + c * y + tx;
        oy = b * x + d * y + ty;
    }
    // This transform followed by `parent`.
    Transform2d then(const Transform2d& p) const {
        return {p.a * a + p.c * b, p.b * a + p.d * b, p.a * c + p.c * d,
                p.b * c + p.d * d, p.a * tx + p.c * ty + p.tx, p.b * tx + p.d * ty + p.ty};
    }
};

}  // namespace me
