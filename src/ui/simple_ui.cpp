/*
 * Hit-tests, updates and draws the widget tree, renders sprites and text, and lets the UI route
 * pointer keys and track hovering across layers. Each layer maps a screen pointer into its own
 * canvas. A hit test then walks down from the root, and each widget moves the point by its frame
 * position and scroll (local_frame_position); drawing composes the same translation on the way
 * down. UI::update sets each slot's hovered widget before it runs the update callbacks, parents
 * first. Both walks copy their lists so that script callbacks may change the tree or the layers.
 * Script code is reached only through g_callbacks, and every call site checks its pointer for null
 * first.
 */
#include "ui/simple_ui.h"

#include <algorithm>
#include <cmath>

#include "input/input.h"
#include "render/quad_batch.h"
#include "render/render_device.h"
#include "render/texture.h"
#include "resources/resource_type.h"
#include "scene2d/view2d.h"

namespace me {
namespace simpleui {

// Each class info names its base's info, so SpriteWidget and Label derive from Widget, and Widget,
// Layer and UI derive from GameObject.
ClassInfo Widget::class_info("SimpleUIWidget", "SimpleUIWidget", &GameObject::class_info);
ClassInfo SpriteWidget::class_info("SimpleUISprite", "SimpleUISprite", &Widget::class_info);
ClassInfo Label::class_info("SimpleUILabel", "SimpleUILabel", &Widget::class_info);
ClassInfo Layer::class_info("SimpleUILayer", "SimpleUILayer", &GameObject::class_info);
ClassInfo UI::class_info("SimpleUI", "SimpleUI", &GameObject::class_info);

// Its pointers start null; each call site tests its own pointer, so the UI still routes and tracks
// hovering with no hooks installed.
Callbacks g_callbacks;

namespace {
// First of four consecutive touch key codes. slot_of_key maps them to slots 2 to 5, and UI::update
// reads their held state at the same offsets.
constexpr int kTouchKey0 = 209;

Transform2d translation(float x, float y) {
    Transform2d t;
    t.tx = x, t.ty = y;
    return t;
}
}  // namespace

int slot_of_key(int key) {
    if (key == MOUSE_LEFT) return 0;
    if (key == MOUSE_RIGHT) return 1;
    // Example: kTouchKey0 + 3 gives slot 5, the last of kPointerSlots; kTouchKey0 + 4 falls
    // through to -1.
    if (key >= kTouchKey0 && key < kTouchKey0 + 4) return 2 + (key - kTouchKey0);
    return -1;
}

void pointer_position(int slot, float& x, float& y) {
    // Zeroed first, so a missing input object or an out-of-range slot yields (0, 0) rather than
    // leaving the caller's values.
    x = y = 0;
    if (!g_input) return;
    if (slot == 0 || slot == 1) {
        // Both mouse slots read the single mouse position; they differ only in which button key
        // maps to them.
        x = g_input->mouse_fx, y = g_input->mouse_fy;
    } else if (slot >= 2 && slot < kPointerSlots) {
        // Slot s reads touch[s - 2], so slot 2 is the first touch.
        x = g_input->touch[slot - 2][0], y = g_input->touch[slot - 2][1];
    }
}

// --- Widget -------------------------------------------------------------------------------------

Widget::~Widget() {
    // Clears the UI pointer through each child's subtree as this widget goes away, since the
    // children may still be held by other references.
    for (Ref<Widget>& c : children) c->set_ui(nullptr);
}

// Recurses so that every descendant holds the same UI pointer, which the hover and capture queries
// read.
void Widget::set_ui(UI* u) {
    ui = u;
    for (Ref<Widget>& c : children) c->set_ui(u);
}

void Widget::add_child(Widget* child) {
    // A widget may not become its own or its ancestor's child: that would make a cycle of
    // references.
    if (!child || has_in_ancestry(child)) return;
    // Holds the child while it leaves its old parent, whose list may hold the only reference,
    // until link_child takes it.
    Ref<Widget> keep(child);
    // Removing first means re-adding a child to its own parent moves it to the end instead of
    // listing it twice.
    child->remove_from_parent();
    link_child(child);
    // The child's subtree adopts this widget's UI, which is null when this widget is outside any
    // UI.
    child->set_ui(ui);
}

void Widget::remove_from_parent() {
    if (!parent) return;
    // Unlinking may drop the last reference to this widget; keep holds it alive through set_ui.
    Ref<Widget> keep(this);
    unlink_from_parent();
    set_ui(nullptr);
}

Widget* Widget::hit(float px, float py) {
    if (hidden || is_void) return nullptr;
    // The point is in the parent's content space and the edges count as inside. A hidden or void
    // widget rejects its whole subtree.
    if (px < frame_position[0] || py < frame_position[1] || px > frame_position[0] + frame_size[0] ||
        py > frame_position[1] + frame_size[1])
        return nullptr;
    // A disabled widget claims the hit itself without asking its children.
    if (disabled) return this;
    // Converts the point to this widget's content space: frame at (100, 50), scroll (0, 20) and
    // point (110, 60) give (10, 30).
    const float lx = local_frame_position[0] + (px - frame_position[0]);
    const float ly = local_frame_position[1] + (py - frame_position[1]);
    // Tries the children last to first, so the one drawn on top wins.
    for (size_t i = children.size(); i-- > 0;)
        if (Widget* w = children[i]->hit(lx, ly)) return w;
    return this;
}

void Widget::update_tree(float dt) {
    // Keeps this widget alive in case its own callback removes it from its parent.
    Ref<Widget> keep(this);
    // The parent's callback runs before its children's, so the children see whatever changes it
    // made.
    if (g_callbacks.update) g_callbacks.update(*this, dt);
    // A callback may add or remove children: walk a copy.
    std::vector<Ref<Widget>> list = children;
    for (Ref<Widget>& c : list) c->update_tree(dt);
}

void Widget::draw(QuadBatch& batch, const Transform2d& m, float alpha) {
    if (hidden) return;
    // Applies the same translation as hit, then the parent's transform m: content point c lands at
    // frame_position + (c - local_frame_position).
    const Transform2d local =
        translation(frame_position[0] - local_frame_position[0], frame_position[1] - local_frame_position[1]).then(m);
    // Only color[3] passes down, multiplied at each level: alpha 0.5 under a parent at 0.5 draws
    // at 0.25.
    const float a = color[3] * alpha;
    // The widget draws before its children, so they appear over it.
    render(batch, local, a);
    for (Ref<Widget>& c : children) c->draw(batch, local, a);
}

// --- Sprite widget ------------------------------------------------------------------------------

void SpriteWidget::set_sprite(Ref<Sprite> s) {
    sprite = std::move(s);
    // Playback is reset before the load check, so a failed load leaves no state from the old
    // sprite.
    player.reset();
    // A sprite that fails to load is dropped, and render then draws nothing.
    if (sprite && !sprite->ensure_loaded()) sprite.reset();
    player.flags = SpritePlayer::kLooping | SpritePlayer::kLoopFixed;
    if (sprite) player.start(*sprite, 0);
}

namespace {

// Texture coordinate at fractions (f, g) across a sprite's corners.
void uv_at(const float uv[8], float f, float g, float& u, float& v) {
    // Bilinear interpolation over corner pairs ordered top-left, top-right, bottom-left,
    // bottom-right. f moves along the top and bottom edges and g between them; for example, f 0.5
    // and g 0 give the middle of the top edge.
    const float top_u = uv[0] + (uv[2] - uv[0]) * f, top_v = uv[1] + (uv[3] - uv[1]) * f;
    const float bottom_u = uv[4] + (uv[6] - uv[4]) * f, bottom_v = uv[5] + (uv[7] - uv[5]) * f;
    u = top_u + (bottom_u - top_u) * g;
    v = top_v + (bottom_v - top_v) * g;
}

}  // namespace

void SpriteWidget::render(QuadBatch& batch, const Transform2d& m, float alpha) {
    const Sprite* s = sprite ? sprite->shown(player) : nullptr;
    if (!s || s->invisible || !s->texture) return;
    const uint32_t color =
        pack_color(s->color[0] * alpha, s->color[1] * alpha, s->color[2] * alpha, s->color[3] * alpha);
    const float w = frame_size[0], h = frame_size[1];
    const float sw = s->size[0], sh = s->size[1];
    // Written as !(x > 0) so that NaN sizes also return, which guards every division by sw and sh
    // below.
    if (!(sw > 0) || !(sh > 0)) return;
    if (mode == 0) {
        // Centre mode shrinks to fit but never enlarges: a 200×100 sprite in a 100×100 frame gets
        // k 0.5.
        const float k = std::min({1.0f, w / sw, h / sh});
        Transform2d local;
        local.a = local.d = k;
        // Centres the scaled sprite, adds the scaled pivot and floors the result to a whole pixel
        // before the offset: w 120, sw 100, k 1 and pivot 50 give floor(10 + 50) = 60.
        local.tx = std::floor((w - k * sw) / 2 + s->pivot[0] * k) + offset[0];
        local.ty = std::floor((h - k * sh) / 2 + s->pivot[1] * k) + offset[1];
        const Transform2d placed = local.then(m);
        if (QuadVertex* v = batch.reserve(s->texture.get(), 1))
            QuadBatch::Writer(placed).sprite(v, s->pivot[0], s->pivot[1], sw, sh, color, s->uv);
        return;
    }
    if (!s->has_border) {
        Transform2d local;
        // Fill mode stretches each axis separately to the frame, so the sprite's aspect ratio is
        // not kept.
        local.a = w / sw, local.d = h / sh;
        local.tx = offset[0] + s->pivot[0] * local.a, local.ty = offset[1] + s->pivot[1] * local.d;
        const Transform2d placed = local.then(m);
        if (QuadVertex* v = batch.reserve(s->texture.get(), 1))
            QuadBatch::Writer(placed).sprite(v, s->pivot[0], s->pivot[1], sw, sh, color, s->uv);
        return;
    }
    // Nine slices: the border columns and rows keep their size (shrunk together, never grown,
    // when the frame is smaller than the borders); the middle stretches.
    const float L = s->border[0], R = s->border[1], T = s->border[2], B = s->border[3];
    // The borders shrink together only when they exceed the frame: L 10, R 10 and w 15 give kx
    // 0.75. The second test keeps the divisor nonzero.
    const float kx = L + R > w && L + R > 0 ? w / (L + R) : 1.0f;
    const float ky = T + B > h && T + B > 0 ? h / (T + B) : 1.0f;
    // Frame-space column edges. When the borders shrink to fill the frame, the middle column has
    // zero width: w 15 gives edges 7.5 and 7.5.
    const float xs[4] = {0, L * kx, w - R * kx, w};
    const float ys[4] = {0, T * ky, h - B * ky, h};
    // Texture fractions of the same edges, measured against the sprite's size rather than the
    // frame's, so the borders sample the same texels at any frame size.
    const float fs[4] = {0, L / sw, 1 - R / sw, 1};
    const float gs[4] = {0, T / sh, 1 - B / sh, 1};
    // The nine quads are placed in frame space with only the offset; the pivot is not applied on
    // this path.
    const QuadBatch::Writer writer(translation(offset[0], offset[1]).then(m));
    // Reserves all nine quads at once, four vertices each, hence v += 4. A failed reserve draws
    // nothing.
    QuadVertex* v = batch.reserve(s->texture.get(), 9);
    if (!v) return;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col, v += 4) {
            float uv[8];
            uv_at(s->uv, fs[col], gs[row], uv[0], uv[1]);              // top-left
            uv_at(s->uv, fs[col + 1], gs[row], uv[2], uv[3]);          // top-right
            uv_at(s->uv, fs[col], gs[row + 1], uv[4], uv[5]);          // bottom-left
            uv_at(s->uv, fs[col + 1], gs[row + 1], uv[6], uv[7]);      // bottom-right
            writer.rect(v, xs[col], ys[row], xs[col + 1], ys[row + 1], color, uv);
        }
}

// --- Label --------------------------------------------------------------------------------------

Label::Label() { block.set_font(get_font("system")); }

void Label::set_text(const char* utf8) { block.set_text(utf8); }

void Label::render(QuadBatch& batch, const Transform2d& m, float alpha) {
    // Without a font texture there is nothing to sample.
    if (!block.font || !block.font->texture) return;
    const TextLayout* layout = block.layout();
    if (!layout || layout->quads.empty()) return;
    const float w = frame_size[0], h = frame_size[1];
    const float tw = layout->text_width, th = layout->text_height;
    float k = 1;
    // Shrinks only: a 200-wide text in a 100-wide frame gets k 0.5, while a zero text size leaves
    // k unchanged.
    if (tw > 0) k = std::min(k, w / tw);
    if (th > 0) k = std::min(k, h / th);
    // Stops on zero or negative frames and on NaN.
    if (!(k > 0)) return;
    // The low nibble sets the horizontal and the high nibble the vertical placement: 0 start, 1
    // end, 2 centre. Any other value acts as start.
    const int horizontal = alignment & 0xF, vertical = (alignment >> 4) & 0xF;
    float x = 0, y = 0;
    // With w 100, tw 60 and k 1, end gives x 40 and centre gives x 20.
    if (horizontal == 1) x = std::floor(w - tw * k);
    if (horizontal == 2) x = std::floor((w - tw * k) / 2);
    if (vertical == 1) y = std::floor(h - th * k);
    if (vertical == 2) y = std::floor((h - th * k) / 2);
    Transform2d local;
    local.a = local.d = k;
    local.tx = x + offset[0], local.ty = y + offset[1];
    // The text takes the widget's rgb times the inherited alpha, which already includes color[3]
    // from draw.
    const float c[4] = {color[0] * alpha, color[1] * alpha, color[2] * alpha, alpha};
    block.draw(batch, c, local.then(m));
}

// --- Layer and UI -------------------------------------------------------------------------------

void Layer::init_screen_canvas(Widget* new_root, float w, float h) {
    // The old root leaves the UI before its reference is replaced.
    if (root) root->set_ui(nullptr);
    root = Ref<Widget>(new_root);
    if (root) {
        root->frame_size[0] = w, root->frame_size[1] = h;
        // The UI pointer may still be null here; add_layer sets it on the root later.
        root->set_ui(ui);
    }
    // Each call makes a new canvas, replacing any earlier one.
    canvas = Ref<View2d>(new View2d());
    canvas->set_viewport_size(w, h);
    canvas->set_canvas_size(w, h);
}

UI::~UI() {
    for (Ref<Layer>& l : layers) {
        // Layers and widgets may outlive the UI through other references. Clearing their back
        // pointers stops hover and capture queries from reaching this UI.
        l->ui = nullptr;
        if (l->root) l->root->set_ui(nullptr);
    }
}

void UI::add_layer(Layer* layer) {
    if (!layer) return;
    layer->ui = this;
    if (layer->root) layer->root->set_ui(this);
    // Appended last, so this layer draws on top and is hit-tested first; nothing stops the same
    // layer from being added twice.
    layers.emplace_back(layer);
}

Widget* UI::widget_under(int slot) {
    float sx, sy;
    pointer_position(slot, sx, sy);
    // Searches from the top layer down, each with its own canvas mapping.
    for (size_t i = layers.size(); i-- > 0;) {
        Layer& l = *layers[i];
        if (!l.canvas || !l.root) continue;
        float x, y;
        l.canvas->screen_to_canvas(sx, sy, x, y);
        Widget* w = l.root->hit(x, y);
        // A hit on a root alone passes through to lower layers, so roots are transparent; a hit on
        // any other widget ends the search.
        if (w && w != l.root.get()) return w;
    }
    return nullptr;
}

bool UI::handle_key(int key, bool down) {
    const int s = slot_of_key(key);
    if (s < 0) return false;
    // A capture wins wherever the pointer is. The Ref keeps the receiver alive through the script
    // call.
    Ref<Widget> receiver(captured[s].get());
    if (!receiver) receiver = Ref<Widget>(widget_under(s));
    if (!receiver) return false;
    // Returns true even without a key hook, since a receiver was found.
    if (g_callbacks.key) g_callbacks.key(*receiver, down, key);
    return true;
}

void UI::update(float dt) {
    Ref<UI> keep(this);
    // Stores the new hover before running the callbacks, so they see it; the old widget hears
    // false before the new one hears true, and both are held while scripts run.
    auto set_hover = [&](int s, Widget* w) {
        Ref<Widget> old(hovered[s].get());
        if (old.get() == w) return;
        Ref<Widget> now(w);
        hovered[s].set(w);
        if (old && g_callbacks.hovered) g_callbacks.hovered(*old, s, false);
        if (now && g_callbacks.hovered) g_callbacks.hovered(*now, s, true);
    };
    // Both mouse slots share the one mouse position, so one hit test serves both.
    Ref<Widget> first(widget_under(0));
    set_hover(0, first.get());
    set_hover(1, first.get());
    for (int s = 2; s < kPointerSlots; ++s) {
        // A touch slot hovers only while its key is held; once it is released, the slot's hover is
        // cleared.
        const bool down = g_input && (g_input->keys[kTouchKey0 + s - 2] & KEY_HELD);
        set_hover(s, down ? widget_under(s) : nullptr);
    }
    // Copied so that a layer added during an update neither breaks this loop nor gets updated this
    // frame.
    std::vector<Ref<Layer>> list = layers;
    for (Ref<Layer>& l : list) {
        Ref<Widget> root = l->root;
        if (l->canvas && root && !root->hidden) root->update_tree(dt);
    }
}

void UI::render() {
    if (!g_render) return;
    for (Ref<Layer>& l : layers) {
        if (!l->canvas) continue;
        // A layer with nothing to show still takes its pass, which may clear the screen.
        const Pass2d pass(*g_render, l->canvas.get());
        // Each root starts from a default transform at full alpha.
        if (l->root && !l->root->hidden) l->root->draw(pass.batch(), Transform2d(), 1.0f);
    }
}

}  // namespace simpleui
}  // namespace me
