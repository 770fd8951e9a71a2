// The script classes SimpleUI, SimpleUILayer, SimpleUIWidget, SimpleUISprite and SimpleUILabel,
// and the callbacks the UI makes into widgets' script instances.
#include "ui/ui_bindings.h"

#include <cstring>

#include "core/format.h"
#include "math/vector_args.h"
#include "render/render_device.h"
#include "resources/resource_type.h"
#include "script/binding.h"
#include "ui/simple_ui.h"

namespace me {

using namespace simpleui;

namespace {

ScriptName on_key_down("on_key_down"), on_key_up("on_key_up"), on_hovered("on_hovered"), on_update("on_update");

const CallbackDoc key_down_doc("SimpleUIWidget instance", "on_key_down", "key",
                               "A pointer key went down on the widget (the captured one, else the topmost under the pointer).");
const CallbackDoc key_up_doc("SimpleUIWidget instance", "on_key_up", "key", "A pointer key went up on the widget.");
const CallbackDoc hovered_doc("SimpleUIWidget instance", "on_hovered", "slot, hovered",
                              "A pointer slot's hovered widget changed: false to the old one, then true to the new one.");
const CallbackDoc update_doc("SimpleUIWidget instance", "on_update", "dt",
                             "Every SimpleUI update, for each widget of each layer whose root is not hidden, parents first.");

void call_key(Widget& w, bool down, int key) {
    ScriptValue self(w.instance());
    call_method(nullptr, &self, down ? on_key_down : on_key_up, {key});
}
void call_hovered(Widget& w, int slot, bool hovered) {
    ScriptValue self(w.instance());
    call_method(nullptr, &self, on_hovered, {slot, hovered});
}
void call_update(Widget& w, float dt) {
    ScriptValue self(w.instance());
    call_method(nullptr, &self, on_update, {dt});
}

template <typename T>
T* self(HSQUIRRELVM v, const char* expecting) {
    return get_self<T>(v, expecting);
}
Widget* widget(HSQUIRRELVM v) { return self<Widget>(v, "Expecting SimpleUIWidget"); }

template <typename T>
T* object_arg(HSQUIRRELVM v, SQInteger idx) {
    return idx <= sq_gettop(v) ? cast<T>(native_object_at(v, idx)) : nullptr;
}

bool get_slot(HSQUIRRELVM v, SQInteger idx, int& slot) {
    SQInteger s;
    if (!get_integer(v, idx, s)) return false;
    slot = (s >= 0 && s < kPointerSlots) ? int(s) : -1;
    return true;
}

// --- SimpleUI -----------------------------------------------------------------------------------

UI* ui_self(HSQUIRRELVM v) { return self<UI>(v, "Expecting SimpleUI"); }

SQInteger ui_add_layer(HSQUIRRELVM v) {
    UI* ui = ui_self(v);
    if (!ui) return SQ_ERROR;
    Layer* layer = object_arg<Layer>(v, 2);
    if (!layer) return throw_error(v, "Expecting SimpleUILayer");
    ui->add_layer(layer);
    return 0;
}

SQInteger ui_add_widget_to_layer(HSQUIRRELVM v) {
    UI* ui = ui_self(v);
    const char* name;
    if (!ui || !get_string(v, 2, name)) return SQ_ERROR;
    Widget* w = object_arg<Widget>(v, 3);
    if (!w) return throw_error(v, "Expecting SimpleUIWidget");
    for (Ref<Layer>& l : ui->layers) {
        const char* layer_name = l->name.string();
        if (layer_name && !std::strcmp(layer_name, name) && l->root) {
            l->root->add_child(w);
            return 0;
        }
    }
    log_error(format("SimpleUI::add_widget_to_layer(): Layer '%1' not found.", name));
    return 0;
}

template <bool Down>
SQInteger ui_handle_key(HSQUIRRELVM v) {
    UI* ui = ui_self(v);
    SQInteger key;
    if (!ui || !get_integer(v, 2, key)) return SQ_ERROR;
    return push_bool(v, ui->handle_key(int(key), Down));
}

SQInteger ui_update(HSQUIRRELVM v) {
    UI* ui = ui_self(v);
    float dt;
    if (!ui || !get_float(v, 2, dt)) return SQ_ERROR;
    ui->update(dt);
    return 0;
}

SQInteger ui_render(HSQUIRRELVM v) {
    UI* ui = ui_self(v);
    if (!ui) return SQ_ERROR;
    ui->render();
    return 0;
}

// --- SimpleUILayer ------------------------------------------------------------------------------

Layer* layer_self(HSQUIRRELVM v) { return self<Layer>(v, "Expecting SimpleUILayer"); }

SQInteger layer_init_screen_canvas(HSQUIRRELVM v) {
    Layer* l = layer_self(v);
    if (!l) return SQ_ERROR;
    // The root is a plain widget made through its script class, like one a script makes.
    SQInteger top = sq_gettop(v);
    sq_pushobject(v, Widget::class_info.script_class.handle());
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQTrue, SQTrue))) {
        sq_settop(v, top);
        return SQ_ERROR;
    }
    Widget* root = cast<Widget>(native_object_at(v, -1));
    const float w = g_render ? float(g_render->screen_width) : 0.0f;
    const float h = g_render ? float(g_render->screen_height) : 0.0f;
    l->init_screen_canvas(root, w, h);
    sq_settop(v, top);
    return 0;
}

