// The script classes SimpleUI, SimpleUILayer, SimpleUIWidget, SimpleUISprite and SimpleUILabel,
// and the callbacks the UI makes into widgets' script instances.
#include "ui/ui_bindings.h"

#include <cstring>

#include "core/format.h"
#include "math/vector_args.h"
#include "render/render_device.h"
#include "resources/resource_type.h"
#include "script/binding_kit.h"
#include "ui/simple_ui.h"

namespace me {

using namespace simpleui;

namespace {

// Method names called on a widget's script instance, which a script class derived from
// SimpleUIWidget supplies.
ScriptName on_key_down("on_key_down"), on_key_up("on_key_up"), on_hovered("on_hovered"), on_update("on_update");

// Documentation of the four script callbacks made by call_key, call_hovered and call_update below.
const CallbackDoc key_down_doc("SimpleUIWidget instance", "on_key_down", "key",
                               "A pointer key went down on the widget (the captured one, else the topmost under the pointer).");
const CallbackDoc key_up_doc("SimpleUIWidget instance", "on_key_up", "key", "A pointer key went up on the widget.");
const CallbackDoc hovered_doc("SimpleUIWidget instance", "on_hovered", "slot, hovered",
                              "A pointer slot's hovered widget changed: false to the old one, then true to the new one.");
const CallbackDoc update_doc("SimpleUIWidget instance", "on_update", "dt",
                             "Every SimpleUI update, for each widget of each layer whose root is not hidden, parents first.");

void call_key(Widget& w, bool down, int key) {
    ScriptValue self(w.instance());
    // Presses and releases share one hook; down picks which script method receives the key.
    call_method(nullptr, &self, down ? on_key_down : on_key_up, {key});
}
void call_hovered(Widget& w, int slot, bool hovered) {
    ScriptValue self(w.instance());
    // Sends the slot and the new hover state to on_hovered, once to the old widget with false and
    // once to the new one with true.
    call_method(nullptr, &self, on_hovered, {slot, hovered});
}
void call_update(Widget& w, float dt) {
    ScriptValue self(w.instance());
    call_method(nullptr, &self, on_update, {dt});
}

// A pointer slot argument: an integer, -1 when it names no slot.
int slot_of(SQInteger s) { return (s >= 0 && s < kPointerSlots) ? int(s) : -1; }

// --- SimpleUI -----------------------------------------------------------------------------------

void ui_add_widget_to_layer(UI& ui, const char* name, Widget* w) {
    // The first layer that matches wins; a layer without a root is skipped even when its name
    // matches.
    for (Ref<Layer>& l : ui.layers) {
        const char* layer_name = l->name.string();
        // A null name never matches.
        if (layer_name && !std::strcmp(layer_name, name) && l->root) {
            // add_child detaches w from any former parent and gives its subtree this UI.
            l->root->add_child(w);
            return;
        }
    }
    // When no layer matches, w stays wherever it was.
    log_error(format("SimpleUI::add_widget_to_layer(): Layer '%1' not found.", name));
}

// Down is fixed per binding, so handle_key_down and handle_key_up share one body.
template <bool Down>
bool ui_handle_key(UI& ui, SQInteger key) {
    return ui.handle_key(int(key), Down);
}

// --- SimpleUILayer ------------------------------------------------------------------------------

Pushed layer_init_screen_canvas(HSQUIRRELVM v, Layer& l) {
    // The root is a plain widget made through its script class, like one a script makes.
    SQInteger top = sq_gettop(v);
    // Calls the Widget script class with the root table as its only argument, like a script
    // calling SimpleUIWidget(). The new instance is left on the stack.
    sq_pushobject(v, Widget::class_info.script_class.handle());
    sq_pushroottable(v);
    // On failure the stack is restored to where it started.
    if (SQ_FAILED(sq_call(v, 1, SQTrue, SQTrue))) {
        sq_settop(v, top);
        return {SQ_ERROR};  // the constructor's own error stands
    }
    // The new instance is on top of the stack. init_screen_canvas stores its native widget in a
    // Ref before the stack is reset.
    Widget* root = cast<Widget>(native_object_at(v, -1));
    // Without a render device, the root and the canvas are sized 0 by 0.
    const float w = g_render ? float(g_render->screen_width) : 0.0f;
    const float h = g_render ? float(g_render->screen_height) : 0.0f;
    l.init_screen_canvas(root, w, h);
    sq_settop(v, top);
    return {0};
}

// The name is kept as the script's own string value.
void layer_set_name(HSQUIRRELVM v, Layer& l, const char*) { l.name = ScriptValue::from_stack(v, 2); }

ScriptValue layer_get_root_widget(Layer& l) {
    // Returns null when there is no root or the root has no script instance.
    if (!l.root || !l.root->has_instance()) return ScriptValue();
    return ScriptValue(l.root->instance());
}

// --- SimpleUIWidget -----------------------------------------------------------------------------

template <float (Widget::*Field)[2]>
Vec2 w_get2(Widget& w) {
    // One template serves each two-float field; the member pointer picks frame_position,
    // frame_size or local_frame_position.
    return {(w.*Field)[0], (w.*Field)[1]};
}
template <float (Widget::*Field)[2]>
void w_set2(Widget& w, Vec2 p) {
    (w.*Field)[0] = p.x, (w.*Field)[1] = p.y;
}
// The frame setters only store values; draw and hit read the frame each time, so no layout step
// follows.
float w_get_frame_width(Widget& w) { return w.frame_size[0]; }
void w_set_frame_width(Widget& w, float f) { w.frame_size[0] = f; }
float w_get_frame_height(Widget& w) { return w.frame_size[1]; }
void w_set_frame_height(Widget& w, float f) { w.frame_size[1] = f; }
void w_init(Widget&) {}
Color w_get_color(Widget& w) { return {w.color[0], w.color[1], w.color[2], w.color[3]}; }
void w_set_color(Widget& w, Color c) { w.color[0] = c.r, w.color[1] = c.g, w.color[2] = c.b, w.color[3] = c.a; }
// Uses the same mapping as key routing, so scripts can index hover and capture with it.
SQInteger w_mouse_index_from_key(Widget&, SQInteger key) { return slot_of_key(int(key)); }
bool w_is_mouse_hovering(Widget& w, SQInteger s) {
    // slot_of turns an out-of-range script integer into -1, which every slot helper here treats as
    // no slot.
    int slot = slot_of(s);
    // Always false for a widget outside a UI.
    return w.ui && slot >= 0 && w.ui->hovered[slot].get() == &w;
}
bool w_is_any_mouse_hovering(Widget& w) {
    bool any = false;
    // Checks all six slots; the result stays false when the widget has no UI.
    for (int s = 0; w.ui && s < kPointerSlots; ++s) any = any || w.ui->hovered[s].get() == &w;
    return any;
}
void w_capture_mouse(Widget& w, SQInteger s) {
    int slot = slot_of(s);
    // Replaces whichever widget held the slot.
    if (w.ui && slot >= 0) w.ui->captured[slot].set(&w);
}
void w_release_mouse(Widget& w, SQInteger s) {
    int slot = slot_of(s);
    // Releases only this widget's own capture, so one widget cannot end another's.
    if (w.ui && slot >= 0 && w.ui->captured[slot].get() == &w) w.ui->captured[slot].set(nullptr);
}
Vec2 w_mouse_to_local(Widget& w, SQInteger s) {
    int slot = slot_of(s);
    if (!w.ui || slot < 0) return {0, 0};
    // Walks up to the tree's root to find which layer, and so which canvas, the widget belongs to.
    Widget* root = &w;
    while (root->parent) root = root->parent;
    const View2d* view = nullptr;
    // There is no break, so when several layers share one root, the last one's canvas is used.
    for (Ref<Layer>& l : w.ui->layers)
        if (l->root.get() == root) view = l->canvas.get();
    // A widget under no layer's root gets (0, 0).
    if (!view) return {0, 0};
    float sx, sy, x, y;
    pointer_position(slot, sx, sy);
    view->screen_to_canvas(sx, sy, x, y);
    // Reverses hit's step at each level, starting with the widget's own frame, so the result is in
    // its content space. Example: root frame (0, 0); widget frame (100, 50) with scroll (0, 20);
    // the pointer at canvas (110, 60) gives (10, 30).
    for (Widget* a = &w; a; a = a->parent) {
        x += a->local_frame_position[0] - a->frame_position[0];
        y += a->local_frame_position[1] - a->frame_position[1];
    }
    return {x, y};
}

// --- SimpleUISprite and SimpleUILabel ------------------------------------------------------------

void s_set_sprite(SpriteWidget& w, ResourceName name) {
    // A null name passes an empty sprite, which clears what the widget shows.
    Ref<Sprite> sprite;
    if (name.name) {
        Ref<ResourceObject> r = get_resource(resource_types::sprite, name.name);
        sprite = Ref<Sprite>(cast<Sprite>(r.get()));
    }
    w.set_sprite(std::move(sprite));
}
void s_set_offset(SpriteWidget& w, Vec2 p) { w.offset[0] = p.x, w.offset[1] = p.y; }
// Mode is fixed per binding, 0 or 1. render treats any nonzero mode as fill.
template <int Mode>
void s_set_mode(SpriteWidget& w) {
    w.mode = Mode;
}

void l_set_text(Label& l, const char* text) { l.set_text(text); }
// The offset shifts the text after alignment, in frame units, before the parent transform.
void l_set_offset(Label& l, Vec2 p) { l.offset[0] = p.x, l.offset[1] = p.y; }

}  // namespace

// Until this runs the hooks stay null: the UI still routes keys and tracks hovering, but no script
// method is called.
void install_ui_hooks() {
    g_callbacks.key = call_key;
    g_callbacks.hovered = call_hovered;
    g_callbacks.update = call_update;
}

void register_ui_bindings() {
    ScriptValue ui = bind_class(UI::class_info, SQInteger(sizeof(UI)),
                                "A widget UI: layers of widgets with pointer capture, hovering and key routing.");
    bind_constructor<UI>(ui, "(): a UI without layers.");
    using U = Bind<UI>;
    // handle_key_down and handle_key_up route only pointer keys; any other key returns false, so
    // scripts can handle it elsewhere.
    register_functions(ui, {
        U::call<&UI::add_layer>("add_layer", "(layer): appends a SimpleUILayer on top of the others."),
        U::call<ui_add_widget_to_layer>("add_widget_to_layer",
         "(layer_name, widget): appends the widget to the root of the first layer with that name; logs an error when there is none."),
        U::call<ui_handle_key<true>>("handle_key_down",
         "(key) → bool: routes a pointer key press to the captured widget or the topmost widget under the pointer; whether a widget got it."),
        U::call<ui_handle_key<false>>("handle_key_up",
         "(key) → bool: routes a pointer key release like handle_key_down; whether a widget got it."),
        U::call<&UI::update>("update",
         "(dt): tracks hovering (\"on_hovered\") and calls \"on_update\" on every widget of the visible layers."),
        U::call<&UI::render>("render", "(): draws the layers in order, each through its own screen-sized view."),
    });

    // A new layer has no root or canvas, so update, render and widget_under skip it until
    // init_screen_canvas runs.
    ScriptValue layer = bind_class(Layer::class_info, SQInteger(sizeof(Layer)),
                                   "A layer of a SimpleUI: a root widget drawn through its own view of the screen.");
    bind_constructor<Layer>(layer, "(): a layer without root; call init_screen_canvas.");
    using Y = Bind<Layer>;
    register_functions(layer, {
        Y::call<layer_init_screen_canvas>("init_screen_canvas",
         "(): gives the layer a new root SimpleUIWidget of the screen's size and a view of the screen."),
        Y::call<layer_set_name>("set_name", "(name): the layer's name for add_widget_to_layer."),
        Y::call<layer_get_root_widget>("get_root_widget", "() → widget or null: the layer's root widget."),
    });

    // Script classes derived from SimpleUIWidget receive on_key_down, on_key_up, on_hovered and
    // on_update through the hooks that install_ui_hooks installs.
    ScriptValue widget_class =
        bind_class(Widget::class_info, SQInteger(sizeof(Widget)),
                   "A rectangle of a UI with children in drawing order; games derive from it to receive the widget callbacks.");
    bind_constructor<Widget>(widget_class, "(): a widget with an empty frame.");
    using W = Bind<Widget>;
    // The frame, scroll, flag and colour setters only store values; the next update, render or hit
    // test reads them again.
    register_functions(widget_class, {
        W::call<&Widget::add_child>("add_child_widget",
         "(widget): appends the widget to this widget's children (it leaves its former parent)."),
        W::call<&Widget::remove_from_parent>("remove_from_parent_widget", "(): detaches the widget from its parent."),
        W::call<w_get2<&Widget::frame_position>>("get_frame_position",
         "() → array: the frame's position [x, y] in the parent's content."),
        W::call<w_set2<&Widget::frame_position>>("set_frame_position",
         "(position): the frame's position [x, y] in the parent's content."),
        W::call<w_get2<&Widget::frame_size>>("get_frame_size", "() → array: the frame's size [w, h]."),
        W::call<w_set2<&Widget::frame_size>>("set_frame_size", "(size): the frame's size [w, h]."),
        W::call<w_get_frame_width>("get_frame_width", "() → float: the frame's width."),
        W::call<w_set_frame_width>("set_frame_width", "(width): the frame's width."),
        W::call<w_get_frame_height>("get_frame_height", "() → float: the frame's height."),
        W::call<w_set_frame_height>("set_frame_height", "(height): the frame's height."),
        W::call<w_get2<&Widget::local_frame_position>>("get_local_frame_position",
         "() → array: the content coordinate shown at the frame's top-left corner (a scroll offset for the children)."),
        W::call<w_set2<&Widget::local_frame_position>>("set_local_frame_position",
         "(position): the content coordinate [x, y] shown at the frame's top-left corner (scrolls the children)."),
        W::call<w_init>("init", "(): the initialise hook; does nothing for the built-in classes."),
        W::get<&Widget::hidden>("is_hidden", "() → bool: whether the widget (and its subtree) is hidden."),
        W::set<&Widget::hidden, Flag>("set_hidden", "(flag): hides or shows the widget and its subtree."),
        W::get<&Widget::disabled>("is_disabled", "() → bool: whether the widget is disabled."),
        W::set<&Widget::disabled, Flag>("set_disabled",
         "(flag): a disabled widget takes pointer presses from its children and gets none itself."),
        W::get<&Widget::is_void>("is_void", "() → bool: whether the widget (with its children) lets pointer presses through."),
        W::set<&Widget::is_void, Flag>("set_void",
         "(flag): a void widget and its children let pointer presses through to what is under them."),
        W::call<w_get_color>("get_color", "() → array: the colour [r, g, b, a]."),
        W::call<w_set_color>("set_color", "(color): the colour [r, g, b, a] multiplied into the widget's drawing."),
        W::call<w_mouse_index_from_key>("mouse_index_from_key",
         "(key) → integer: the pointer slot of a pointer key (MOUSE_*, TOUCH_*), -1 for other keys."),
        W::call<w_is_mouse_hovering>("is_mouse_hovering",
         "(slot) → bool: whether this widget is the slot's hovered widget."),
        W::call<w_is_any_mouse_hovering>("is_any_mouse_hovering", "() → bool: whether any slot hovers this widget."),
        W::call<w_capture_mouse>("capture_mouse", "(slot): this widget gets the slot's pointer keys until released."),
        W::call<w_release_mouse>("release_mouse", "(slot): ends this widget's capture of the slot."),
        W::call<w_mouse_to_local>("mouse_to_local",
         "(slot) → array: the slot's pointer in this widget's content coordinates; [0, 0] outside a UI."),
    });

    // set_sprite_mode_center gives mode 0 and set_sprite_mode_scale_to_fill gives mode 1. A
    // bordered sprite draws as nine slices only in fill mode, because centre mode returns before
    // the border check.
    ScriptValue sprite = bind_class(SpriteWidget::class_info, SQInteger(sizeof(SpriteWidget)),
                                    "A widget that shows a sprite, centred or scaled to fill its frame.");
    bind_constructor<SpriteWidget>(sprite, "(): a sprite widget without sprite.");
    using P = Bind<SpriteWidget>;
    register_functions(sprite, {
        P::call<s_set_sprite>("set_sprite", "(name or null): the sprite shown (nine slices when the sprite has a border)."),
        P::call<s_set_offset>("set_offset", "(offset): shifts the sprite by [x, y]."),
        P::call<s_set_mode<0>>("set_sprite_mode_center", "(): draws the sprite centred at its own size."),
        P::call<s_set_mode<1>>("set_sprite_mode_scale_to_fill", "(): scales the sprite to fill the frame."),
    });

    // Labels use the "system" font from the Label constructor. set_alignment writes the field
    // directly with no range check.
    ScriptValue label = bind_class(Label::class_info, SQInteger(sizeof(Label)),
                                   "A widget that shows a text shrunk to fit its frame.");
    bind_constructor<Label>(label, "(): a label without text.");
    using L = Bind<Label>;
    register_functions(label, {
        L::call<l_set_text>("set_text", "(text): the label's text, shrunk to fit the frame (font \"system\")."),
        L::call<l_set_offset>("set_offset", "(offset): shifts the text by [x, y]."),
        L::set<&Label::alignment, int32_t>("set_alignment",
         "(alignment): low digit horizontal, high digit vertical (hex): 0 start, 1 end, 2 centre; default 0x22 centred."),
    });
}

}  // namespace me
