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
#include "script/binding_kit.h"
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

// Installed as g_clip_hooks.command. A clip without a handler ignores commands. An index outside
// the resource's command list, or any index on a clip without a resource, is logged and skipped.
// The size_t cast makes a negative index fail the same test.
void call_command(Clip& c, int32_t index) {
    if (c.command_handler.is_null()) return;
    if (!c.resource || size_t(index) >= c.resource->commands.size()) {
        log_error(format("Clip command %1 does not exist.", index));
        return;
    }
    // The Ref keeps the clip alive for the duration of the script call. The handler and the
    // command are held in locals, so the call uses the values read here even if the script
    // replaces the handler or re-inits the clip.
    Ref<Clip> keep(&c);
    const ScriptValue handler = c.command_handler;
    const ScriptValue command = c.resource->commands[size_t(index)];
    // A failed script call ends the run with the failure text, as command_handler_doc tells script
    // authors.
    if (!script_call(nullptr, nullptr, handler, {command})) abort_with_message(failure_text());
}

// --- ClipObject ---------------------------------------------------------------------------------

void co_set_name(ClipObject& o, const char* name) { o.name = g_names->intern(name); }
// The name is interned the same way as in co_set_name, so the search compares the integers that
// set_name stored.
ClipObject* co_find_object_by_name(ClipObject& o, const char* name) { return o.find_by_name(g_names->intern(name)); }
SQInteger co_get_child_count(ClipObject& o) { return SQInteger(o.children.size()); }
// add_child's false result (the child is this object or one of its ancestors) is dropped, so such
// a call leaves the tree unchanged without telling the script.
void co_add_child(ClipObject& o, ClipObject* child) { o.add_child(child); }
void co_add_child_at_index(ClipObject& o, ClipObject* child, int32_t index) { o.add_child(child, index); }
ClipObject* co_get_parent(ClipObject& o) { return o.parent; }
Vec2 co_get_position(ClipObject& o) { return {o.position[0], o.position[1]}; }
// The translation part of the world matrix. The world matrix combines the local matrices up to the
// tree's root, so the value is relative to that root, not to the screen.
Vec2 co_get_absolute_position(ClipObject& o) {
    const Transform2d& w = o.world();
    return {w.tx, w.ty};
}
Vec2 co_get_scale(ClipObject& o) { return {o.scale[0], o.scale[1]}; }
// Sets only the object's own colour. The inherited final colour is worked out when the tree is
// drawn.
void co_set_color(ClipObject& o, Color c) { o.color[0] = c.r, o.color[1] = c.g, o.color[2] = c.b, o.color[3] = c.a; }
Color co_get_color(ClipObject& o) { return {o.color[0], o.color[1], o.color[2], o.color[3]}; }
void co_set_alpha(ClipObject& o, float a) { o.color[3] = a; }
float co_get_alpha(ClipObject& o) { return o.color[3]; }
// A null name from script clears the sprite. An unknown name also leaves a null sprite, through
// fetch_sprite.
void co_set_sprite(ClipObject& o, ResourceName name) { o.sprite = name.name ? fetch_sprite(name.name) : Ref<Sprite>(); }
void co_render_to_view(ClipObject& o, View2d* view) { o.render_to_view(*view); }

// --- ClipTextObject -----------------------------------------------------------------------------

void ct_set_font(ClipTextObject& o, ResourceName name) { o.set_font(name.name ? get_font(name.name) : Ref<Font>()); }
// Reading the layout may rebuild it. Without a loaded font the size is [0, 0].
Vec2 ct_get_text_size(ClipTextObject& o) {
    const TextLayout* l = o.get_layout();
    return l ? Vec2{l->text_width, l->text_height} : Vec2{0, 0};
}

// --- Clip ---------------------------------------------------------------------------------------