SQInteger layer_set_name(HSQUIRRELVM v) {
    Layer* l = layer_self(v);
    const char* name;
    if (!l || !get_string(v, 2, name)) return SQ_ERROR;
    l->name = ScriptValue::from_stack(v, 2);
    return 0;
}

SQInteger layer_get_root_widget(HSQUIRRELVM v) {
    Layer* l = layer_self(v);
    if (!l) return SQ_ERROR;
    if (!l->root || !l->root->has_instance()) return push_null(v);
    sq_pushobject(v, l->root->instance());
    return 1;
}

// --- SimpleUIWidget -----------------------------------------------------------------------------

SQInteger w_add_child_widget(HSQUIRRELVM v) {
    Widget* w = widget(v);
    if (!w) return SQ_ERROR;
    Widget* child = object_arg<Widget>(v, 2);
    if (!child) return throw_error(v, "Expecting SimpleUIWidget");
    w->add_child(child);
    return 0;
}
SQInteger w_remove_from_parent_widget(HSQUIRRELVM v) {
    Widget* w = widget(v);
    if (!w) return SQ_ERROR;
    w->remove_from_parent();
    return 0;
}

template <float (Widget::*Field)[2]>
SQInteger w_get2(HSQUIRRELVM v) {
    Widget* w = widget(v);
    return w ? push_float_pair(v, (w->*Field)[0], (w->*Field)[1]) : SQ_ERROR;
}
template <float (Widget::*Field)[2]>
SQInteger w_set2(HSQUIRRELVM v) {
    Widget* w = widget(v);
    SQInteger idx = 2;
    float p[2];
    if (!w || !read_float_vector(v, idx, p, 2)) return SQ_ERROR;
    (w->*Field)[0] = p[0], (w->*Field)[1] = p[1];
    return 0;
}
template <int Index>
SQInteger w_get_size_part(HSQUIRRELVM v) {
    Widget* w = widget(v);
    return w ? push_float(v, w->frame_size[Index]) : SQ_ERROR;
}
template <int Index>
SQInteger w_set_size_part(HSQUIRRELVM v) {
    Widget* w = widget(v);
    float f;
    if (!w || !get_float(v, 2, f)) return SQ_ERROR;
    w->frame_size[Index] = f;
    return 0;
}
SQInteger w_init(HSQUIRRELVM v) { return widget(v) ? 0 : SQ_ERROR; }

