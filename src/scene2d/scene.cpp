/*
 * Keeps each scene's objects in one doubly linked list per layer, switches an object's content
 * between sprite, texture frame, line and text, and advances its tweens, sprite player and content
 * once a frame. Scene::update first copies every linked object into pass_ as a strong reference,
 * updates each one that still belongs to the scene, and queues its end-of-tween and area events.
 * It raises those events only after the whole pass, then runs collide(), which reuses the same
 * pass_ list trimmed to the objects still in the scene. All placement goes through append and
 * unlink, which keep each layer's first, last and count fields and the objects' prev_ and next_
 * links consistent. Script callbacks go only through g_scene_callbacks.call, and only to objects
 * that have an instance.
 */
#include "scene2d/scene.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "render/texture.h"

namespace me {

// Registers the class with Entity2d as its base, so a SceneObject is also an Entity2d for type
// checks.
ClassInfo SceneObject::class_info("SceneObject", "SceneObject", &Entity2d::class_info);
ClassInfo Scene::class_info("Scene", "Scene", &EngineObject::class_info);

// Its call hook stays null until the bindings install one; until then every scene callback is
// skipped.
SceneCallbacks g_scene_callbacks;

namespace {

// The scene logic runs with no scripting at all: events still happen, and only the call into the
// script is dropped.
void callback(SceneObject& o, SceneCallbacks::Name name, SceneObject* other = nullptr) {
    if (g_scene_callbacks.call && o.has_instance()) g_scene_callbacks.call(o, name, other);
}

}  // namespace

// --- Scene object: placement --------------------------------------------------------------------

SceneObject::~SceneObject() { leave_scene(); }

// unlink also clears scene_, so afterwards the object is in no scene. This does nothing for an
// object that has not been placed.
void SceneObject::leave_scene() {
    if (scene_) scene_->unlink(this);
}

// A null scene is ignored and the object stays where it is. Setting the scene it is already in
// moves it to the end of its layer, because it is unlinked and then appended.
void SceneObject::set_scene(Scene* s) {
    if (!s) return;
    leave_scene();
    scene_ = s;
    s->append(this);
}

// unlink indexes layers_ by layer_, so the object must leave under its old layer before layer_
// changes. unlink also nulls scene_, which is why the scene pointer is saved and restored before
// append. An object moved to its own layer goes to the end of that layer.
void SceneObject::set_layer(int32_t l) {
    l = std::clamp(l, int32_t(kSceneLayerMin), int32_t(kSceneLayerMax));
    if (scene_) {
        Scene* s = scene_;
        s->unlink(this);
        layer_ = l;
        scene_ = s;
        s->append(this);
    } else {
        layer_ = l;
    }
}

// The caller sets scene_, and layer_ must already be in range. The object becomes the tail: its
// prev_ is the old last, and an empty layer also gets it as first.
void Scene::append(SceneObject* o) {
    Layer& l = layers_[o->layer_ - kSceneLayerMin];
    o->prev_ = l.last;
    o->next_ = nullptr;
    (l.last ? l.last->next_ : l.first) = o;
    l.last = o;
    ++l.count;
}

// o must be linked in this scene under its current layer_. Each side patches either the
// neighbour's link or the layer's head or tail when o is at that end.
void Scene::unlink(SceneObject* o) {
    Layer& l = layers_[o->layer_ - kSceneLayerMin];
    (o->prev_ ? o->prev_->next_ : l.first) = o->next_;
    (o->next_ ? o->next_->prev_ : l.last) = o->prev_;
    o->prev_ = o->next_ = nullptr;
    o->scene_ = nullptr;
    --l.count;
}

// unlink always removes the head, so each pass of the loop shortens the list until it is empty.
// Because unlink clears scene_, the objects' later destructors find no scene to leave.
Scene::~Scene() {
    // The objects outlive their scene: each is unlinked and stays valid, in no scene.
    for (Layer& l : layers_)
        while (l.first) unlink(l.first);
}

// The key is the world y of the object's topmost ancestor, so children sort together with their
// root. The sort is stable: keys 5, 2, 5 give the order 2, then the first 5, then the second 5.
// Out-of-range or empty layers are left alone.
void Scene::sort_layer(int32_t layer) {
    if (layer < kSceneLayerMin || layer > kSceneLayerMax) return;
    Layer& l = layers_[layer - kSceneLayerMin];
    if (!l.first) return;
    std::vector<std::pair<float, SceneObject*>> keyed;
    keyed.reserve(size_t(l.count));
    for (SceneObject* o = l.first; o; o = o->next_) {
        Entity2d* root = o;
        while (root->parent) root = root->parent;
        keyed.emplace_back(root->world().ty, o);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    // The list is rebuilt from the sorted pairs. count is not touched because the same objects
    // stay in the layer.
    l.first = l.last = nullptr;
    for (auto& [key, o] : keyed) {
        o->prev_ = l.last;
        o->next_ = nullptr;
        (l.last ? l.last->next_ : l.first) = o;
        l.last = o;
    }
}

// --- Scene object: content ----------------------------------------------------------------------

void SceneObject::set_sprite(Ref<Sprite> s) {
    // The player and content are reset first, so an animation restarts and any emitter, line or
    // clip is dropped, while the text object stays. A null sprite or a failed load leaves kind
    // kNone and no sprite.
    player.reset();
    content.reset();
    sprite = std::move(s);
    kind = kNone;
    if (!sprite || !sprite->ensure_loaded()) {
        sprite.reset();
        return;
    }
    if (sprite->kind == Sprite::kStatic) {
        kind = kStaticSprite;
    } else if (sprite->kind == Sprite::kAnimated) {
        kind = kAnimatedSprite;
    } else {
        log_error("Unexpected sprite type!");
        sprite.reset();
    }
}

// For a non-null texture, set_frame builds texture_sprite for the frame already stored.
void SceneObject::set_texture(Ref<Texture> t) {
    content.reset();
    texture = std::move(t);
    texture_sprite.reset();
    if (!texture) {
        kind = kNone;
        return;
    }
    kind = kTexture;
    set_frame(frame);
}

// The frame is stored even when the object is not a texture object, so a later set_texture uses
// it. For a texture with 4 frames, frames 0 to 3 pick a frame sprite, while 4 or -1 build a sprite
// covering the whole texture, marked as loaded.
void SceneObject::set_frame(int32_t f) {
    frame = f;
    if (kind != kTexture || !texture) return;
    if (f >= 0 && f < texture->frame_count()) {
        texture_sprite = texture_frame_sprite(texture.get(), f);
    } else {
        texture_sprite = Ref<Sprite>(new Sprite());
        texture_sprite->make_from_texture(texture.get());
        texture_sprite->load_state = ResourceObject::kLoaded;
    }
}

SceneLine::SceneLine(Ref<Texture> t, float x, float y) : texture(std::move(t)) { end[0] = x, end[1] = y; }

// The line is drawn with the "_white_" texture. If that texture is missing or null, the object
// shows nothing.
void SceneObject::set_line(float x, float y) {
    content.reset();
    Ref<Texture> white = get_texture("_white_");
    if (white && !white->is_null()) {
        texture = white;
        set_content(kLine, Ref<SceneContent>(new SceneLine(white, x, y)));
    } else {
        texture.reset();
        kind = kNone;
    }
}

// Null content gives kNone whatever k was passed.
void SceneObject::set_content(Kind k, Ref<SceneContent> c) {
    content = std::move(c);
    kind = content ? k : kNone;
}

// For an animated sprite, the player picks the frame shown, and that frame may be null.
const Sprite* SceneObject::shown_sprite() const {
    switch (kind) {
        case kStaticSprite: return sprite.get();
        case kAnimatedSprite: return sprite ? sprite->shown(player) : nullptr;
        case kTexture: return texture_sprite.get();
        default: return nullptr;
    }
}

// A text object has no shown sprite, so for text the sprite step leaves zeros and the layout box
// fills them in. Without a font there is no layout, and the size is [0, 0].
void SceneObject::get_size(float out[2]) {
    out[0] = out[1] = 0;
    if (const Sprite* s = shown_sprite()) out[0] = s->size[0], out[1] = s->size[1];
    if (kind == kText)
        if (const TextLayout* l = layout()) out[0] = l->box_width, out[1] = l->height;
}

void SceneObject::get_text_size(float out[2]) {
    out[0] = out[1] = 0;
    if (kind == kText)
        if (const TextLayout* l = layout()) out[0] = l->text_width, out[1] = l->text_height;
}

TextBlock& SceneObject::text_block() {
    if (!text) text = Ref<SceneText>(new SceneText());
    return text->block;
}

// The sprite reference is kept, but kind kText makes shown_sprite return null, so only the text
// shows.
void SceneObject::set_text(const char* utf8) {
    text_block().set_text(utf8);
    content.reset();
    kind = kText;
}

// Only sprite kinds report a pivot; texture frames report [0, 0].
void SceneObject::get_pivot(float out[2]) const {
    out[0] = out[1] = 0;
    if (kind != kStaticSprite && kind != kAnimatedSprite) return;
    if (const Sprite* s = shown_sprite()) out[0] = s->pivot[0], out[1] = s->pivot[1];
}

// --- Scene object: tweens -----------------------------------------------------------------------

void SceneObject::move_to(float x, float y, float speed) {
    // Linear move. Going from (0, 0) to (30, 40) at speed 10 gives d = 50 and a duration of 5
    // seconds.
    move_mode = 1;
    move_start[0] = position[0], move_start[1] = position[1];
    move_target[0] = x, move_target[1] = y;
    const float d = std::hypot(x - position[0], y - position[1]);
    if (d > 0 && speed > 0 && std::isfinite(d / speed)) {
        move_duration = d / speed;
        move_elapsed = 0;
    } else {
        // Already there, or a speed that never arrives: finish on the next update.
        move_duration = move_elapsed = 1;
    }
}

// s, used in update, is the fraction of the path from 0 to 1. The speed profile is a trapezoid (or
// a triangle) whose area must be 1.
void SceneObject::move_to2(float x, float y, float time, float ta, float td) {
    move_mode = 2;
    move_start[0] = position[0], move_start[1] = position[1];
    move_target[0] = x, move_target[1] = y;
    // A zero (or negative) phase is absent: the profile has no ramp on that side.
    ta = ta > 0 ? ta : 0;
    td = td > 0 ? td : 0;
    // Too short a time is stretched to fit both ramps. With time 1, ta 1 and td 1, T becomes 2,
    // cruise is 1 and v is 1: a pure triangle.
    const float T = std::max(time, ta + td);
    move_duration = T;
    move_elapsed = 0;
    move_accel_time = ta;
    move_decel_time = td;
    const float cruise = T - ta / 2 - td / 2;
    // Written as a negation so that NaN values also take the immediate-finish path.
    if (!(T > 0) || !(cruise > 0)) {
        move_duration = move_elapsed = 1;  // nothing to travel over: ends on the next update
        move_accel = move_decel = 0;
        return;
    }
    // Peak speed v covers the distance: v·cruise = 1.
    const float v = 1 / cruise;
    // Example: time 4, ta 1, td 1 gives T = 4, cruise = 3, v = 1/3, and accel = decel = 1/3. The
    // ramps each cover 1/6 and the cruise covers 2/3.
    move_decel = td > 0 ? v / td : 0;
    move_accel = ta > 0 ? v / ta : 0;
}

// Both angles are reduced to [0, 1) turns, and one is shifted by a full turn so that |diff| ≤ 0.5.
// Example: rotation 0.9 and target 0.1 give target 1.1 and diff +0.2. The tween then sets
// rotations between start and target, which can lie above 1.
float SceneObject::rotate_to(float target, float speed) {
    rotate_mode = 2;
    float start = rotation - std::floor(rotation);
    target -= std::floor(target);
    if (start >= target && start - target > 0.5f) target += 1;
    if (start < target && target - start > 0.5f) start += 1;
    const float diff = target - start;
    rotate_start = start;
    rotate_target = target;
    // The sign of speed is ignored; the direction comes from diff. A turn under 1/65536 finishes
    // on the next update.
    if (std::fabs(diff) > 1.0f / 65536 && speed != 0 && std::isfinite(std::fabs(diff) / std::fabs(speed))) {
        rotate_duration = std::fabs(diff) / std::fabs(speed);
        rotate_elapsed = 0;
    } else {
        rotate_duration = rotate_elapsed = 1;
    }
    return diff;
}

// The fade starts from the current alpha. A positive fade_duration is what makes update run it.
void SceneObject::fade_alpha_to(float target, float time) {
    fade_target = target;
    fade_start = color[3];
    if (time <= 1.0f / 65536) {
        fade_duration = fade_elapsed = 1;
    } else {
        fade_duration = time;
        fade_elapsed = 0;
    }
}

// Does nothing until the sprite is loaded. The offset is scaled by duration + duration_range when
// a random start is asked for.
void SceneObject::play(bool backward, bool random_offset) {
    if (!sprite || !(sprite->load_state & ResourceObject::kLoaded)) return;
    player.flags &= ~(SpritePlayer::kPlaying | SpritePlayer::kSingleTimer);
    if (kind == kEmitter && content) content->stop();
    player.flags = backward ? player.flags | SpritePlayer::kBackward : player.flags & ~SpritePlayer::kBackward;
    const float offset = random_offset ? sprite_random_unit() * (sprite->duration + sprite->duration_range) : 0.0f;
    player.start(*sprite, offset);
}

void SceneObject::stop() {
    player.flags &= ~(SpritePlayer::kPlaying | SpritePlayer::kSingleTimer);
    if (kind == kEmitter && content) content->stop();
}

// kLoopFixed stays set after any call; only the kLooping bit follows the argument.
void SceneObject::set_looping(bool looping) {
    player.flags |= SpritePlayer::kLoopFixed;
    player.flags = looping ? player.flags | SpritePlayer::kLooping : player.flags & ~SpritePlayer::kLooping;
}

// Shapes are tested in world space. A static sprite is tested with its own shapes; an animated one
// with the current frame's shapes, then the sprite's. Texture, text and other kinds reach only the
// object's own shapes.
bool SceneObject::test_collision_with_point(float x, float y) {
    const Transform2d& w = world();
    auto any_hit = [&](const Array<CollisionShape>& list) {
        for (int32_t i = 0; i < list.count(); ++i)
            if (list[i].hit(w, x, y)) return true;
        return false;
    };
    if (kind == kStaticSprite && sprite && any_hit(sprite->shapes)) return true;
    if (kind == kAnimatedSprite && sprite) {
        const Sprite* f = sprite->shown(player);
        if (f && any_hit(f->shapes)) return true;
        if (any_hit(sprite->shapes)) return true;
    }
    return any_hit(shapes);
}

// Runs in this order: fade, rotation, move, clip content, sprite player, emitter, area test.
// animation_end is called right away; the other events are returned for Scene::update to raise
// later.
SceneObject::Events SceneObject::update(float dt) {
    Events e;
    // fade_duration of -1 marks no fade. Example: start 1, target 0, duration 2 and dt 0.5 give
    // alpha 0.75.
    if (fade_duration > 0) {
        fade_elapsed += dt;
        color[3] = fade_start + fade_elapsed / fade_duration * (fade_target - fade_start);
        if (fade_duration <= fade_elapsed) {
            color[3] = fade_target;
            e.fade_ended = true;
            fade_duration = -1;
        }
    }
    // Mode 2 is the rotate_to tween; mode 1 is continuous rotation, wrapped back into [0, 1).
    if (rotate_mode == 2) {
        rotate_elapsed += dt;
        float r = rotate_start + rotate_elapsed / rotate_duration * (rotate_target - rotate_start);
        if (rotate_duration <= rotate_elapsed) {
            r = rotate_target;
            e.rotate_ended = true;
            rotate_mode = 0;
        }
        set_rotation(r);
    } else if (rotate_mode == 1) {
        const float r = rotation + dt * rotate_speed;
        set_rotation(r - std::floor(r));
    }
    if (move_mode == 1) {
        move_elapsed += dt;
        float k = move_elapsed / move_duration;
        if (move_duration <= move_elapsed) {
            k = 1;
            e.move_ended = true;
            move_mode = 0;
        }
        // Setting the exact target at k == 1 avoids rounding left over from the interpolation.
        if (k == 1)
            set_position(move_target[0], move_target[1]);
        else
            set_position(move_start[0] + (move_target[0] - move_start[0]) * k,
                         move_start[1] + (move_target[1] - move_start[1]) * k);
    } else if (move_mode == 2) {
        move_elapsed += dt;
        const float t = move_elapsed, T = move_duration, a = move_accel, ta = move_accel_time,
                    td = move_decel_time;
        // v is recovered from the stored rate, because ta·accel = v; with no ramps it is 1/T.
        const float v = ta > 0 ? ta * a : (td > 0 ? td * move_decel : 1 / T);
        if (t >= T) {
            set_position(move_target[0], move_target[1]);
            e.move_ended = true;
            move_mode = 0;
        } else {
            float s;
            // Trace with T = 4, ta = td = 1 and rates 1/3: t = 0.5 gives s = 1/24, t = 2 gives s =
            // 1/2, and t = 3.5 gives s = 23/24.
            if (t <= ta)
                s = t * t * a / 2;
            else if (t <= T - td)
                s = v * (t - ta) + ta * ta * a / 2;
            else {
                const float u = t - (T - td);
                s = v * (T - ta - td) + ta * ta * a / 2 + (u * v - u * u * move_decel / 2);
            }
            set_position(move_start[0] + (move_target[0] - move_start[0]) * s,
                         move_start[1] + (move_target[1] - move_start[1]) * s);
        }
    }
    if (kind == kClip && content) content->update(*this, dt);
    if (sprite && (sprite->load_state & ResourceObject::kLoaded)) {
        // The animation speed is scaled by playing_speed; 0 freezes the player.
        if (player.advance(*sprite, dt * playing_speed)) callback(*this, SceneCallbacks::animation_end);
    }
    if (kind == kEmitter && content) {
        content->update(*this, dt);
        // When an auto_destroy emitter has finished, the object is disabled and its owner link is
        // cleared.
        if (auto_destroy && content && content->finished()) {
            enabled = false;
            set_owner(nullptr);
        }
    }
    if (draw_flags & kDrawArea) {
        const Transform2d& w = world();
        // The bounds are inclusive and assume area[0..1] is the minimum corner; with the corners
        // reversed, every position counts as outside.
        e.out_of_area = !(area[0] <= w.tx && w.tx <= area[2] && area[1] <= w.ty && w.ty <= area[3]);
    }
    return e;
}

// --- Scene: update and collisions ----------------------------------------------------------------

void Scene::update(float dt) {
    // The extra reference keeps the scene alive until this function returns.
    Ref<Scene> keep(this);  // a callback may drop the scene's last reference
    // A nested update from inside one of this scene's callbacks returns at once.
    if (updating_) return;  // an update from inside a callback of this scene's update
    updating_ = true;
    pass_.clear();
    // Strong references in layer order, -16 to 16, keep objects valid even if callbacks release
    // them.
    for (Layer& l : layers_)
        for (SceneObject* o = l.first; o; o = o->next_) pass_.emplace_back(o);
    pending_.clear();
    for (size_t i = 0; i < pass_.size(); ++i) {
        SceneObject* o = pass_[i].get();
        // Skips objects that earlier steps moved to another scene or unlinked.
        if (o->scene_ != this) continue;  // moved or destroyed by an earlier callback
        SceneObject::Events e = o->update(dt);
        if (e.any() && o->has_instance()) pending_.push_back({pass_[i], e});
    }
    // Raised only after every object has updated, in the order move, rotate, fade, area for each
    // object.
    for (size_t i = 0; i < pending_.size(); ++i) {
        SceneObject& o = *pending_[i].object;
        const SceneObject::Events e = pending_[i].events;
        if (e.move_ended) callback(o, SceneCallbacks::move_end);
        if (e.rotate_ended) callback(o, SceneCallbacks::rotate_end);
        if (e.fade_ended) callback(o, SceneCallbacks::fade_alpha_end);
        if (e.out_of_area) callback(o, SceneCallbacks::out_of_area);
    }
    pending_.clear();
    // Collisions use the positions left after all updates and callbacks.
    collide();
    // Clearing the list releases the references taken for this frame.
    pass_.clear();
    updating_ = false;
}

namespace {

// Each shape is tested as a circle at its world-transformed centre with its own radius; the
// transform's scale does not change the radius. Radii 3 and 4 with centres 5 apart give 25 ≤ 49,
// so they overlap.
bool shapes_overlap(SceneObject& a, SceneObject& b) {
    const Transform2d& wa = a.world();
    const Transform2d& wb = b.world();
    for (int32_t i = 0; i < a.shapes.count(); ++i) {
        float ax, ay;
        wa.apply(a.shapes[i].cx, a.shapes[i].cy, ax, ay);
        for (int32_t j = 0; j < b.shapes.count(); ++j) {
            float bx, by;
            wb.apply(b.shapes[j].cx, b.shapes[j].cy, bx, by);
            const float r = a.shapes[i].radius + b.shapes[j].radius;
            const float dx = ax - bx, dy = ay - by;
            if (dx * dx + dy * dy <= r * r) return true;
        }
    }
    return false;
}

}  // namespace

void Scene::collide() {
    pairs_.clear();
    // The objects still in this scene, in update order.
    size_t n = 0;
    // Compacts the list in place, keeping order and dropping objects that left during the
    // callbacks.
    for (size_t i = 0; i < pass_.size(); ++i)
        if (pass_[i]->scene_ == this) pass_[n++] = pass_[i];
    pass_.resize(n);
    for (size_t i = 0; i < n; ++i) {
        SceneObject& a = *pass_[i];
        // An object with no shapes, or with category and mask both 0, starts no pairs, though a
        // later one may still pair with it.
        if (a.shapes.empty() || (a.collision_category == 0 && a.collision_mask == 0)) continue;
        // Each unordered pair is tested once. Each direction is queued on its own: A with mask 2
        // and B with category 2 gives A on_collision(B) only.
        for (size_t j = i + 1; j < n; ++j) {
            SceneObject& b = *pass_[j];
            const bool a_hits_b = (b.collision_category & a.collision_mask) != 0;
            const bool b_hits_a = (a.collision_category & b.collision_mask) != 0;
            if (!(a_hits_b || b_hits_a) || b.shapes.empty() || !shapes_overlap(a, b)) continue;
            if (a_hits_b) pairs_.emplace_back(pass_[i], pass_[j]);
            if (b_hits_a) pairs_.emplace_back(pass_[j], pass_[i]);
        }
    }
    for (size_t i = 0; i < pairs_.size(); ++i) {
        SceneObject& x = *pairs_[i].first;
        SceneObject& y = *pairs_[i].second;
        // Both objects need instances, because the other's instance is the argument of the call.
        if (x.has_instance() && y.has_instance()) callback(x, SceneCallbacks::collision, &y);
    }
    pairs_.clear();
}

}  // namespace me
