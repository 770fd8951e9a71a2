// The script classes View2d, Scene and SceneObject, and the callbacks the scene makes into the
// objects' script instances.
#include "scene2d/scene2d_bindings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/format.h"

#include "math/vector_args.h"
#include "render/render_device.h"
#include "render/texture.h"
#include "resources/resource_type.h"
#include "scene2d/emitter.h"
#include "scene2d/scene.h"
#include "scene2d/view2d.h"
#include "script/binding.h"

namespace me {

namespace {

ScriptName on_move_end("on_move_end"), on_rotate_end("on_rotate_end"), on_fade_alpha_end("on_fade_alpha_end"),
    on_out_of_area("on_out_of_area"), on_animation_end("on_animation_end"), on_clip_end("on_clip_end"),
    on_collision("on_collision");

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

void call_scene_callback(SceneObject& o, SceneCallbacks::Name name, SceneObject* other) {
    static const ScriptName* const names[SceneCallbacks::count] = {
        &on_move_end, &on_rotate_end, &on_fade_alpha_end, &on_out_of_area, &on_animation_end, &on_clip_end,
        &on_collision};
    Ref<SceneObject> keep(&o);
    ScriptValue self(o.instance());
    if (other) {
        Ref<SceneObject> keep_other(other);
        ScriptValue arg(other->instance());
        call_method(nullptr, &self, *names[name], {arg});
    } else {
        call_method(nullptr, &self, *names[name]);
    }
}

constexpr float kTurnsPerDegree = 1.0f / 360.0f;

// --- Argument helpers ---------------------------------------------------------------------------

bool read_vec2(HSQUIRRELVM v, SQInteger& idx, float out[2]) { return read_float_vector(v, idx, out, 2); }

template <typename T>
T* instance_arg(HSQUIRRELVM v, SQInteger idx) {
    if (idx > sq_gettop(v)) return nullptr;
    return cast<T>(native_object_at(v, idx));
}

// --- View2d -------------------------------------------------------------------------------------

View2d* view_self(HSQUIRRELVM v) { return get_self<View2d>(v, "Expecting View2d"); }

template <void (View2d::*Set)(float, float)>
SQInteger view_set2(HSQUIRRELVM v) {
    View2d* view = view_self(v);
    SQInteger idx = 2;
    float p[2];
    if (!view || !read_vec2(v, idx, p)) return SQ_ERROR;
    (view->*Set)(p[0], p[1]);
    return 0;
}

float screen_w() { return g_render ? float(g_render->screen_width) : 0.0f; }
float screen_h() { return g_render ? float(g_render->screen_height) : 0.0f; }

SQInteger view_fit(HSQUIRRELVM v) {
    View2d* view = view_self(v);
    if (!view) return SQ_ERROR;
    view->fit_viewport_to_screen(screen_w(), screen_h());
    return 0;
}

SQInteger view_center(HSQUIRRELVM v) {
    View2d* view = view_self(v);
    if (!view) return SQ_ERROR;
    view->center_viewport_on_screen(screen_w(), screen_h());
    return 0;
}

SQInteger view_screen_to_canvas(HSQUIRRELVM v) {
    View2d* view = view_self(v);
    SQInteger idx = 2;
    float p[2], out[2];
    if (!view || !read_vec2(v, idx, p)) return SQ_ERROR;
    view->screen_to_canvas(p[0], p[1], out[0], out[1]);
    push_float_array(v, out, 2);
    return 1;
}

SQInteger view_canvas_to_screen(HSQUIRRELVM v) {
    View2d* view = view_self(v);
    SQInteger idx = 2;
    float p[2], out[2];
    if (!view || !read_vec2(v, idx, p)) return SQ_ERROR;
    view->canvas_to_screen(p[0], p[1], out[0], out[1]);
    push_float_array(v, out, 2);
    return 1;
}

// --- Scene --------------------------------------------------------------------------------------

Scene* scene_self(HSQUIRRELVM v) { return get_self<Scene>(v, "Expecting Scene"); }

SQInteger scene_update(HSQUIRRELVM v) {
    Scene* s = scene_self(v);
    float dt;
    if (!s || !get_float(v, 2, dt)) return SQ_ERROR;
    s->update(dt);
    return 0;
}

SQInteger scene_render_2d(HSQUIRRELVM v) {
    Scene* s = scene_self(v);
    if (!s) return SQ_ERROR;
    s->render_2d();
    return 0;
}

SQInteger scene_render(HSQUIRRELVM v) {
    Scene* s = scene_self(v);
    if (!s) return SQ_ERROR;
    ScriptObject* camera = 2 <= sq_gettop(v) ? native_object_at(v, 2) : nullptr;
    const ClassInfo* info = ClassInfo::find("Camera");
    if (!camera || !info || !camera->get_class_info()->is_a(info)) return throw_error(v, "Expecting Camera");
    return 0;
}

SQInteger scene_set_view(HSQUIRRELVM v) {
    Scene* s = scene_self(v);
    if (!s) return SQ_ERROR;
    View2d* view = instance_arg<View2d>(v, 2);
    if (!view) return throw_error(v, "Expecting View2d");
    s->set_view(view);
    return 0;
}

SQInteger scene_sort_layer(HSQUIRRELVM v) {
    Scene* s = scene_self(v);
    int32_t layer;
    if (!s || !get_int32(v, 2, layer)) return SQ_ERROR;
    s->sort_layer(layer);
    return 0;
}

// --- SceneObject --------------------------------------------------------------------------------

SceneObject* self(HSQUIRRELVM v) { return get_self<SceneObject>(v, "Expecting SceneObject"); }

SQInteger so_set_scene(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    if (!o) return SQ_ERROR;
    Scene* s = instance_arg<Scene>(v, 2);
    if (!s) return throw_error(v, "Expecting Scene");
    o->set_scene(s);
    return 0;
}

SQInteger so_set_layer(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    SQInteger layer;
    if (!o || !get_integer(v, 2, layer)) return SQ_ERROR;
    o->set_layer(int32_t(std::clamp<SQInteger>(layer, kSceneLayerMin, kSceneLayerMax)));
    return 0;
}

SQInteger so_get_layer(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    return o ? push_int(v, o->layer()) : SQ_ERROR;
}

SQInteger so_set_enabled(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    bool flag;
    if (!o || !get_flag(v, 2, flag)) return SQ_ERROR;
    o->enabled = flag;
    return 0;
}

SQInteger so_set_auto_destroy(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    bool flag;
    if (!o || !get_flag(v, 2, flag)) return SQ_ERROR;
    o->auto_destroy = flag;
    return 0;
}

SQInteger so_is_enabled(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    return o ? push_bool(v, o->enabled) : SQ_ERROR;
}

SQInteger so_set_parent(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    if (!o) return SQ_ERROR;
    if (sq_gettop(v) >= 2 && sq_gettype(v, 2) == OT_NULL) {
        o->set_parent(nullptr);
        return 0;
    }
    SceneObject* p = instance_arg<SceneObject>(v, 2);
    if (!p) return throw_error(v, "Expecting SceneObject or null.");
    o->set_parent(p);
    return 0;
}

// Setters and getters of two values.
SQInteger so_set_position(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    SQInteger idx = 2;
    float p[2];
    if (!o || !read_vec2(v, idx, p)) return SQ_ERROR;
    o->set_position(p[0], p[1]);
    return 0;
}
SQInteger so_get_position(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    return o ? push_float_pair(v, o->position[0], o->position[1]) : SQ_ERROR;
}
SQInteger so_set_scale(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    SQInteger idx = 2;
    float p[2];
    if (!o || !read_vec2(v, idx, p)) return SQ_ERROR;
    o->set_scale(p[0], p[1]);
    return 0;
}
SQInteger so_get_scale(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    return o ? push_float_pair(v, o->scale[0], o->scale[1]) : SQ_ERROR;
}
SQInteger so_set_local_scale(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    SQInteger idx = 2;
    float p[2];
    if (!o || !read_vec2(v, idx, p)) return SQ_ERROR;
    o->local_scale[0] = p[0], o->local_scale[1] = p[1];
    return 0;
}
SQInteger so_get_local_scale(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    return o ? push_float_pair(v, o->local_scale[0], o->local_scale[1]) : SQ_ERROR;
}
SQInteger so_set_shear(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    SQInteger idx = 2;
    float p[2];
    if (!o || !read_vec2(v, idx, p)) return SQ_ERROR;
    o->shear[0] = p[0], o->shear[1] = p[1];
    o->draw_flags = (p[0] != 0 || p[1] != 0) ? o->draw_flags | SceneObject::kDrawShear
                                             : o->draw_flags & ~SceneObject::kDrawShear;
    return 0;
}
SQInteger so_get_shear(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    return o ? push_float_pair(v, o->shear[0], o->shear[1]) : SQ_ERROR;
}

SQInteger so_set_rotation(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    float turns;
    if (!o || !get_float(v, 2, turns)) return SQ_ERROR;
    o->set_rotation(turns);
    return 0;
}
SQInteger so_get_rotation(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    return o ? push_float(v, o->rotation) : SQ_ERROR;
}
SQInteger so_set_angle(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    float degrees;
    if (!o || !get_float(v, 2, degrees)) return SQ_ERROR;
    o->set_rotation(degrees * kTurnsPerDegree);
    return 0;
}
SQInteger so_get_angle(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    return o ? push_float(v, o->rotation * 360.0f) : SQ_ERROR;
}

SQInteger so_set_color(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    SQInteger idx = 2;
    float c[4];
    if (!o || !read_float_vector(v, idx, c, 4)) return SQ_ERROR;
    for (int i = 0; i < 4; ++i) o->color[i] = c[i];
    return 0;
}
SQInteger so_get_color(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    if (!o) return SQ_ERROR;
    push_float_array(v, o->color, 4);
    return 1;
}
SQInteger so_set_occlusion(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    float f;
    if (!o || !get_float(v, 2, f)) return SQ_ERROR;
    o->occlusion = f;
    return 0;
}
SQInteger so_set_repeating(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    bool x, y;
    if (!o || !get_flag(v, 2, x) || !get_flag(v, 3, y)) return SQ_ERROR;
    o->repeat_x = x, o->repeat_y = y;
    return 0;
}
SQInteger so_get_size(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    if (!o) return SQ_ERROR;
    float s[2];
    o->get_size(s);
    return push_float_pair(v, s[0], s[1]);
}
SQInteger so_get_pivot(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    if (!o) return SQ_ERROR;
    float p[2];
    o->get_pivot(p);
    return push_float_pair(v, p[0], p[1]);
}
SQInteger so_get_pivot_in_texture_image(HSQUIRRELVM v) {
    return self(v) ? push_float_pair(v, 0, 0) : SQ_ERROR;
}

// Content.
SQInteger so_set_sprite(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    const char* name;
    if (!o || !get_resource_name(v, 2, name)) return SQ_ERROR;
    Ref<Sprite> sprite;
    if (name) {
        Ref<ResourceObject> r = get_resource(resource_types::sprite, name);
        sprite = Ref<Sprite>(cast<Sprite>(r.get()));
    }
    o->set_sprite(std::move(sprite));
    return 0;
}
SQInteger so_set_texture(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    const char* name;
    if (!o || !get_resource_name(v, 2, name)) return SQ_ERROR;
    Ref<Texture> texture;
    if (name) {
        Ref<ResourceObject> r = get_resource(resource_types::texture, name);
        Texture* t = cast<Texture>(r.get());
        if (t && t->ensure_loaded()) texture = Ref<Texture>(t);
    }
    o->set_texture(std::move(texture));
    return 0;
}
SQInteger so_set_frame(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    int32_t frame;
    if (!o || !get_int32(v, 2, frame)) return SQ_ERROR;
    o->set_frame(frame);
    return 0;
}
SQInteger so_set_font(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    const char* name;
    if (!o || !get_resource_name(v, 2, name)) return SQ_ERROR;
    o->font.reset();
    if (name) {
        Ref<ResourceObject> r = get_resource(resource_types::font, name);
        Font* f = cast<Font>(r.get());
        if (f && f->ensure_loaded()) o->font = Ref<Font>(f);
    }
    o->text_dirty = true;
    return 0;
}
SQInteger so_set_text(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    const char* text;
    if (!o || !get_string(v, 2, text)) return SQ_ERROR;
    o->text = String(text);
    o->text_dirty = true;
    o->content.reset();
    o->kind = SceneObject::kText;
    return 0;
}
SQInteger so_set_text_width(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    float f;
    if (!o || !get_float(v, 2, f)) return SQ_ERROR;
    o->text_width = f;
    o->text_dirty = true;
    return 0;
}
SQInteger so_set_font_scale(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    float f;
    if (!o || !get_float(v, 2, f)) return SQ_ERROR;
    o->font_scale = f;
    o->text_dirty = true;
    return 0;
}
SQInteger so_set_text_align(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    const char* a;
    if (!o || !get_string(v, 2, a)) return SQ_ERROR;
    o->text_align = !std::strcmp(a, "c") ? 2 : !std::strcmp(a, "r") ? 1 : 0;
    o->text_dirty = true;
    return 0;
}
SQInteger so_get_text_size(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    if (!o) return SQ_ERROR;
    float size[2];
    o->get_text_size(size);
    return push_float_pair(v, size[0], size[1]);
}
SQInteger so_set_emitter(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    const char* name;
    if (!o || !get_string(v, 2, name)) return SQ_ERROR;
    set_object_emitter(*o, name);
    return 0;
}
SQInteger so_set_line(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    SQInteger idx = 2;
    float p[2];
    if (!o || !read_vec2(v, idx, p)) return SQ_ERROR;
    o->set_line(p[0], p[1]);
    return 0;
}

// Tweens and animation.
SQInteger so_move_to(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    SQInteger idx = 2;
    float p[2], speed;
    if (!o || !read_vec2(v, idx, p) || !get_float(v, idx, speed)) return SQ_ERROR;
    o->move_to(p[0], p[1], speed);
    return 0;
}
SQInteger so_move_to2(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    SQInteger idx = 2;
    float p[2], time, ta, td;
    if (!o || !read_vec2(v, idx, p) || !get_float(v, idx, time) || !get_float(v, idx + 1, ta) ||
        !get_float(v, idx + 2, td))
        return SQ_ERROR;
    o->move_to2(p[0], p[1], time, ta, td);
    return 0;
}
SQInteger so_stop_move(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    if (!o) return SQ_ERROR;
    o->stop_move();
    return 0;
}
SQInteger so_rotate(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    float speed;
    if (!o || !get_float(v, 2, speed)) return SQ_ERROR;
    o->rotate(speed * kTurnsPerDegree);
    return 0;
}
SQInteger so_rotate_to(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    float target, speed;
    if (!o || !get_float(v, 2, target) || !get_float(v, 3, speed)) return SQ_ERROR;
    return push_float(v, o->rotate_to(target * kTurnsPerDegree, speed * kTurnsPerDegree) * 360.0f);
}
SQInteger so_stop_rotate(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    if (!o) return SQ_ERROR;
    o->rotate_mode = 0;
    return 0;
}
SQInteger so_fade_alpha_to(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    float target, time;
    if (!o || !get_float(v, 2, target) || !get_float(v, 3, time)) return SQ_ERROR;
    o->fade_alpha_to(target, time);
    return 0;
}
SQInteger so_stop_fade_alpha(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    if (!o) return SQ_ERROR;
    o->fade_duration = -1;
    return 0;
}
SQInteger so_set_area(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    SQInteger idx = 2;
    float a[2], b[2];
    if (!o || !read_vec2(v, idx, a) || !read_vec2(v, idx, b)) return SQ_ERROR;
    o->area[0] = a[0], o->area[1] = a[1], o->area[2] = b[0], o->area[3] = b[1];
    o->draw_flags |= SceneObject::kDrawArea;
    return 0;
}
template <bool Backward, bool Random>
SQInteger so_play(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    if (!o) return SQ_ERROR;
    o->play(Backward, Random);
    return 0;
}
SQInteger so_stop(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    if (!o) return SQ_ERROR;
    o->stop();
    return 0;
}
SQInteger so_is_playing(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    return o ? push_bool(v, o->player.playing()) : SQ_ERROR;
}
SQInteger so_set_looping(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    bool flag;
    if (!o || !get_flag(v, 2, flag)) return SQ_ERROR;
    o->set_looping(flag);
    return 0;
}
SQInteger so_set_playing_speed(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    float f;
    if (!o || !get_float(v, 2, f)) return SQ_ERROR;
    o->playing_speed = f;
    return 0;
}
// play_clip, play_clip_to and get_clip are added by the clip bindings (clip/clip_bindings.cpp).

// Collisions.
SQInteger so_add_collision_circle(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    SQInteger idx = 2;
    float c[2], r;
    if (!o || !read_vec2(v, idx, c) || !get_float(v, idx, r)) return SQ_ERROR;
    o->shapes.append(CollisionShape::circle(c[0], c[1], r));
    return 0;
}
SQInteger so_add_collision_rect(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    SQInteger idx = 2;
    float p[2], s[2];
    if (!o || !read_vec2(v, idx, p) || !read_vec2(v, idx, s)) return SQ_ERROR;
    o->shapes.append(CollisionShape::rect(p[0], p[1], s[0], s[1]));
    return 0;
}
SQInteger so_remove_all_collisions(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    if (!o) return SQ_ERROR;
    o->shapes.clear();
    return 0;
}
SQInteger so_test_collision_with_point(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    SQInteger idx = 2;
    float p[2];
    if (!o || !read_vec2(v, idx, p)) return SQ_ERROR;
    return push_bool(v, o->test_collision_with_point(p[0], p[1]));
}
SQInteger so_set_collision_bits(HSQUIRRELVM v) {
    SceneObject* o = self(v);
    int32_t category, mask;
    if (!o || !get_int32(v, 2, category) || !get_int32(v, 3, mask)) return SQ_ERROR;
    o->collision_category = uint32_t(category), o->collision_mask = uint32_t(mask);
    return 0;
}

}  // namespace

void install_scene2d_hooks() { g_scene_callbacks.call = call_scene_callback; }

void register_scene2d_bindings() {
    ScriptValue view = bind_class(View2d::class_info, 0,
                                  "Maps a 2D canvas (virtual resolution, camera position and zoom) onto a viewport of the screen.");
    register_function(view, "constructor", construct_engine_object<View2d>,
                      "(): an empty view: zero viewport and canvas, zoom 1.");
    register_functions(view, {
        {"set_viewport_size", view_set2<&View2d::set_viewport_size>,
         "(size): the viewport's width and height in screen pixels (an array or two numbers)."},
        {"set_viewport_position", view_set2<&View2d::set_viewport_position>,
         "(position): the viewport's top-left corner in screen pixels."},
        {"set_canvas_size", view_set2<&View2d::set_canvas_size>,
         "(size): the canvas size, the canvas units visible at zoom 1."},
        {"set_virtual_resolution", view_set2<&View2d::set_canvas_size>, "(size): the same as set_canvas_size."},
        {"set_camera_position", view_set2<&View2d::set_camera_position>,
         "(position): the canvas point shown at the viewport's centre (the canvas centre until set)."},
        {"set_camera_zoom", view_set2<&View2d::set_camera_zoom>, "(zoom): the zoom in x and y (default [1, 1])."},
        {"fit_viewport_to_screen", view_fit,
         "(): scales the viewport, keeping its aspect ratio, to the largest size that fits the screen, and centres it."},
        {"center_viewport_on_screen", view_center, "(): centres the viewport on the screen, keeping its size."},
        {"screen_to_canvas", view_screen_to_canvas, "(point) → array: the canvas point [x, y] under a screen point."},
        {"canvas_to_screen", view_canvas_to_screen, "(point) → array: the screen point [x, y] of a canvas point."},
    });

    ScriptValue scene = bind_class(Scene::class_info, 0,
                                   "A 2D display list of scene objects on 33 layers (-16 to 16), updated and drawn through a view.");
    register_function(scene, "constructor", construct_engine_object<Scene>, "(): an empty scene without a view.");
    register_functions(scene, {
        {"update", scene_update,
         "(dt): advances every object by dt seconds (tweens, sprites, texts, emitters, clips), then raises the end-of-tween callbacks and the collision pass."},
        {"render_2d", scene_render_2d, "(): draws the scene through its view, layer by layer, in layer order."},
        {"render", scene_render, "(camera): checks that the argument is a Camera and draws nothing."},
        {"set_view", scene_set_view, "(view): the View2d the scene draws through."},
        {"sort_layer", scene_sort_layer,
         "(layer): stably sorts one layer by the world y of each object's topmost ancestor, so lower objects draw later."},
    });

    bind_class(Entity2d::class_info, 0, "The 2D transform node under every scene object: position, rotation, scale, parent.");
    ScriptValue object = bind_class(SceneObject::class_info, 0,
                                    "An object of a 2D scene showing a sprite, texture, text, emitter, line or clip, with tweens "
                                    "and collision shapes; kept alive by its script instance.");
    register_function(object, "constructor", construct_engine_object<SceneObject>,
                      "(): an object in no scene, showing nothing.");
    register_functions(object, {
        {"set_scene", so_set_scene, "(scene): moves the object into the scene, at the end of its layer."},
        {"set_layer", so_set_layer,
         "(layer): moves the object to layer -16 to 16 (clamped), at the end of that layer."},
        {"get_layer", so_get_layer, "() → integer: the object's layer."},
        {"set_enabled", so_set_enabled,
         "(flag): whether the object is drawn (a disabled object still updates and collides)."},
        {"set_auto_destroy", so_set_auto_destroy,
         "(flag): for emitter objects: disable the object and drop its owner link when the emission and its particles are over."},
        {"is_enabled", so_is_enabled, "() → bool: whether the object is drawn."},
        {"set_parent", so_set_parent,
         "(parent or null): attaches the object to a parent scene object (its transform follows the parent's) or detaches it."},
        {"set_position", so_set_position, "(position): the local position [x, y] (an array or two numbers)."},
        {"get_position", so_get_position, "() → array: the local position [x, y]."},
        {"set_scale", so_set_scale, "(scale): the scale [x, y], applied to the object and passed to its children."},
        {"get_scale", so_get_scale, "() → array: the scale [x, y]."},
        {"set_local_scale", so_set_local_scale,
         "(scale): a scale [x, y] of the object's own content, not passed to children."},
        {"get_local_scale", so_get_local_scale, "() → array: the local scale [x, y]."},
        {"set_shear", so_set_shear, "(shear): the shear [x, y] of the object's content."},
        {"get_shear", so_get_shear, "() → array: the shear [x, y]."},
        {"set_rotation", so_set_rotation, "(turns): the rotation in turns (1.0 = 360 degrees)."},
        {"get_rotation", so_get_rotation, "() → float: the rotation in turns."},
        {"set_angle", so_set_angle, "(degrees): the rotation in degrees."},
        {"get_angle", so_get_angle, "() → float: the rotation in degrees."},
        {"set_color", so_set_color,
         "(color): the colour and alpha [r, g, b, a], floats 0..1 (an array or four numbers)."},
        {"get_color", so_get_color, "() → array: the colour [r, g, b, a]."},
        {"set_occlusion", so_set_occlusion, "(value): the occlusion value drawn with the object."},
        {"set_repeating", so_set_repeating,
         "(x, y): whether the sprite repeats (tiles) horizontally and vertically over the canvas."},
        {"get_size", so_get_size,
         "() → array: the shown sprite's or frame's size, the text box's size for a text, else [0, 0]."},
        {"get_pivot", so_get_pivot, "() → array: the shown sprite's or frame's pivot, else [0, 0]."},
        {"get_pivot_in_texture_image", so_get_pivot_in_texture_image, "() → array: always [0, 0]."},
        {"set_sprite", so_set_sprite,
         "(name or null): shows a g_sprite_defs sprite (static or animated, player reset); null or a failed load shows nothing."},
        {"set_texture", so_set_texture,
         "(name or null): shows a g_texture_defs texture, or the frame chosen by set_frame; null shows nothing."},
        {"set_frame", so_set_frame, "(frame): the texture frame to show; out of range shows the whole texture."},
        {"set_font", so_set_font, "(name or null): the g_font_defs font of the object's text."},
        {"set_text", so_set_text, "(text): shows the text (with the object's font)."},
        {"set_text_width", so_set_text_width, "(width): the width the text wraps at."},
        {"set_font_scale", so_set_font_scale, "(scale): the scale of the text's glyphs."},
        {"set_text_align", so_set_text_align,
         "(align): \"c\" centres, \"r\" aligns right, anything else aligns left."},
        {"get_text_size", so_get_text_size,
         "() → array: the laid-out text's size [w, h]; [0, 0] when not showing text."},
        {"set_emitter", so_set_emitter,
         "(name): shows a new particle emitter of the g_emitter_defs resource; an unknown or failed one shows nothing."},
        {"set_line", so_set_line,
         "(end): shows a line from the object to the end point [x, y], drawn with the white texture."},
        {"move_to", so_move_to,
         "(target, speed): moves the local position towards the target at speed units per second; \"on_move_end\" when it arrives."},
        {"move_to2", so_move_to2,
         "(target, time, accel_time, decel_time): moves to the target in max(time, accel + decel) seconds, speeding up and slowing down over those times (0: no ramp); \"on_move_end\" when it arrives."},
        {"stop_move", so_stop_move, "(): stops a move tween without a callback."},
        {"rotate", so_rotate, "(speed): rotates continuously at speed degrees per second."},
        {"rotate_to", so_rotate_to,
         "(degrees, speed) → float: turns to the angle at speed degrees per second by the shorter way; returns the signed turn it will make, in degrees; \"on_rotate_end\" when done."},
        {"stop_rotate", so_stop_rotate, "(): stops rotating without a callback."},
        {"fade_alpha_to", so_fade_alpha_to,
         "(alpha, time): fades the alpha to the target in time seconds; \"on_fade_alpha_end\" when done (on the next update for a time of 0)."},
        {"stop_fade_alpha", so_stop_fade_alpha, "(): stops a fade without a callback."},
        {"set_area", so_set_area,
         "(corner0, corner1): a rectangle in world space; \"on_out_of_area\" is raised on every update while the object is outside it."},
        {"play", so_play<false, false>, "(): plays the animated sprite forward."},
        {"play_backward", so_play<true, false>, "(): plays the animated sprite backward."},
        {"play_random", so_play<false, true>, "(): plays the animated sprite forward from a random offset."},
        {"play_backward_random", so_play<true, true>, "(): plays the animated sprite backward from a random offset."},
        {"stop", so_stop, "(): stops the sprite player; an emitter object stops emitting (its particles live on)."},
        {"is_playing", so_is_playing, "() → bool: whether the sprite player is playing."},
        {"is_clip_at_end", so_is_playing, "() → bool: the same as is_playing."},
        {"set_looping", so_set_looping,
         "(flag): whether the animated sprite loops, overriding the sprite's setting."},
        {"set_playing_speed", so_set_playing_speed, "(speed): the sprite player's speed factor."},
        {"add_collision_circle", so_add_collision_circle,
         "(centre, radius): adds a circle collision shape in object space."},
        {"add_collision_rect", so_add_collision_rect,
         "(top_left, size): adds a rectangle collision shape in object space."},
        {"remove_all_collisions", so_remove_all_collisions, "(): removes the object's own collision shapes."},
        {"test_collision_with_point", so_test_collision_with_point,
         "(point) → bool: whether the scene point hits the shown sprite's shapes or the object's own."},
        {"set_collision_bits", so_set_collision_bits,
         "(category, mask): the collision bits; A gets \"on_collision\"(B) when B's category has a bit of A's mask and their shapes overlap."},
    });
}

}  // namespace me