template <bool Widget::*Flag>
SQInteger w_is(HSQUIRRELVM v) {
    Widget* w = widget(v);
    return w ? push_bool(v, w->*Flag) : SQ_ERROR;
}
template <bool Widget::*Flag>
SQInteger w_set(HSQUIRRELVM v) {
    Widget* w = widget(v);
    bool b;
    if (!w || !get_flag(v, 2, b)) return SQ_ERROR;
    w->*Flag = b;
    return 0;
}
SQInteger w_get_color(HSQUIRRELVM v) {
    Widget* w = widget(v);
    if (!w) return SQ_ERROR;
    push_float_array(v, w->color, 4);
    return 1;
}
SQInteger w_set_color(HSQUIRRELVM v) {
    Widget* w = widget(v);
    SQInteger idx = 2;
    float c[4];
    if (!w || !read_float_vector(v, idx, c, 4)) return SQ_ERROR;
    for (int i = 0; i < 4; ++i) w->color[i] = c[i];
    return 0;
}
SQInteger w_mouse_index_from_key(HSQUIRRELVM v) {
    SQInteger key;
    if (!widget(v) || !get_integer(v, 2, key)) return SQ_ERROR;
    return push_int(v, slot_of_key(int(key)));
}
SQInteger w_is_mouse_hovering(HSQUIRRELVM v) {
    Widget* w = widget(v);
    int slot;
    if (!w || !get_slot(v, 2, slot)) return SQ_ERROR;
    return push_bool(v, w->ui && slot >= 0 && w->ui->hovered[slot].get() == w);
}
SQInteger w_is_any_mouse_hovering(HSQUIRRELVM v) {
    Widget* w = widget(v);
    if (!w) return SQ_ERROR;
    bool any = false;
    for (int s = 0; w->ui && s < kPointerSlots; ++s) any = any || w->ui->hovered[s].get() == w;
    return push_bool(v, any);
}
SQInteger w_capture_mouse(HSQUIRRELVM v) {
    Widget* w = widget(v);
    int slot;
    if (!w || !get_slot(v, 2, slot)) return SQ_ERROR;
    if (w->ui && slot >= 0) w->ui->captured[slot].set(w);
    return 0;
}
SQInteger w_release_mouse(HSQUIRRELVM v) {
    Widget* w = widget(v);
    int slot;
    if (!w || !get_slot(v, 2, slot)) return SQ_ERROR;
    if (w->ui && slot >= 0 && w->ui->captured[slot].get() == w) w->ui->captured[slot].set(nullptr);
    return 0;
}
SQInteger w_mouse_to_local(HSQUIRRELVM v) {
    Widget* w = widget(v);
    int slot;
    if (!w || !get_slot(v, 2, slot)) return SQ_ERROR;
    if (!w->ui || slot < 0) return push_float_pair(v, 0, 0);
    Widget* root = w;
    while (root->parent) root = root->parent;
    const View2d* view = nullptr;
    for (Ref<Layer>& l : w->ui->layers)
        if (l->root.get() == root) view = l->canvas.get();
    if (!view) return push_float_pair(v, 0, 0);
    float sx, sy, x, y;
    pointer_position(slot, sx, sy);
    view->screen_to_canvas(sx, sy, x, y);
    for (Widget* a = w; a; a = a->parent) {
        x += a->local_frame_position[0] - a->frame_position[0];
        y += a->local_frame_position[1] - a->frame_position[1];
    }
    return push_float_pair(v, x, y);
}

// --- SimpleUISprite and SimpleUILabel ------------------------------------------------------------

SpriteWidget* sprite_self(HSQUIRRELVM v) { return self<SpriteWidget>(v, "Expecting SimpleUISprite"); }

SQInteger s_set_sprite(HSQUIRRELVM v) {
    SpriteWidget* w = sprite_self(v);
    if (!w) return SQ_ERROR;
    SQObjectType t = sq_gettop(v) >= 2 ? sq_gettype(v, 2) : OT_NULL;
    Ref<Sprite> sprite;
    if (t == OT_STRING) {
        const char* name;
        sq_getstring(v, 2, &name);
        Ref<ResourceObject> r = get_resource(resource_types::sprite, name);
        sprite = Ref<Sprite>(cast<Sprite>(r.get()));
    } else if (t != OT_NULL || sq_gettop(v) < 2) {
        return throw_error(v, "Expecting resource name or null.");
    }
    w->set_sprite(std::move(sprite));
    return 0;
}
SQInteger s_set_offset(HSQUIRRELVM v) {
    SpriteWidget* w = sprite_self(v);
    SQInteger idx = 2;
    if (!w || !read_float_vector(v, idx, w->offset, 2)) return SQ_ERROR;
    return 0;
}
template <int Mode>
SQInteger s_set_mode(HSQUIRRELVM v) {
    SpriteWidget* w = sprite_self(v);
    if (!w) return SQ_ERROR;
    w->mode = Mode;
    return 0;
}