SQInteger clip_construct(HSQUIRRELVM v) {
    // The lambda does nothing: a script-made clip has no resource until init is called.
    return construct_game_object<Clip>(v, [](Clip&) {});
}
void clip_set_command_handler(Clip& c, ScriptValue handler) {
    const SQObjectType t = handler.type();
    // Only closures, native closures and null are accepted. Null turns commands off, because
    // call_command returns at once.
    if (t != OT_CLOSURE && t != OT_NATIVECLOSURE && t != OT_NULL) script_error("Expecting function.");
    // The type check runs first, so a rejected value leaves the previous handler in place.
    c.command_handler = std::move(handler);
}
SQInteger clip_get_duration(Clip& c) { return c.duration(); }
// Integer division rounds down to whole milliseconds.
SQInteger clip_get_duration_ms(Clip& c) { return c.duration() / kTicksPerMillisecond; }
// A set skin's names win over the resource's names. A clip without a resource gives an empty
// array.
Pushed clip_get_sprite_names(HSQUIRRELVM v, Clip& c) {
    if (c.has_skin) return {push_names(v, c.skin_names)};
    return {push_names(v, c.resource ? c.resource->sprite_names : std::vector<String>())};
}
// The skin's sprite Refs are moved into the clip. Without `refresh`, sprite channels show the new
// sprites only at the next controller update.
void clip_apply_skin(Clip& c, SpriteNames skin, Flag refresh) {
    c.apply_skin(skin.names, std::move(skin.sprites));
    if (refresh) c.update_controllers();
}
void clip_reset_skin(Clip& c, Flag refresh) {
    c.reset_skin();
    if (refresh) c.update_controllers();
}
// Whether the controller was added stays the engine's (a refusal was logged).
void clip_add_controller(Clip& c, ClipController* controller) { c.add_controller(controller); }
SQInteger clip_get_clip_time(Clip& c) { return SQInteger(c.time); }
// advance fires the command keys the playhead passes. jump_to_time below calls jump, which fires
// none.
void clip_advance_in_time(Clip& c, int32_t ticks) { c.advance(uint32_t(ticks)); }
void clip_jump_to_time(Clip& c, int32_t ticks) { c.jump(uint32_t(ticks)); }

// --- Controllers --------------------------------------------------------------------------------

// Reads (clip, object, channel...) for a controller constructor.
bool controller_args(HSQUIRRELVM v, int channels, Clip*& clip, ClipObject*& object, int32_t out[3]) {
    // The first slot is the instance, so the clip is read from slot 2, the object from 3 and the
    // channels from 4 on. Each Arg::read moves `idx` forward. `out` has room for at most three
    // channels.
    if (!binding_kit::has_arguments(v, 2 + channels)) return false;
    SQInteger idx = 2;
    if (!Arg<Clip*>::read(v, idx, clip) || !Arg<ClipObject*>::read(v, idx, object)) return false;
    for (int i = 0; i < channels; ++i)
        if (!Arg<int32_t>::read(v, idx, out[i])) return false;
    return true;
}

SQInteger transform_construct(HSQUIRRELVM v) {
    Clip* clip;
    ClipObject* object;
    int32_t ch[3];
    if (!controller_args(v, 3, clip, object, ch)) return SQ_ERROR;
    // Both Refs hold the clip and the object while the controller is built. This is the only
    // controller whose init reads the clip itself.
    Ref<Clip> keep_clip(clip);
    Ref<ClipObject> keep_object(object);
    return construct_game_object<ClipTransformChannelController>(
        v, [&](ClipTransformChannelController& c) { c.init(*clip, object, ch[0], ch[1], ch[2]); });
}

// Channels is 1, except 2 for the colour controller (colour channel and alpha channel). The clip
// argument is checked but not stored here; a controller is handed its clip in update.
template <typename T, int Channels>
SQInteger channel_controller_construct(HSQUIRRELVM v) {
    Clip* clip;
    ClipObject* object;
    int32_t ch[3];
    if (!controller_args(v, Channels, clip, object, ch)) return SQ_ERROR;
    Ref<ClipObject> keep_object(object);
    return construct_game_object<T>(v, [&](T& c) {
        // The target is a weak reference, so the controller does not keep the object alive. Once
        // the object dies, update returns false and update_controllers drops the controller.
        c.target.set(object);
        if constexpr (Channels == 2) {
            c.color_channel = ch[0];
            c.alpha_channel = ch[1];
        } else {
            c.channel = ch[0];
        }
    });
}

