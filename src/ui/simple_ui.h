// SimpleUI: a small retained widget system for menus and HUDs. A UI holds layers; each layer
// has a root widget and its own View2d canvas; widgets form a tree of rectangles. Presses of the
// six pointer slots (mouse left and right, touches 0 to 3) go to the widget under the pointer or
// to the widget that captured the slot; hovering is tracked per slot; layers draw in order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/object.h"
#include "core/script_value.h"
#include "core/string.h"
#include "scene2d/font.h"
#include "scene2d/sprite.h"
#include "scene2d/text_block.h"
#include "scene2d/transform_node.h"
#include "scene2d/view2d.h"

namespace me {

class QuadBatch;

namespace simpleui {

constexpr int kPointerSlots = 6;

class UI;

// Widgets share the tree links of the 2D nodes but keep no world matrix: a widget's placement is
// a translation by its frame and scroll offset, composed on the way down each draw and hit test,
// and the frame fields are written directly, so a cache would only add invalidation to them.
class Widget : public GameObject, public TreeLinks<Widget, Ref<Widget>> {
    ME_DECLARE_CLASS()
public:
    Widget() = default;
    ~Widget() override;

    // Leaves its parent and becomes this widget's last child; the UI follows into its subtree.
    void add_child(Widget* child);
    // Leaves the parent; the subtree leaves its UI.
    void remove_from_parent();
    // The widget hit at p (in the parent's content coordinates), or null.
    Widget* hit(float px, float py);
    // Runs "on_update" here and then in every child (parents first).
    void update_tree(float dt);
    // Draws itself and its children; m places the parent's content, alpha is inherited.
    void draw(QuadBatch& batch, const Transform2d& m, float alpha);
    virtual void render(QuadBatch&, const Transform2d&, float) {}
    void set_ui(UI* ui);

    UI* ui = nullptr;
    float frame_position[2] = {0, 0};
    float frame_size[2] = {0, 0};
    float local_frame_position[2] = {0, 0};
    float color[4] = {1, 1, 1, 1};
    bool hidden = false;
    bool disabled = false;
    bool is_void = false;
};

class SpriteWidget : public Widget {
    ME_DECLARE_CLASS()
public:
    void set_sprite(Ref<Sprite> s);
    void render(QuadBatch& batch, const Transform2d& m, float alpha) override;

    Ref<Sprite> sprite;
    SpritePlayer player;
    int32_t mode = 0;  // 0 centre, 1 scale to fill
    float offset[2] = {0, 0};
};

class Label : public Widget {
    ME_DECLARE_CLASS()
public:
    Label();
    void set_text(const char* utf8);
    // The text shrunk (never grown) to fit the frame, placed by the alignment.
    void render(QuadBatch& batch, const Transform2d& m, float alpha) override;

    TextBlock block;  // font "system", no wrapping, scale 1
    float offset[2] = {0, 0};
    int32_t alignment = 0x22;
};

class Layer : public GameObject {
    ME_DECLARE_CLASS()
public:
    // `new_root` (sized w × h) becomes the root and a new view of the screen's size the canvas.
    void init_screen_canvas(Widget* new_root, float w, float h);

    UI* ui = nullptr;
    ScriptValue name;
    Ref<Widget> root;
    Ref<View2d> canvas;
};

class UI : public GameObject {
    ME_DECLARE_CLASS()
public:
    ~UI() override;
    void add_layer(Layer* layer);
    // The widget under pointer slot s, or null (roots are transparent).
    Widget* widget_under(int slot);
    // True when a widget received the pointer key.
    bool handle_key(int key, bool down);
    void update(float dt);
    void render();

    std::vector<Ref<Layer>> layers;
    WeakRef<Widget> captured[kPointerSlots];
    WeakRef<Widget> hovered[kPointerSlots];
};

// The pointer slot of a key: 0 and 1 for the left and right mouse buttons, 2 to 5 for the
// touches; −1 for every other key.
int slot_of_key(int key);
// The slot's pointer in screen pixels.
void pointer_position(int slot, float& x, float& y);

// Script calls the UI makes; wire_engine() installs the bindings' (unit tests record them instead).
struct Callbacks {
    void (*key)(Widget& w, bool down, int key) = nullptr;
    void (*hovered)(Widget& w, int slot, bool hovered) = nullptr;
    void (*update)(Widget& w, float dt) = nullptr;
};
extern Callbacks g_callbacks;

}  // namespace simpleui
}  // namespace me