Label* label_self(HSQUIRRELVM v) { return self<Label>(v, "Expecting SimpleUILabel"); }

SQInteger l_set_text(HSQUIRRELVM v) {
    Label* l = label_self(v);
    const char* text;
    if (!l || !get_string(v, 2, text)) return SQ_ERROR;
    l->set_text(text);
    return 0;
}
SQInteger l_set_offset(HSQUIRRELVM v) {
    Label* l = label_self(v);
    SQInteger idx = 2;
    if (!l || !read_float_vector(v, idx, l->offset, 2)) return SQ_ERROR;
    return 0;
}
SQInteger l_set_alignment(HSQUIRRELVM v) {
    Label* l = label_self(v);
    int32_t a;
    if (!l || !get_int32(v, 2, a)) return SQ_ERROR;
    l->alignment = a;
    return 0;
}

}  // namespace

void install_ui_hooks() {
    g_callbacks.key = call_key;
    g_callbacks.hovered = call_hovered;
    g_callbacks.update = call_update;
}

void register_ui_bindings() {
    ScriptValue ui = bind_class(UI::class_info, SQInteger(sizeof(UI)),
                                "A widget UI: layers of widgets with pointer capture, hovering and key routing.");
    register_function(ui, "constructor", construct_game_object<UI>, "(): a UI without layers.");
    register_functions(ui, {
        {"add_layer", ui_add_layer, "(layer): appends a SimpleUILayer on top of the others."},
        {"add_widget_to_layer", ui_add_widget_to_layer,
         "(layer_name, widget): appends the widget to the root of the first layer with that name; logs an error when there is none."},
        {"handle_key_down", ui_handle_key<true>,
         "(key) → bool: routes a pointer key press to the captured widget or the topmost widget under the pointer; whether a widget got it."},
        {"handle_key_up", ui_handle_key<false>,
         "(key) → bool: routes a pointer key release like handle_key_down; whether a widget got it."},
        {"update", ui_update,
         "(dt): tracks hovering (\"on_hovered\") and calls \"on_update\" on every widget of the visible layers."},
        {"render", ui_render, "(): draws the layers in order, each through its own screen-sized view."},
    });

    ScriptValue layer = bind_class(Layer::class_info, SQInteger(sizeof(Layer)),
                                   "A layer of a SimpleUI: a root widget drawn through its own view of the screen.");
    register_function(layer, "constructor", construct_game_object<Layer>, "(): a layer without root; call init_screen_canvas.");
    register_functions(layer, {
        {"init_screen_canvas", layer_init_screen_canvas,
         "(): gives the layer a new root SimpleUIWidget of the screen's size and a view of the screen."},
        {"set_name", layer_set_name, "(name): the layer's name for add_widget_to_layer."},
        {"get_root_widget", layer_get_root_widget, "() → widget or null: the layer's root widget."},
    });

    ScriptValue widget_class =
        bind_class(Widget::class_info, SQInteger(sizeof(Widget)),
                   "A rectangle of a UI with children in drawing order; games derive from it to receive the widget callbacks.");
    register_function(widget_class, "constructor", construct_game_object<Widget>, "(): a widget with an empty frame.");
    register_functions(widget_class, {
        {"add_child_widget", w_add_child_widget,
         "(widget): appends the widget to this widget's children (it leaves its former parent)."},
        {"remove_from_parent_widget", w_remove_from_parent_widget, "(): detaches the widget from its parent."},
        {"get_frame_position", w_get2<&Widget::frame_position>,
         "() → array: the frame's position [x, y] in the parent's content."},
        {"set_frame_position", w_set2<&Widget::frame_position>,
         "(position): the frame's position [x, y] in the parent's content."},
        {"get_frame_size", w_get2<&Widget::frame_size>, "() → array: the frame's size [w, h]."},
        {"set_frame_size", w_set2<&Widget::frame_size>, "(size): the frame's size [w, h]."},
        {"get_frame_width", w_get_size_part<0>, "() → float: the frame's width."},
        {"set_frame_width", w_set_size_part<0>, "(width): the frame's width."},
        {"get_frame_height", w_get_size_part<1>, "() → float: the frame's height."},
        {"set_frame_height", w_set_size_part<1>, "(height): the frame's height."},
        {"get_local_frame_position", w_get2<&Widget::local_frame_position>,
         "() → array: the content coordinate shown at the frame's top-left corner (a scroll offset for the children)."},
        {"set_local_frame_position", w_set2<&Widget::local_frame_position>,
         "(position): the content coordinate [x, y] shown at the frame's top-left corner (scrolls the children)."},
        {"init", w_init, "(): the initialise hook; does nothing for the built-in classes."},
        {"is_hidden", w_is<&Widget::hidden>, "() → bool: whether the widget (and its subtree) is hidden."},
        {"set_hidden", w_set<&Widget::hidden>, "(flag): hides or shows the widget and its subtree."},
        {"is_disabled", w_is<&Widget::disabled>, "() → bool: whether the widget is disabled."},
        {"set_disabled", w_set<&Widget::disabled>,
         "(flag): a disabled widget takes pointer presses from its children and gets none itself."},
        {"is_void", w_is<&Widget::is_void>, "() → bool: whether the widget (with its children) lets pointer presses through."},
        {"set_void", w_set<&Widget::is_void>,
         "(flag): a void widget and its children let pointer presses through to what is under them."},
        {"get_color", w_get_color, "() → array: the colour [r, g, b, a]."},
        {"set_color", w_set_color, "(color): the colour [r, g, b, a] multiplied into the widget's drawing."},
        {"mouse_index_from_key", w_mouse_index_from_key,
         "(key) → integer: the pointer slot of a pointer key (MOUSE_*, TOUCH_*), -1 for other keys."},
        {"is_mouse_hovering", w_is_mouse_hovering,
         "(slot) → bool: whether this widget is the slot's hovered widget."},
        {"is_any_mouse_hovering", w_is_any_mouse_hovering, "() → bool: whether any slot hovers this widget."},
        {"capture_mouse", w_capture_mouse, "(slot): this widget gets the slot's pointer keys until released."},
        {"release_mouse", w_release_mouse, "(slot): ends this widget's capture of the slot."},
        {"mouse_to_local", w_mouse_to_local,
         "(slot) → array: the slot's pointer in this widget's content coordinates; [0, 0] outside a UI."},
    });

    ScriptValue sprite = bind_class(SpriteWidget::class_info, SQInteger(sizeof(SpriteWidget)),
                                    "A widget that shows a sprite, centred or scaled to fill its frame.");
    register_function(sprite, "constructor", construct_game_object<SpriteWidget>, "(): a sprite widget without sprite.");
    register_functions(sprite, {
        {"set_sprite", s_set_sprite, "(name or null): the sprite shown (nine slices when the sprite has a border)."},
        {"set_offset", s_set_offset, "(offset): shifts the sprite by [x, y]."},
        {"set_sprite_mode_center", s_set_mode<0>, "(): draws the sprite centred at its own size."},
        {"set_sprite_mode_scale_to_fill", s_set_mode<1>, "(): scales the sprite to fill the frame."},
    });

    ScriptValue label = bind_class(Label::class_info, SQInteger(sizeof(Label)),
                                   "A widget that shows a text shrunk to fit its frame.");
    register_function(label, "constructor", construct_game_object<Label>, "(): a label without text.");
    register_functions(label, {
        {"set_text", l_set_text, "(text): the label's text, shrunk to fit the frame (font \"system\")."},
        {"set_offset", l_set_offset, "(offset): shifts the text by [x, y]."},
        {"set_alignment", l_set_alignment,
         "(alignment): low digit horizontal, high digit vertical (hex): 0 start, 1 end, 2 centre; default 0x22 centred."},
    });
}

}  // namespace me