// --- SceneObject's clips ------------------------------------------------------------------------

bool so_play_clip(SceneObject& o, const char* name, Flag loop) {
    // Holds the scene object while its content is replaced.
    Ref<SceneObject> keep(&o);
    Ref<Clip> c = instantiate_clip(name);
    if (c) c->looping = loop;
    // Even a failed instantiation installs a ClipContent with a null clip, replacing what the
    // object showed before; the boolean result tells the script. end_reported is passed the loop
    // flag.
    o.set_content(SceneObject::kClip, Ref<SceneContent>(new ClipContent(c, 0, 0, loop)));
    return bool(c);
}

bool so_play_clip_to(SceneObject& o, const char* name, float fraction) {
    Ref<SceneObject> keep(&o);
    Ref<Clip> c = instantiate_clip(name);
    uint32_t ticks = 0;
    if (c) {
        // The target tick count truncates duration × fraction. For example, a duration of 1000
        // with fraction 0.25 gives 250 ticks. Zero, negative and NaN fractions give 0, because NaN
        // > 0 is false. Values past the uint32 range clamp to UINT32_MAX.
        const double t = std::trunc(double(c->duration()) * double(fraction));
        ticks = t > 0 ? (t < 4294967295.0 ? uint32_t(t) : UINT32_MAX) : 0;
    }
    // Mode 1 stops the clip after `ticks` ticks, with end_reported set to true.
    o.set_content(SceneObject::kClip, Ref<SceneContent>(new ClipContent(c, 1, ticks, true)));
    return bool(c);
}

Clip* so_get_clip(SceneObject& o) {
    // Only an object of kind kClip whose content really is a ClipContent yields a clip. Any other
    // object gives null.
    ClipContent* content = o.kind == SceneObject::kClip ? cast<ClipContent>(o.content.get()) : nullptr;
    return content ? content->clip.get() : nullptr;
}

}  // namespace

// The transform controller's own methods have always named the base class.
template <>
struct ExpectingText<ClipTransformChannelController> {
    // Replaces the argument error text for ClipTransformChannelController's methods with the text
    // of its base class.
    static const char* custom() { return "Expecting ClipController"; }
};

