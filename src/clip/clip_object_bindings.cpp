// The script classes of clip object trees (ClipObject, ClipTextObject), of playing clips (Clip)
// and their channel controllers, the command calls into scripts, and SceneObject's clip methods.
#include "clip/clip_bindings.h"

#include <cmath>
#include <vector>

#include "clip/clip.h"
#include "clip/clip_binding_args.h"
#include "clip/clip_resource.h"
#include "core/format.h"
#include "resources/resource_type.h"
#include "script/binding.h"
#include "math/vector_args.h"
#include "render/render_device.h"
#include "scene2d/scene.h"
#include "scene2d/view2d.h"

namespace me {

using namespace clip;
using namespace clip_binding;

namespace {

// --- Calls into scripts -------------------------------------------------------------------------

const CallbackDoc command_handler_doc("Clip command handler (set_command_handler)", "handler", "command",
                                      "Called with the resource's command value of each command key the playhead passes "
                                      "(not on jump_to_time); an error ends the run.");

void call_command(Clip& c, int32_t index) {
    if (c.command_handler.is_null()) return;
    if (!c.resource || size_t(index) >= c.resource->commands.size()) {
        log_error(format("Clip command %1 does not exist.", index));
        return;
    }
    Ref<Clip> keep(&c);
    const ScriptValue handler = c.command_handler;
    const ScriptValue command = c.resource->commands[size_t(index)];
    if (!script_call(nullptr, nullptr, handler, {command})) abort_with_message(failure_text());
}

// --- ClipObject ---------------------------------------------------------------------------------

ClipObject* object_self(HSQUIRRELVM v) { return get_self<ClipObject>(v, "Expecting ClipObject"); }

SQInteger co_set_name(HSQUIRRELVM v) {
    ClipObject* o = object_self(v);
    const char* name;
    if (!o || !need_args(v, 1) || !get_string(v, 2, name)) return SQ_ERROR;
    o->name = g_names->intern(name);
    return 0;
}

SQInteger co_find_object_by_name(HSQUIRRELVM v) {
    ClipObject* o = object_self(v);
    const char* name;
    if (!o || !need_args(v, 1) || !get_string(v, 2, name)) return SQ_ERROR;
    push_game_object(v, o->find_by_name(g_names->intern(name)));
    return 1;
}

SQInteger co_get_child_count(HSQUIRRELVM v) {
    ClipObject* o = object_self(v);
    return o ? push_int(v, SQInteger(o->children.size())) : SQ_ERROR;
}

SQInteger co_add_child(HSQUIRRELVM v) {
    ClipObject* o = object_self(v);
    if (!o || !need_args(v, 1)) return SQ_ERROR;
    ClipObject* child = arg_object<ClipObject>(v, 2, "Expecting ClipObject");
    if (!child) return SQ_ERROR;
    o->add_child(child);
    return 0;
}

SQInteger co_add_child_at_index(HSQUIRRELVM v) {
    ClipObject* o = object_self(v);
    if (!o || !need_args(v, 2)) return SQ_ERROR;
    ClipObject* child = arg_object<ClipObject>(v, 2, "Expecting ClipObject");
    int32_t index;
    if (!child || !get_int32(v, 3, index)) return SQ_ERROR;
    o->add_child(child, index);
    return 0;
}

SQInteger co_get_parent(HSQUIRRELVM v) {
    ClipObject* o = object_self(v);
    if (!o) return SQ_ERROR;
    push_game_object(v, o->parent);
    return 1;
}

SQInteger co_remove_from_parent(HSQUIRRELVM v) {
    ClipObject* o = object_self(v);
    if (!o) return SQ_ERROR;
    o->remove_from_parent();
    return 0;
}

SQInteger co_set_position(HSQUIRRELVM v) {
    ClipObject* o = object_self(v);
    SQInteger idx = 2;
    float p[2];
    if (!o || !need_args(v, 1) || !read_float_vector(v, idx, p, 2)) return SQ_ERROR;
    o->set_position(p[0], p[1]);
    return 0;
}
SQInteger co_get_position(HSQUIRRELVM v) {
    ClipObject* o = object_self(v);
    return o ? push_float_pair(v, o->position[0], o->position[1]) : SQ_ERROR;
}
SQInteger co_get_absolute_position(HSQUIRRELVM v) {
    ClipObject* o = object_self(v);
    if (!o) return SQ_ERROR;
    const Transform2d& w = o->world();
    return push_float_pair(v, w.tx, w.ty);
}
SQInteger co_set_rotation(HSQUIRRELVM v) {
    ClipObject* o = object_self(v);
    float r;
    if (!o || !need_args(v, 1) || !get_float(v, 2, r)) return SQ_ERROR;
    o->set_rotation(r);
    return 0;
}
SQInteger co_get_rotation(HSQUIRRELVM v) {
    ClipObject* o = object_self(v);
    return o ? push_float(v, o->rotation) : SQ_ERROR;
}
SQInteger co_set_scale(HSQUIRRELVM v) {
    ClipObject* o = object_self(v);
    SQInteger idx = 2;
    float p[2];
    if (!o || !need_args(v, 1) || !read_float_vector(v, idx, p, 2)) return SQ_ERROR;
    o->set_scale(p[0], p[1]);
    return 0;
}
SQInteger co_get_scale(HSQUIRRELVM v) {
    ClipObject* o = object_self(v);
    return o ? push_float_pair(v, o->scale[0], o->scale[1]) : SQ_ERROR;
}
SQInteger co_set_color(HSQUIRRELVM v) {
    ClipObject* o = object_self(v);
    SQInteger idx = 2;
    float c[4];
    if (!o || !need_args(v, 1) || !read_float_vector(v, idx, c, 4)) return SQ_ERROR;
    for (int i = 0; i < 4; ++i) o->color[i] = c[i];
    return 0;
}
SQInteger co_get_color(HSQUIRRELVM v) {
    ClipObject* o = object_self(v);
    if (!o) return SQ_ERROR;
    push_float_array(v, o->color, 4);
    return 1;
}
SQInteger co_set_alpha(HSQUIRRELVM v) {
    ClipObject* o = object_self(v);
    float a;
    if (!o || !need_args(v, 1) || !get_float(v, 2, a)) return SQ_ERROR;
    o->color[3] = a;
    return 0;
}
SQInteger co_get_alpha(HSQUIRRELVM v) {
    ClipObject* o = object_self(v);
    return o ? push_float(v, o->color[3]) : SQ_ERROR;
}
SQInteger co_set_z_order(HSQUIRRELVM v) {
    ClipObject* o = object_self(v);
    int32_t z;
    if (!o || !need_args(v, 1) || !get_int32(v, 2, z)) return SQ_ERROR;
    o->z_order = z;
    return 0;
}
SQInteger co_get_z_order(HSQUIRRELVM v) {
    ClipObject* o = object_self(v);
    return o ? push_int(v, o->z_order) : SQ_ERROR;
}
SQInteger co_get_real_z_order(HSQUIRRELVM v) {
    ClipObject* o = object_self(v);
    return o ? push_int(v, o->get_real_z_order()) : SQ_ERROR;
}
SQInteger co_set_sprite(HSQUIRRELVM v) {
    ClipObject* o = object_self(v);
    const char* name;
    if (!o || !need_args(v, 1) || !get_resource_name(v, 2, name)) return SQ_ERROR;
    o->sprite = name ? fetch_sprite(name) : Ref<Sprite>();
    return 0;
}
SQInteger co_render_to_view(HSQUIRRELVM v) {
    ClipObject* o = object_self(v);
    if (!o || !need_args(v, 1)) return SQ_ERROR;
    View2d* view = arg_object<View2d>(v, 2, "Expecting View2d");
    if (!view) return SQ_ERROR;
    o->render_to_view(*view);
    return 0;
}

// --- ClipTextObject -----------------------------------------------------------------------------

ClipTextObject* text_self(HSQUIRRELVM v) { return get_self<ClipTextObject>(v, "Expecting ClipTextObject"); }

SQInteger ct_set_font(HSQUIRRELVM v) {
    ClipTextObject* o = text_self(v);
    const char* name;
    if (!o || !need_args(v, 1) || !get_resource_name(v, 2, name)) return SQ_ERROR;
    Ref<Font> font;
    if (name) {
        Ref<ResourceObject> r = get_resource(resource_types::font, name);
        Font* f = cast<Font>(r.get());
        if (f && f->ensure_loaded()) font = Ref<Font>(f);
    }
    o->set_font(std::move(font));
    return 0;
}
SQInteger ct_set_text_alignment(HSQUIRRELVM v) {
    ClipTextObject* o = text_self(v);
    int32_t a;
    if (!o || !need_args(v, 1) || !get_int32(v, 2, a)) return SQ_ERROR;
    o->set_alignment(a);
    return 0;
}
SQInteger ct_set_text(HSQUIRRELVM v) {
    ClipTextObject* o = text_self(v);
    const char* text;
    if (!o || !need_args(v, 1) || !get_string(v, 2, text)) return SQ_ERROR;
    o->set_text(text);
    return 0;
}
SQInteger ct_get_text_size(HSQUIRRELVM v) {
    ClipTextObject* o = text_self(v);
    if (!o) return SQ_ERROR;
    const TextLayout* l = o->get_layout();
    return l ? push_float_pair(v, l->text_width, l->text_height) : push_float_pair(v, 0, 0);
}

// --- Clip ---------------------------------------------------------------------------------------

Clip* clip_self(HSQUIRRELVM v) { return get_self<Clip>(v, "Expecting Clip"); }

SQInteger clip_construct(HSQUIRRELVM v) {
    return construct_game_object<Clip>(v, [](Clip&) {});
}
SQInteger clip_init(HSQUIRRELVM v) {
    Clip* c = clip_self(v);
    if (!c || !need_args(v, 1)) return SQ_ERROR;
    ClipResource* r = arg_object<ClipResource>(v, 2, "Expecting ClipResource");
    if (!r) return SQ_ERROR;
    c->init(r);
    return 0;
}
SQInteger clip_set_command_handler(HSQUIRRELVM v) {
    Clip* c = clip_self(v);
    if (!c || !need_args(v, 1)) return SQ_ERROR;
    const SQObjectType t = sq_gettype(v, 2);
    if (t != OT_CLOSURE && t != OT_NATIVECLOSURE && t != OT_NULL) return throw_error(v, "Expecting function.");
    c->command_handler = ScriptValue::from_stack(v, 2);
    return 0;
}
SQInteger clip_get_duration(HSQUIRRELVM v) {
    Clip* c = clip_self(v);
    return c ? push_int(v, c->duration()) : SQ_ERROR;
}
SQInteger clip_get_duration_ms(HSQUIRRELVM v) {
    Clip* c = clip_self(v);
    return c ? push_int(v, c->duration() / kTicksPerMillisecond) : SQ_ERROR;
}
SQInteger clip_get_sprite_names(HSQUIRRELVM v) {
    Clip* c = clip_self(v);
    if (!c) return SQ_ERROR;
    if (c->has_skin) return push_names(v, c->skin_names);
    return push_names(v, c->resource ? c->resource->sprite_names : std::vector<String>());
}
SQInteger clip_apply_skin(HSQUIRRELVM v) {
    Clip* c = clip_self(v);
    bool refresh;
    if (!c || !need_args(v, 2)) return SQ_ERROR;
    std::vector<String> names;
    std::vector<Ref<Sprite>> sprites;
    bool all_found;
    if (!read_sprite_names(v, 2, names, sprites, all_found) || !get_flag(v, 3, refresh)) return SQ_ERROR;
    c->apply_skin(names, std::move(sprites));
    if (refresh) c->update_controllers();
    return 0;
}
SQInteger clip_reset_skin(HSQUIRRELVM v) {
    Clip* c = clip_self(v);
    bool refresh;
    if (!c || !need_args(v, 1) || !get_flag(v, 2, refresh)) return SQ_ERROR;
    c->reset_skin();
    if (refresh) c->update_controllers();
    return 0;
}
SQInteger clip_refresh_controllers(HSQUIRRELVM v) {
    Clip* c = clip_self(v);
    if (!c) return SQ_ERROR;
    c->update_controllers();
    return 0;
}
SQInteger clip_set_looping(HSQUIRRELVM v) {
    Clip* c = clip_self(v);
    bool flag;
    if (!c || !need_args(v, 1) || !get_flag(v, 2, flag)) return SQ_ERROR;
    c->looping = flag;
    return 0;
}
SQInteger clip_get_clip_time(HSQUIRRELVM v) {
    Clip* c = clip_self(v);
    return c ? push_int(v, SQInteger(c->time)) : SQ_ERROR;
}
SQInteger clip_is_at_end(HSQUIRRELVM v) {
    Clip* c = clip_self(v);
    return c ? push_bool(v, c->is_at_end()) : SQ_ERROR;
}
SQInteger clip_add_controller(HSQUIRRELVM v) {
    Clip* c = clip_self(v);
    if (!c || !need_args(v, 1)) return SQ_ERROR;
    ClipController* controller = arg_object<ClipController>(v, 2, "Expecting ClipController");
    if (!controller) return SQ_ERROR;
    c->add_controller(controller);
    return 0;
}
SQInteger clip_advance_in_time(HSQUIRRELVM v) {
    Clip* c = clip_self(v);
    uint32_t ticks;
    if (!c || !need_args(v, 1) || !get_ticks(v, 2, ticks)) return SQ_ERROR;
    c->advance(ticks);
    return 0;
}
SQInteger clip_jump_to_time(HSQUIRRELVM v) {
    Clip* c = clip_self(v);
    uint32_t ticks;
    if (!c || !need_args(v, 1) || !get_ticks(v, 2, ticks)) return SQ_ERROR;
    c->jump(ticks);
    return 0;
}

// --- Controllers --------------------------------------------------------------------------------

// Reads (clip, object, channel...) for a controller constructor.
bool controller_args(HSQUIRRELVM v, int channels, Clip*& clip, ClipObject*& object, int32_t out[3]) {
    if (!need_args(v, 2 + channels)) return false;
    clip = arg_object<Clip>(v, 2, "Expecting Clip");
    if (!clip) return false;
    object = arg_object<ClipObject>(v, 3, "Expecting ClipObject");
    if (!object) return false;
    for (int i = 0; i < channels; ++i)
        if (!get_int32(v, 4 + i, out[i])) return false;
    return true;
}

SQInteger transform_construct(HSQUIRRELVM v) {
    Clip* clip;
    ClipObject* object;
    int32_t ch[3];
    if (!controller_args(v, 3, clip, object, ch)) return SQ_ERROR;
    Ref<Clip> keep_clip(clip);
    Ref<ClipObject> keep_object(object);
    return construct_game_object<ClipTransformChannelController>(
        v, [&](ClipTransformChannelController& c) { c.init(*clip, object, ch[0], ch[1], ch[2]); });
}

template <typename T, int Channels>
SQInteger channel_controller_construct(HSQUIRRELVM v) {
    Clip* clip;
    ClipObject* object;
    int32_t ch[3];
    if (!controller_args(v, Channels, clip, object, ch)) return SQ_ERROR;
    Ref<ClipObject> keep_object(object);
    return construct_game_object<T>(v, [&](T& c) {
        c.target.set(object);
        if constexpr (Channels == 2) {
            c.color_channel = ch[0];
            c.alpha_channel = ch[1];
        } else {
            c.channel = ch[0];
        }
    });
}

SQInteger transform_has_fixed_position(HSQUIRRELVM v) {
    auto* c = get_self<ClipTransformChannelController>(v, "Expecting ClipController");
    return c ? push_bool(v, c->position_is_fixed) : SQ_ERROR;
}

// --- SceneObject's clips ------------------------------------------------------------------------

SceneObject* scene_object_self(HSQUIRRELVM v) { return get_self<SceneObject>(v, "Expecting SceneObject"); }

SQInteger so_play_clip(HSQUIRRELVM v) {
    SceneObject* o = scene_object_self(v);
    const char* name;
    bool loop;
    if (!o || !get_string(v, 2, name) || !get_flag(v, 3, loop)) return SQ_ERROR;
    Ref<SceneObject> keep(o);
    Ref<Clip> c = instantiate_clip(name);
    if (c) c->looping = loop;
    o->set_content(SceneObject::kClip, Ref<SceneContent>(new ClipContent(c, 0, 0, loop)));
    return push_bool(v, bool(c));
}

SQInteger so_play_clip_to(HSQUIRRELVM v) {
    SceneObject* o = scene_object_self(v);
    const char* name;
    float fraction;
    if (!o || !get_string(v, 2, name) || !get_float(v, 3, fraction)) return SQ_ERROR;
    Ref<SceneObject> keep(o);
    Ref<Clip> c = instantiate_clip(name);
    uint32_t ticks = 0;
    if (c) {
        const double t = std::trunc(double(c->duration()) * double(fraction));
        ticks = t > 0 ? (t < 4294967295.0 ? uint32_t(t) : UINT32_MAX) : 0;
    }
    o->set_content(SceneObject::kClip, Ref<SceneContent>(new ClipContent(c, 1, ticks, true)));
    return push_bool(v, bool(c));
}

SQInteger so_get_clip(HSQUIRRELVM v) {
    SceneObject* o = scene_object_self(v);
    if (!o) return SQ_ERROR;
    ClipContent* content = o->kind == SceneObject::kClip ? cast<ClipContent>(o->content.get()) : nullptr;
    push_game_object(v, content ? content->clip.get() : nullptr);
    return 1;
}

}  // namespace

namespace clip_binding {

void install_clip_object_hooks() { g_clip_hooks.command = call_command; }

void register_clip_object_classes() {
    ScriptValue object = bind_class(ClipObject::class_info, SQInteger(sizeof(ClipObject)),
                                    "A node of a clip object tree: transform, colour, z-order and an optional sprite.");
    register_function(object, "constructor", construct_game_object<ClipObject>, "(): an object without parent or sprite.");
    register_owner_functions(object, ClipObject::class_info);
    register_functions(object, {
        {"set_name", co_set_name, "(name): the object's name for find_object_by_name."},
        {"find_object_by_name", co_find_object_by_name,
         "(name) → object or null: this object or the first descendant (depth first) with that name."},
        {"get_child_count", co_get_child_count, "() → integer: the number of children."},
        {"add_child", co_add_child, "(object): appends the object as the last child (it leaves its former parent)."},
        {"add_child_at_index", co_add_child_at_index,
         "(object, index): inserts the object before the child at index."},
        {"get_parent", co_get_parent, "() → object or null: the parent object."},
        {"remove_from_parent", co_remove_from_parent, "(): detaches the object from its parent."},
        {"set_position", co_set_position, "(position): the position [x, y] relative to the parent."},
        {"get_position", co_get_position, "() → array: the position [x, y]."},
        {"get_absolute_position", co_get_absolute_position,
         "() → array: the position relative to the clip tree's root."},
        {"set_rotation", co_set_rotation, "(turns): the rotation in turns."},
        {"get_rotation", co_get_rotation, "() → float: the rotation in turns."},
        {"set_scale", co_set_scale, "(scale): the scale [x, y]."},
        {"get_scale", co_get_scale, "() → array: the scale [x, y]."},
        {"set_color", co_set_color, "(color): the colour [r, g, b, a], multiplied down the tree."},
        {"get_color", co_get_color, "() → array: the colour [r, g, b, a]."},
        {"set_alpha", co_set_alpha, "(alpha): the alpha alone."},
        {"get_alpha", co_get_alpha, "() → float: the alpha."},
        {"set_z_order", co_set_z_order,
         "(z): the drawing order among the clip's objects (stable sort, lower first)."},
        {"get_z_order", co_get_z_order, "() → integer: the object's own z-order."},
        {"get_real_z_order", co_get_real_z_order,
         "() → integer: the z-order, else the nearest ancestor's within the clip, else 0."},
        {"set_sprite", co_set_sprite, "(name or null): the sprite the object shows."},
        {"render_to_view", co_render_to_view, "(view): draws this object's subtree through the View2d."},
    });

    ScriptValue text = bind_class(ClipTextObject::class_info, SQInteger(sizeof(ClipTextObject)),
                                  "A clip object that shows a text.");
    register_function(text, "constructor", construct_game_object<ClipTextObject>, "(): a text object without text.");
    register_functions(text, {
        {"set_font", ct_set_font, "(name or null): the font of the text."},
        {"set_text_alignment", ct_set_text_alignment,
         "(alignment): negative aligns left, 0 centres, positive aligns right."},
        {"set_text", ct_set_text, "(text): the text shown."},
        {"get_text_size", ct_get_text_size, "() → array: the laid-out text's size [w, h]."},
    });

    ScriptValue clip = bind_class(Clip::class_info, SQInteger(sizeof(Clip)),
                                  "A playing instance of a clip resource: a clip object tree driven by channel controllers.");
    register_function(clip, "constructor", clip_construct, "(): a clip without resource; call init.");
    register_functions(clip, {
        {"init", clip_init,
         "(resource): binds the clip to a ClipResource and resets time, skin and controllers; samples time 0."},
        {"set_command_handler", clip_set_command_handler,
         "(function): the function(command) called with each command value the playhead passes."},
        {"get_duration", clip_get_duration, "() → integer: the resource's duration in ticks."},
        {"get_duration_in_milliseconds", clip_get_duration_ms,
         "() → integer: the resource's duration in milliseconds."},
        {"get_sprite_names", clip_get_sprite_names,
         "() → array: the skin's sprite names if a skin is set, else the resource's."},
        {"apply_skin", clip_apply_skin,
         "(names, refresh): replaces the sprites by index with the named ones; refresh updates the controllers at once."},
        {"reset_skin", clip_reset_skin,
         "(refresh): back to the resource's sprites; refresh updates the controllers at once."},
        {"refresh_controllers", clip_refresh_controllers, "(): updates every controller now."},
        {"set_looping", clip_set_looping, "(flag): whether the clip loops."},
        {"get_clip_time", clip_get_clip_time, "() → integer: the playhead in ticks."},
        {"is_at_end", clip_is_at_end, "() → bool: whether a non-looping clip passed its end."},
        {"add_controller", clip_add_controller, "(controller): adds a channel controller after updating it once."},
        {"advance_in_time", clip_advance_in_time,
         "(ticks): moves the playhead forward, firing the command keys it passes, and updates the controllers."},
        {"jump_to_time", clip_jump_to_time,
         "(ticks): sets the playhead without firing commands and updates the controllers."},
    });

    ScriptValue controller = bind_class(ClipController::class_info, SQInteger(sizeof(ClipController)),
                                        "Base of the channel controllers, which apply channel values to a clip object.");
    register_function(controller, "constructor", construct_game_object<ClipController>, "(): a controller that does nothing.");
    register_owner_functions(controller, ClipController::class_info);
    ScriptValue transform =
        bind_class(ClipTransformChannelController::class_info, SQInteger(sizeof(ClipTransformChannelController)),
                   "Applies position (two channels x, y), rotation and scale (two channels) to a clip object.");
    register_function(transform, "constructor", transform_construct,
                      "(clip, object, position_channel, rotation_channel, scale_channel): -1 leaves a part alone.");
    register_function(transform, "has_fixed_position", transform_has_fixed_position,
                      "() → bool: whether the position channel is a fixed-point channel.");
    register_function(bind_class(ClipSpriteChannelController::class_info, SQInteger(sizeof(ClipSpriteChannelController)),
                                 "Shows the sprite a channel indexes (in the clip's skin or the resource's sprites)."),
                      "constructor", channel_controller_construct<ClipSpriteChannelController, 1>,
                      "(clip, object, sprite_channel): a controller of the object's sprite.");
    register_function(bind_class(ClipColorChannelController::class_info, SQInteger(sizeof(ClipColorChannelController)),
                                 "Applies a colour (three channels r, g, b) and an alpha channel to a clip object."),
                      "constructor", channel_controller_construct<ClipColorChannelController, 2>,
                      "(clip, object, color_channel, alpha_channel): a controller of the object's colour.");
    register_function(bind_class(ClipZOrderChannelController::class_info, SQInteger(sizeof(ClipZOrderChannelController)),
                                 "Applies a z-order channel to a clip object."),
                      "constructor", channel_controller_construct<ClipZOrderChannelController, 1>,
                      "(clip, object, z_order_channel): a controller of the object's z-order.");
    register_function(
        bind_class(ClipCommandsChannelController::class_info, SQInteger(sizeof(ClipCommandsChannelController)),
                   "Fires the commands of a command channel through the clip's command handler."),
        "constructor", channel_controller_construct<ClipCommandsChannelController, 1>,
        "(clip, object, command_channel): a controller of the clip's commands.");

    register_functions(SceneObject::class_info.script_class, {
        {"play_clip", so_play_clip,
         "(name, loop) → bool: shows a new clip of the g_clip_resource_defs resource, looping or not; false when it cannot be instantiated."},
        {"play_clip_to", so_play_clip_to,
         "(name, fraction) → bool: shows a new clip that runs to that fraction of its length in its next update, then stops."},
        {"get_clip", so_get_clip, "() → Clip or null: the clip the object shows."},
    });
}

}  // namespace clip_binding

}  // namespace me
