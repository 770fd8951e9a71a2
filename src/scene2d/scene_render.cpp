// The scene's drawing pass: layers from −16 to 16, objects in list order, everything through the
// quad batch with premultiplied colours.
#include <cmath>

#include "render/quad_batch.h"
#include "render/render_device.h"
#include "render/texture.h"
#include "scene2d/scene.h"
#include "scene2d/view2d.h"

namespace me {

namespace {

// More tiles than this for one repeating object draws none of them: such a tile is far smaller
// than a pixel and the loop would stall the frame.
constexpr double kMaxTiles = 1 << 20;

void draw_repeating(const SceneObject& o, const Sprite& s, const Transform2d& m, uint32_t color, QuadBatch& batch) {
    const float px = s.pivot[0], py = s.pivot[1], w = s.size[0], h = s.size[1];
    float X0, Y0, X1, Y1;
    m.apply(-px, -py, X0, Y0);
    m.apply(w - px, h - py, X1, Y1);
    // A rotated or mirrored object can give a negative extent: tile by its size.
    const float TW = std::fabs(X1 - X0), TH = std::fabs(Y1 - Y0);
    if (o.repeat_x && !(TW > 0)) return;
    if (o.repeat_y && !(TH > 0)) return;
    if (w == 0 || h == 0) return;
    const float W = g_render->view_size[0], H = g_render->view_size[1];
    float x = X0, y = Y0;
    if (o.repeat_x) {
        x = std::fmod(X0, TW);
        if (x > 0) x -= TW;
    }
    if (o.repeat_y) {
        y = std::fmod(Y0, TH);
        if (y > 0) y -= TH;
    }
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    const double columns = o.repeat_x ? std::ceil((double(W) - x) / TW) + 1 : 1;
    const double rows = o.repeat_y ? std::floor((double(H) - y) / TH) + 1 : 1;
    if (columns < 1 || rows < 1 || columns * rows > kMaxTiles) return;
    const int cols = int(columns), nrows = int(rows);
    Transform2d tile;
    if (o.repeat_x) tile.a = TW / w, tile.d = TH / h;
    for (int r = 0; r < nrows; ++r) {
        const float row = y + float(r) * TH;
        if (o.repeat_y && row > H) break;
        for (int c = 0; c < cols; ++c) {
            const float column = x + float(c) * TW;
            if (o.repeat_x && column >= W) break;
            tile.tx = column, tile.ty = row;
            QuadVertex* v = batch.reserve(s.texture.get(), 1);
            if (!v) return;
            QuadBatch::Writer(tile).sprite(v, px, py, w, h, color, s.uv);
        }
    }
}

// The object's own sprite or texture frame, with its local scale and shear, tiled when it repeats.
void draw_sprite(SceneObject& o, const Sprite& s, QuadBatch& batch) {
    const float r = o.color[0], g = o.color[1], b = o.color[2], a = o.color[3];
    const uint32_t color =
        pack_color(s.color[0] * a * r, s.color[1] * a * g, s.color[2] * a * b, s.color[3] * o.occlusion * a);
    Transform2d m = o.scaled_world();
    if (o.draw_flags & SceneObject::kDrawShear) {
        const float shx = o.shear[0], shy = o.shear[1];
        const Transform2d n = m;
        m.a = n.a + shy * n.c, m.b = n.b + shy * n.d;
        m.c = n.c + shx * n.a, m.d = n.d + shx * n.b;
    }
    if (o.repeat_x || o.repeat_y) {
        draw_repeating(o, s, m, color, batch);
    } else if (QuadVertex* v = batch.reserve(s.texture.get(), 1)) {
        QuadBatch::Writer(m).sprite(v, s.pivot[0], s.pivot[1], s.size[0], s.size[1], color, s.uv);
    }
}

}  // namespace

void SceneText::draw(SceneObject& o, QuadBatch& batch, const float c[4], float occlusion) {
    const float a = c[3];
    const float color[4] = {c[0] * a, c[1] * a, c[2] * a, a * occlusion};
    block.draw(batch, color, o.scaled_world());
}

void SceneLine::draw(SceneObject& o, QuadBatch& batch, const float c[4], float occlusion) {
    if (!texture) return;
    const Transform2d& w = o.world();
    const float dx = end[0] - w.tx, dy = end[1] - w.ty;
    const float len = std::sqrt(dx * dx + dy * dy);
    if (!(len > 0)) return;
    const float nx = -dy / len * 0.5f, ny = dx / len * 0.5f;
    const float a = c[3];
    const uint32_t color = pack_color(c[0] * a, c[1] * a, c[2] * a, a * occlusion);
    if (QuadVertex* v = batch.reserve(texture.get(), 1)) {
        const float corners[8] = {w.tx - nx, w.ty - ny, w.tx + nx, w.ty + ny,
                                  end[0] - nx, end[1] - ny, end[0] + nx, end[1] + ny};
        const float uv[8] = {0, 0, 1, 0, 0, 1, 1, 1};
        QuadBatch::Writer(Transform2d()).quad(v, corners, color, uv);
    }
}

void Scene::draw_object(SceneObject& o, QuadBatch& batch) {
    SceneContent* c = o.content.get();
    if (o.color[3] == 0) {
        // Nothing of this object is visible, but content with its own alpha still draws.
        if (c && c->draws_when_transparent()) c->draw(o, batch, o.color, o.occlusion);
        return;
    }
    const bool under = c && c->draws_under();
    if (under) c->draw(o, batch, o.color, o.occlusion);
    if (const Sprite* s = o.shown_sprite(); s && !s->invisible && s->texture) draw_sprite(o, *s, batch);
    if (o.text) o.text->draw(o, batch, o.color, o.occlusion);
    if (c && !under) c->draw(o, batch, o.color, o.occlusion);
}

void Scene::render_2d() {
    if (!view || !g_render) return;
    Ref<Scene> keep(this);
    const Pass2d pass(*g_render, view.get());
    for (Layer& l : layers_)
        for (SceneObject* o = l.first; o; o = o->next_in_layer())
            if (o->enabled) draw_object(*o, pass.batch());
}

}  // namespace me