namespace clip_binding {

// With this hook installed, command keys reached in Clip::advance call the clip's script handler.
void install_clip_object_hooks() { g_clip_hooks.command = call_command; }

// Each bind_class returns the script class that the register calls after it fill.
void register_clip_object_classes() {
    ScriptValue object = bind_class(ClipObject::class_info, SQInteger(sizeof(ClipObject)),
                                    "A node of a clip object tree: transform, colour, z-order and an optional sprite.");
    bind_constructor<ClipObject>(object, "(): an object without parent or sprite.");
    register_owner_functions(object, ClipObject::class_info);
    using O = Bind<ClipObject, ArgumentCount::checked_first>;
    register_functions(object, {
        O::call<co_set_name>("set_name", "(name): the object's name for find_object_by_name."),
        O::call<co_find_object_by_name>("find_object_by_name",
         "(name) → object or null: this object or the first descendant (depth first) with that name."),
        O::call<co_get_child_count>("get_child_count", "() → integer: the number of children."),
        O::call<co_add_child>("add_child", "(object): appends the object as the last child (it leaves its former parent)."),
        O::call<co_add_child_at_index>("add_child_at_index",
         "(object, index): inserts the object before the child at index."),
        O::call<co_get_parent>("get_parent", "() → object or null: the parent object."),
        O::call<&ClipObject::remove_from_parent>("remove_from_parent", "(): detaches the object from its parent."),
        O::call<xy_setter<&ClipObject::set_position>>("set_position", "(position): the position [x, y] relative to the parent."),
        O::call<co_get_position>("get_position", "() → array: the position [x, y]."),
        O::call<co_get_absolute_position>("get_absolute_position",
         "() → array: the position relative to the clip tree's root."),
        O::call<&ClipObject::set_rotation>("set_rotation", "(turns): the rotation in turns."),
        O::get<&ClipObject::rotation>("get_rotation", "() → float: the rotation in turns."),
        O::call<xy_setter<&ClipObject::set_scale>>("set_scale", "(scale): the scale [x, y]."),
        O::call<co_get_scale>("get_scale", "() → array: the scale [x, y]."),
        O::call<co_set_color>("set_color", "(color): the colour [r, g, b, a], multiplied down the tree."),
        O::call<co_get_color>("get_color", "() → array: the colour [r, g, b, a]."),
        O::call<co_set_alpha>("set_alpha", "(alpha): the alpha alone."),
        O::call<co_get_alpha>("get_alpha", "() → float: the alpha."),
        O::set<&ClipObject::z_order>("set_z_order",
         "(z): the drawing order among the clip's objects (stable sort, lower first)."),
        O::get<&ClipObject::z_order>("get_z_order", "() → integer: the object's own z-order."),
        O::call<&ClipObject::get_real_z_order>("get_real_z_order",
         "() → integer: the z-order, else the nearest ancestor's within the clip, else 0."),
        O::call<co_set_sprite>("set_sprite", "(name or null): the sprite the object shows."),
        O::call<co_render_to_view>("render_to_view", "(view): draws this object's subtree through the View2d."),
    });

    ScriptValue text = bind_class(ClipTextObject::class_info, SQInteger(sizeof(ClipTextObject)),
                                  "A clip object that shows a text.");
    bind_constructor<ClipTextObject>(text, "(): a text object without text.");
    using T = Bind<ClipTextObject, ArgumentCount::checked_first>;
    register_functions(text, {
        T::call<ct_set_font>("set_font", "(name or null): the font of the text."),
        T::call<&ClipTextObject::set_alignment>("set_text_alignment",
         "(alignment): negative aligns left, 0 centres, positive aligns right."),
        T::call<&ClipTextObject::set_text>("set_text", "(text): the text shown."),
        T::call<ct_get_text_size>("get_text_size", "() → array: the laid-out text's size [w, h]."),
    });

    ScriptValue clip = bind_class(Clip::class_info, SQInteger(sizeof(Clip)),
                                  "A playing instance of a clip resource: a clip object tree driven by channel controllers.");
    // Registered directly with arguments<>, so the script constructor takes no arguments and
    // leaves the clip uninitialised.
    register_function(clip, "constructor", clip_construct, arguments<>, "(): a clip without resource; call init.");
    using C = Bind<Clip, ArgumentCount::checked_first>;
    register_functions(clip, {
        C::call<&Clip::init>("init",
         "(resource): binds the clip to a ClipResource and resets time, skin and controllers; samples time 0."),
        C::call<clip_set_command_handler>("set_command_handler",
         "(function): the function(command) called with each command value the playhead passes."),
        C::call<clip_get_duration>("get_duration", "() → integer: the resource's duration in ticks."),
        C::call<clip_get_duration_ms>("get_duration_in_milliseconds",
         "() → integer: the resource's duration in milliseconds."),
        C::call<clip_get_sprite_names>("get_sprite_names",
         "() → array: the skin's sprite names if a skin is set, else the resource's."),
        C::call<clip_apply_skin>("apply_skin",
         "(names, refresh): replaces the sprites by index with the named ones; refresh updates the controllers at once."),
        C::call<clip_reset_skin>("reset_skin",
         "(refresh): back to the resource's sprites; refresh updates the controllers at once."),
        C::call<&Clip::update_controllers>("refresh_controllers", "(): updates every controller now."),
        C::set<&Clip::looping, Flag>("set_looping", "(flag): whether the clip loops."),
        C::call<clip_get_clip_time>("get_clip_time", "() → integer: the playhead in ticks."),
        C::call<&Clip::is_at_end>("is_at_end", "() → bool: whether a non-looping clip passed its end."),
        C::call<clip_add_controller>("add_controller", "(controller): adds a channel controller after updating it once."),
        C::call<clip_advance_in_time>("advance_in_time",
         "(ticks): moves the playhead forward, firing the command keys it passes, and updates the controllers."),
        C::call<clip_jump_to_time>("jump_to_time",
         "(ticks): sets the playhead without firing commands and updates the controllers."),
    });

    ScriptValue controller = bind_class(ClipController::class_info, SQInteger(sizeof(ClipController)),
                                        "Base of the channel controllers, which apply channel values to a clip object.");
    bind_constructor<ClipController>(controller, "(): a controller that does nothing.");
    register_owner_functions(controller, ClipController::class_info);
    ScriptValue transform =
        bind_class(ClipTransformChannelController::class_info, SQInteger(sizeof(ClipTransformChannelController)),
                   "Applies position (two channels x, y), rotation and scale (two channels) to a clip object.");
    // The constructor's arguments are validated twice: by the `arguments<...>` list and by
    // controller_args inside transform_construct.
    register_function(transform, "constructor", transform_construct,
                      arguments<Clip*, ClipObject*, int32_t, int32_t, int32_t>,
                      "(clip, object, position_channel, rotation_channel, scale_channel): -1 leaves a part alone.");
    register_functions(transform, {Bind<ClipTransformChannelController>::get<&ClipTransformChannelController::position_is_fixed>(
                                       "has_fixed_position", "() → bool: whether the position channel is a fixed-point channel.")});
    // The sprite, colour, z-order and command controllers share one constructor template and
    // differ only in the channel count. The count chooses which fields the lambda sets.
    register_function(bind_class(ClipSpriteChannelController::class_info, SQInteger(sizeof(ClipSpriteChannelController)),
                                 "Shows the sprite a channel indexes (in the clip's skin or the resource's sprites)."),
                      "constructor", channel_controller_construct<ClipSpriteChannelController, 1>, arguments<Clip*, ClipObject*, int32_t>,
                      "(clip, object, sprite_channel): a controller of the object's sprite.");
    register_function(bind_class(ClipColorChannelController::class_info, SQInteger(sizeof(ClipColorChannelController)),
                                 "Applies a colour (three channels r, g, b) and an alpha channel to a clip object."),
                      "constructor", channel_controller_construct<ClipColorChannelController, 2>, arguments<Clip*, ClipObject*, int32_t, int32_t>,
                      "(clip, object, color_channel, alpha_channel): a controller of the object's colour.");
    register_function(bind_class(ClipZOrderChannelController::class_info, SQInteger(sizeof(ClipZOrderChannelController)),
                                 "Applies a z-order channel to a clip object."),
                      "constructor", channel_controller_construct<ClipZOrderChannelController, 1>, arguments<Clip*, ClipObject*, int32_t>,
                      "(clip, object, z_order_channel): a controller of the object's z-order.");
    register_function(
        bind_class(ClipCommandsChannelController::class_info, SQInteger(sizeof(ClipCommandsChannelController)),
                   "Fires the commands of a command channel through the clip's command handler."),
        "constructor", channel_controller_construct<ClipCommandsChannelController, 1>, arguments<Clip*, ClipObject*, int32_t>,
        "(clip, object, command_channel): a controller of the clip's commands.");

    using S = Bind<SceneObject>;
    // The methods are added to SceneObject's existing script class, so this runs after the scene
    // bindings have created that class.
    register_functions(SceneObject::class_info.script_class, {
        S::call<so_play_clip>("play_clip",
         "(name, loop) → bool: shows a new clip of the g_clip_resource_defs resource, looping or not; false when it cannot be instantiated."),
        S::call<so_play_clip_to>("play_clip_to",
         "(name, fraction) → bool: shows a new clip that runs to that fraction of its length in its next update, then stops."),
        S::call<so_get_clip>("get_clip", "() → Clip or null: the clip the object shows."),
    });
}

}  // namespace clip_binding

}  // namespace me
