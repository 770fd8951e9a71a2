// The script classes View2d, Scene and SceneObject, and the callbacks the scene makes into the
// objects' script instances.
#include "scene2d/scene2d_bindings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/format.h"

#include "math/vector_args.h"
#include "render/camera.h"
#include "render/render_device.h"
#include "render/texture.h"
#include "resources/resource_type.h"
#include "scene2d/emitter.h"
#include "scene2d/font.h"
#include "scene2d/scene.h"
#include "scene2d/view2d.h"
#include "script/binding_kit.h"

namespace me {

namespace {

// The method names called on scene objects' script instances.
ScriptName on_move_end("on_move_end"), on_rotate_end("on_rotate_end"), on_fade_alpha_end("on_fade_alpha_end"),
    on_out_of_area("on_out_of_area"), on_animation_end("on_animation_end"), on_clip_end("on_clip_end"),
    on_collision("on_collision");

// Help texts for the callbacks, describing when each one is raised.
const CallbackDoc move_end_doc("SceneObject instance", "on_move_end", "none",
                               "A move tween (move_to, move_to2) arrived, after the scene's update pass.");
const CallbackDoc rotate_end_doc("SceneObject instance", "on_rotate_end", "none",
                                 "A rotate_to tween finished, after the update pass.");
const CallbackDoc fade_end_doc("SceneObject instance", "on_fade_alpha_end", "none",
                               "A fade_alpha_to finished, after the update pass.");
const CallbackDoc out_of_area_doc("SceneObject instance", "on_out_of_area", "none",
                                  "The object's world position is outside its set_area rectangle; after every update pass while outside.");
const CallbackDoc animation_end_doc("SceneObject instance", "on_animation_end", "none",
                                    "The animated sprite reached its end, during the update pass.");
const CallbackDoc clip_end_doc("SceneObject instance", "on_clip_end", "none",
                               "A non-looping clip passed its end, during the update pass.");
const CallbackDoc collision_doc("SceneObject instance", "on_collision", "other",
                                "Collided with the other object's instance (collision bits and overlapping shapes), after the "
                                "other callbacks of the update pass.");

// The names table is indexed by SceneCallbacks::Name, so its order must match that enum.
void call_scene_callback(SceneObject& o, SceneCallbacks::Name name, SceneObject* other) {
    static const ScriptName* const names[SceneCallbacks::count] = {
        &on_move_end, &on_rotate_end, &on_fade_alpha_end, &on_out_of_area, &on_animation_end, &on_clip_end,
        &on_collision};
    // Holding references keeps both objects alive even if the script releases them during the
    // call.
    Ref<SceneObject> keep(&o);
    ScriptValue self(o.instance());
    // Only collisions pass an argument, the other object's instance; every other callback passes
    // none.
    if (other) {
        Ref<SceneObject> keep_other(other);
        ScriptValue arg(other->instance());
        call_method(nullptr, &self, *names[name], {arg});
    } else {
        call_method(nullptr, &self, *names[name]);
    }
}

// 90 degrees times this gives 0.25 turns.
constexpr float kTurnsPerDegree = 1.0f / 360.0f;

// --- Text palette -------------------------------------------------------------------------------

void set_text_color(SQInteger index, Color color) {
    // Only palette entries 0 to 9 exist.
    if (index < 0 || index >= kTextColorCount) script_error(format("Invalid text color index %1.", index));
    // Components come in as 0..255 and are stored as 0..1: 255 becomes 1.0 and 128 becomes about
    // 0.502. Object colours, by contrast, are stored as given.
    const float c[4] = {color.r, color.g, color.b, color.a};
    for (int i = 0; i < 4; ++i) g_text_palette.colors[index][i] = c[i] / 255.0f;
}

// --- View2d -------------------------------------------------------------------------------------

float screen_w() { return g_render ? float(g_render->screen_width) : 0.0f; }
// Without a render device, both screen sizes are 0.
float screen_h() { return g_render ? float(g_render->screen_height) : 0.0f; }

// Both helpers pass the current screen size to the view.
void view_fit(View2d& view) { view.fit_viewport_to_screen(screen_w(), screen_h()); }
void view_center(View2d& view) { view.center_viewport_on_screen(screen_w(), screen_h()); }
// Converts a point through the view's mapping into a script array.
Vec2 view_screen_to_canvas(View2d& view, Vec2 p) {
    Vec2 out;
    view.screen_to_canvas(p.x, p.y, out.x, out.y);
    return out;
}
Vec2 view_canvas_to_screen(View2d& view, Vec2 p) {
    Vec2 out;
    view.canvas_to_screen(p.x, p.y, out.x, out.y);
    return out;
}

// --- Scene --------------------------------------------------------------------------------------

// Scenes have nothing to draw in 3D; the argument is still checked.
void scene_render(Scene&, Camera*) {}

// --- SceneObject --------------------------------------------------------------------------------

Vec2 pair(const float p[2]) { return {p[0], p[1]}; }

// The wide script integer is clamped before it is narrowed to int32, so a value such as 2^40
// becomes 16 instead of wrapping; set_layer then clamps again.
void so_set_layer(SceneObject& o, SQInteger layer) {
    o.set_layer(int32_t(std::clamp<SQInteger>(layer, kSceneLayerMin, kSceneLayerMax)));
}
// A null parent detaches the object.
void so_set_parent(SceneObject& o, Nullable<SceneObject> parent) { o.set_parent(parent); }

// Transform.
Vec2 so_get_position(SceneObject& o) { return pair(o.position); }
// The scale is passed on to children, unlike local_scale.
Vec2 so_get_scale(SceneObject& o) { return pair(o.scale); }
void so_set_local_scale(SceneObject& o, Vec2 s) { o.local_scale[0] = s.x, o.local_scale[1] = s.y; }
Vec2 so_get_local_scale(SceneObject& o) { return pair(o.local_scale); }
// kDrawShear tracks whether any shear component is non-zero.
void so_set_shear(SceneObject& o, Vec2 s) {
    o.shear[0] = s.x, o.shear[1] = s.y;
    o.draw_flags = (s.x != 0 || s.y != 0) ? o.draw_flags | SceneObject::kDrawShear
                                          : o.draw_flags & ~SceneObject::kDrawShear;
}
Vec2 so_get_shear(SceneObject& o) { return pair(o.shear); }
// Degrees are converted to turns on the way in and back on the way out.
void so_set_angle(SceneObject& o, float degrees) { o.set_rotation(degrees * kTurnsPerDegree); }
float so_get_angle(SceneObject& o) { return o.rotation * 360.0f; }
// The four components are stored unchanged, as 0..1 floats.
void so_set_color(SceneObject& o, Color c) {
    o.color[0] = c.r, o.color[1] = c.g, o.color[2] = c.b, o.color[3] = c.a;
}
Color so_get_color(SceneObject& o) { return {o.color[0], o.color[1], o.color[2], o.color[3]}; }
void so_set_repeating(SceneObject& o, Flag x, Flag y) { o.repeat_x = x, o.repeat_y = y; }
// Copies the object's size into a script array.
Vec2 so_get_size(SceneObject& o) {
    float s[2];
    o.get_size(s);
    return pair(s);
}
// Copies the object's pivot into a script array.
Vec2 so_get_pivot(SceneObject& o) {
    float p[2];
    o.get_pivot(p);
    return pair(p);
}
// Always returns [0, 0].
Vec2 so_get_pivot_in_texture_image(SceneObject&) { return {0, 0}; }

// Content.
void so_set_sprite(SceneObject& o, ResourceName name) {
    // A null name, or a resource that is not a Sprite, leaves the sprite null, so set_sprite shows
    // nothing.
    Ref<Sprite> sprite;
    if (name.name) {
        Ref<ResourceObject> r = get_resource(resource_types::sprite, name.name);
        sprite = Ref<Sprite>(cast<Sprite>(r.get()));
    }
    o.set_sprite(std::move(sprite));
}
// The texture is loaded here; a failed load passes null and the object shows nothing.
void so_set_texture(SceneObject& o, ResourceName name) {
    Ref<Texture> texture;
    if (name.name) {
        Ref<ResourceObject> r = get_resource(resource_types::texture, name.name);
        Texture* t = cast<Texture>(r.get());
        if (t && t->ensure_loaded()) texture = Ref<Texture>(t);
    }
    o.set_texture(std::move(texture));
}
// A null name or an unknown font clears the text's font, which removes its layout.
void so_set_font(SceneObject& o, ResourceName name) {
    o.text_block().set_font(name.name ? get_font(name.name) : Ref<Font>());
}
void so_set_text(SceneObject& o, const char* text) { o.set_text(text); }
void so_set_text_width(SceneObject& o, float width) { o.text_block().set_wrap_width(width); }
void so_set_font_scale(SceneObject& o, float scale) { o.text_block().set_scale(scale); }
// Maps to layout_text's codes, where 2 is centre and 1 is right. The match is case-sensitive, so
// "C" aligns left.
void so_set_text_align(SceneObject& o, const char* a) {
    o.text_block().set_align(!std::strcmp(a, "c") ? 2 : !std::strcmp(a, "r") ? 1 : 0);
}
Vec2 so_get_text_size(SceneObject& o) {
    float size[2];
    o.get_text_size(size);
    return pair(size);
}
// The emitter module builds and attaches the emitter.
void so_set_emitter(SceneObject& o, const char* name) { set_object_emitter(o, name); }

// Tweens and animation.
void so_move_to(SceneObject& o, Vec2 target, float speed) { o.move_to(target.x, target.y, speed); }
void so_move_to2(SceneObject& o, Vec2 target, float time, float accel_time, float decel_time) {
    o.move_to2(target.x, target.y, time, accel_time, decel_time);
}
// Speeds in degrees per second become turns per second.
void so_rotate(SceneObject& o, float speed) { o.rotate(speed * kTurnsPerDegree); }
// Example: at 350 degrees with a target of 10, the diff is 20/360 turns and the call returns 20.
float so_rotate_to(SceneObject& o, float target, float speed) {
    return o.rotate_to(target * kTurnsPerDegree, speed * kTurnsPerDegree) * 360.0f;
}
// The rotation stays where it is and no on_rotate_end is raised.
void so_stop_rotate(SceneObject& o) { o.rotate_mode = 0; }
// A duration of -1 idles the fade; alpha keeps its current value.
void so_stop_fade_alpha(SceneObject& o) { o.fade_duration = -1; }
// Setting an area turns on the out-of-area test in SceneObject::update.
void so_set_area(SceneObject& o, Vec2 a, Vec2 b) {
    o.area[0] = a.x, o.area[1] = a.y, o.area[2] = b.x, o.area[3] = b.y;
    o.draw_flags |= SceneObject::kDrawArea;
}
// One template covers four script methods, one for each pair of direction and random-start flags.
template <bool Backward, bool Random>
void so_play(SceneObject& o) {
    o.play(Backward, Random);
}
// is_clip_at_end is bound to this same function.
bool so_is_playing(SceneObject& o) { return o.player.playing(); }
void so_set_looping(SceneObject& o, Flag looping) { o.set_looping(looping); }
// play_clip, play_clip_to and get_clip are added by the clip bindings (clip/clip_object_bindings.cpp).

// Collisions.
void so_add_collision_circle(SceneObject& o, Vec2 c, float r) {
    // Appends to the object's own shapes, in object space.
    o.shapes.append(CollisionShape::circle(c.x, c.y, r));
}
// The rectangle is given by its top-left corner and its size.
void so_add_collision_rect(SceneObject& o, Vec2 p, Vec2 s) {
    o.shapes.append(CollisionShape::rect(p.x, p.y, s.x, s.y));
}
// Shapes that come from the sprite are not affected.
void so_remove_all_collisions(SceneObject& o) { o.shapes.clear(); }
bool so_test_collision_with_point(SceneObject& o, Vec2 p) { return o.test_collision_with_point(p.x, p.y); }
// The signed script integers are reinterpreted as bits, so -1 sets all 32.
void so_set_collision_bits(SceneObject& o, int32_t category, int32_t mask) {
    o.collision_category = uint32_t(category), o.collision_mask = uint32_t(mask);
}

}  // namespace

// Until this runs, scene events reach no script.
void install_scene2d_hooks() { g_scene_callbacks.call = call_scene_callback; }

// Binds View2d, Scene and SceneObject with their help texts, and adds set_text_color to the System
// table.
void register_scene2d_bindings() {
    ScriptValue view = bind_class(View2d::class_info, 0,
                                  "Maps a 2D canvas (virtual resolution, camera position and zoom) onto a viewport of the screen.");
    bind_constructor<View2d>(view,
                      "(): an empty view: zero viewport and canvas, zoom 1.");
    using V = Bind<View2d>;
    // xy_setter wrappers take an array or two numbers, as the help texts state.
    // set_virtual_resolution binds the same setter as set_canvas_size.
    register_functions(view, {
        V::call<xy_setter<&View2d::set_viewport_size>>("set_viewport_size",
         "(size): the viewport's width and height in screen pixels (an array or two numbers)."),
        V::call<xy_setter<&View2d::set_viewport_position>>("set_viewport_position",
         "(position): the viewport's top-left corner in screen pixels."),
        V::call<xy_setter<&View2d::set_canvas_size>>("set_canvas_size",
         "(size): the canvas size, the canvas units visible at zoom 1."),
        V::call<xy_setter<&View2d::set_canvas_size>>("set_virtual_resolution", "(size): the same as set_canvas_size."),
        V::call<xy_setter<&View2d::set_camera_position>>("set_camera_position",
         "(position): the canvas point shown at the viewport's centre (the canvas centre until set)."),
        V::call<xy_setter<&View2d::set_camera_zoom>>("set_camera_zoom", "(zoom): the zoom in x and y (default [1, 1])."),
        V::call<view_fit>("fit_viewport_to_screen",
         "(): scales the viewport, keeping its aspect ratio, to the largest size that fits the screen, and centres it."),
        V::call<view_center>("center_viewport_on_screen", "(): centres the viewport on the screen, keeping its size."),
        V::call<view_screen_to_canvas>("screen_to_canvas", "(point) → array: the canvas point [x, y] under a screen point."),
        V::call<view_canvas_to_screen>("canvas_to_screen", "(point) → array: the screen point [x, y] of a canvas point."),
    });

    ScriptValue scene = bind_class(Scene::class_info, 0,
                                   "A 2D display list of scene objects on 33 layers (-16 to 16), updated and drawn through a view.");
    bind_constructor<Scene>(scene, "(): an empty scene without a view.");
    using S = Bind<Scene>;
    // render is kept for its argument check only; it draws nothing.
    register_functions(scene, {
        S::call<&Scene::update>("update",
         "(dt): advances every object by dt seconds (tweens, sprites, texts, emitters, clips), then raises the end-of-tween callbacks and the collision pass."),
        S::call<&Scene::render_2d>("render_2d", "(): draws the scene through its view, layer by layer, in layer order."),
        S::call<scene_render>("render", "(camera): checks that the argument is a Camera and draws nothing."),
        S::call<&Scene::set_view>("set_view", "(view): the View2d the scene draws through."),
        S::call<&Scene::sort_layer>("sort_layer",
         "(layer): stably sorts one layer by the world y of each object's topmost ancestor, so lower objects draw later."),
    });

    // Binds Entity2d, which SceneObject's class info names as its base.
    bind_class(Entity2d::class_info, 0, "The 2D transform node under every scene object: position, rotation, scale, parent.");
    ScriptValue object = bind_class(SceneObject::class_info, 0,
                                    "An object of a 2D scene showing a sprite, texture, text, emitter, line or clip, with tweens "
                                    "and collision shapes; kept alive by its script instance.");
    bind_constructor<SceneObject>(object,
                      "(): an object in no scene, showing nothing.");
    using K = Bind<SceneObject>;
    // K::set and K::get bind fields directly, with no side effects: set_enabled only changes
    // whether the object is drawn.
    register_functions(object, {
        K::call<&SceneObject::set_scene>("set_scene", "(scene): moves the object into the scene, at the end of its layer."),
        K::call<so_set_layer>("set_layer",
         "(layer): moves the object to layer -16 to 16 (clamped), at the end of that layer."),
        K::call<&SceneObject::layer>("get_layer", "() → integer: the object's layer."),
        K::set<&SceneObject::enabled, Flag>("set_enabled",
         "(flag): whether the object is drawn (a disabled object still updates and collides)."),
        K::set<&SceneObject::auto_destroy, Flag>("set_auto_destroy",
         "(flag): for emitter objects: disable the object and drop its owner link when the emission and its particles are over."),
        K::get<&SceneObject::enabled>("is_enabled", "() → bool: whether the object is drawn."),
        K::call<so_set_parent>("set_parent",
         "(parent or null): attaches the object to a parent scene object (its transform follows the parent's) or detaches it."),
        K::call<xy_setter<&SceneObject::set_position>>("set_position", "(position): the local position [x, y] (an array or two numbers)."),
        K::call<so_get_position>("get_position", "() → array: the local position [x, y]."),
        K::call<xy_setter<&SceneObject::set_scale>>("set_scale", "(scale): the scale [x, y], applied to the object and passed to its children."),
        K::call<so_get_scale>("get_scale", "() → array: the scale [x, y]."),
        K::call<so_set_local_scale>("set_local_scale",
         "(scale): a scale [x, y] of the object's own content, not passed to children."),
        K::call<so_get_local_scale>("get_local_scale", "() → array: the local scale [x, y]."),
        K::call<so_set_shear>("set_shear", "(shear): the shear [x, y] of the object's content."),
        K::call<so_get_shear>("get_shear", "() → array: the shear [x, y]."),
        K::call<&SceneObject::set_rotation>("set_rotation", "(turns): the rotation in turns (1.0 = 360 degrees)."),
        K::get<&SceneObject::rotation>("get_rotation", "() → float: the rotation in turns."),
        K::call<so_set_angle>("set_angle", "(degrees): the rotation in degrees."),
        K::call<so_get_angle>("get_angle", "() → float: the rotation in degrees."),
        K::call<so_set_color>("set_color",
         "(color): the colour and alpha [r, g, b, a], floats 0..1 (an array or four numbers)."),
        K::call<so_get_color>("get_color", "() → array: the colour [r, g, b, a]."),
        K::set<&SceneObject::occlusion>("set_occlusion", "(value): the occlusion value drawn with the object."),
        K::call<so_set_repeating>("set_repeating",
         "(x, y): whether the sprite repeats (tiles) horizontally and vertically over the canvas."),
        K::call<so_get_size>("get_size",
         "() → array: the shown sprite's or frame's size, the text box's size for a text, else [0, 0]."),
        K::call<so_get_pivot>("get_pivot", "() → array: the shown sprite's or frame's pivot, else [0, 0]."),
        K::call<so_get_pivot_in_texture_image>("get_pivot_in_texture_image", "() → array: always [0, 0]."),
        K::call<so_set_sprite>("set_sprite",
         "(name or null): shows a g_sprite_defs sprite (static or animated, player reset); null or a failed load shows nothing."),
        K::call<so_set_texture>("set_texture",
         "(name or null): shows a g_texture_defs texture, or the frame chosen by set_frame; null shows nothing."),
        K::call<&SceneObject::set_frame>("set_frame", "(frame): the texture frame to show; out of range shows the whole texture."),
        K::call<so_set_font>("set_font", "(name or null): the g_font_defs font of the object's text."),
        K::call<so_set_text>("set_text", "(text): shows the text (with the object's font)."),
        K::call<so_set_text_width>("set_text_width", "(width): the width the text wraps at."),
        K::call<so_set_font_scale>("set_font_scale", "(scale): the scale of the text's glyphs."),
        K::call<so_set_text_align>("set_text_align",
         "(align): \"c\" centres, \"r\" aligns right, anything else aligns left."),
        K::call<so_get_text_size>("get_text_size",
         "() → array: the laid-out text's size [w, h]; [0, 0] when not showing text."),
        K::call<so_set_emitter>("set_emitter",
         "(name): shows a new particle emitter of the g_emitter_defs resource; an unknown or failed one shows nothing."),
        K::call<xy_setter<&SceneObject::set_line>>("set_line",
         "(end): shows a line from the object to the end point [x, y], drawn with the white texture."),
        K::call<so_move_to>("move_to",
         "(target, speed): moves the local position towards the target at speed units per second; \"on_move_end\" when it arrives."),
        K::call<so_move_to2>("move_to2",
         "(target, time, accel_time, decel_time): moves to the target in max(time, accel + decel) seconds, speeding up and slowing down over those times (0: no ramp); \"on_move_end\" when it arrives."),
        K::call<&SceneObject::stop_move>("stop_move", "(): stops a move tween without a callback."),
        K::call<so_rotate>("rotate", "(speed): rotates continuously at speed degrees per second."),
        K::call<so_rotate_to>("rotate_to",
         "(degrees, speed) → float: turns to the angle at speed degrees per second by the shorter way; returns the signed turn it will make, in degrees; \"on_rotate_end\" when done."),
        K::call<so_stop_rotate>("stop_rotate", "(): stops rotating without a callback."),
        K::call<&SceneObject::fade_alpha_to>("fade_alpha_to",
         "(alpha, time): fades the alpha to the target in time seconds; \"on_fade_alpha_end\" when done (on the next update for a time of 0)."),
        K::call<so_stop_fade_alpha>("stop_fade_alpha", "(): stops a fade without a callback."),
        K::call<so_set_area>("set_area",
         "(corner0, corner1): a rectangle in world space; \"on_out_of_area\" is raised on every update while the object is outside it."),
        K::call<so_play<false, false>>("play", "(): plays the animated sprite forward."),
        K::call<so_play<true, false>>("play_backward", "(): plays the animated sprite backward."),
        K::call<so_play<false, true>>("play_random", "(): plays the animated sprite forward from a random offset."),
        K::call<so_play<true, true>>("play_backward_random", "(): plays the animated sprite backward from a random offset."),
        K::call<&SceneObject::stop>("stop", "(): stops the sprite player; an emitter object stops emitting (its particles live on)."),
        K::call<so_is_playing>("is_playing", "() → bool: whether the sprite player is playing."),
        K::call<so_is_playing>("is_clip_at_end", "() → bool: the same as is_playing."),
        K::call<so_set_looping>("set_looping",
         "(flag): whether the animated sprite loops, overriding the sprite's setting."),
        K::set<&SceneObject::playing_speed>("set_playing_speed", "(speed): the sprite player's speed factor."),
        K::call<so_add_collision_circle>("add_collision_circle",
         "(centre, radius): adds a circle collision shape in object space."),
        K::call<so_add_collision_rect>("add_collision_rect",
         "(top_left, size): adds a rectangle collision shape in object space."),
        K::call<so_remove_all_collisions>("remove_all_collisions", "(): removes the object's own collision shapes."),
        K::call<so_test_collision_with_point>("test_collision_with_point",
         "(point) → bool: whether the scene point hits the shown sprite's shapes or the object's own."),
        K::call<so_set_collision_bits>("set_collision_bits",
         "(category, mask): the collision bits; A gets \"on_collision\"(B) when B's category has a bit of A's mask and their shapes overlap."),
    });

    // The palette is global, so its setter goes in the System table rather than on a class.
    register_functions(get_or_create_root_table("System"), {
        bind_function<set_text_color>("set_text_color",
         "(index, color): sets text palette entry 0 to 9 to the colour given in 0..255 components; another index throws \"Invalid text color index <i>.\"."),
    });
}

}  // namespace me
