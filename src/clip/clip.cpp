/*
 * Animates and draws clips. A Clip samples its ClipResource at a tick time into channel_values.
 * Controllers attached to the clip copy those values onto target ClipObjects (transform, sprite,
 * colour, z-order), or fire the command hook for keys crossed since the last step. Drawing starts
 * at draw_root, which collects children with multiplied colours and inherited z-order, sorts them
 * by z, and recurses into nested clips with their own draw lists. Time moves only through advance
 * and jump; both may call handlers that re-initialise the clip, which generation_ detects.
 * ClipContent attaches a clip to a scene object and turns frame seconds into ticks, carrying the
 * fraction forward.
 */
#include "clip/clip.h"

#include <algorithm>
#include <cmath>

#include "core/format.h"
#include "core/log.h"
#include "render/quad_batch.h"
#include "render/render_device.h"
#include "render/render_types.h"
#include "render/texture.h"
#include "scene2d/view2d.h"

namespace me::clip {

// Each class is registered under its name, together with its parent's ClassInfo.
ClassInfo ClipObject::class_info("ClipObject", "ClipObject", &GameObject::class_info);
ClassInfo ClipTextObject::class_info("ClipTextObject", "ClipTextObject", &ClipObject::class_info);
ClassInfo Clip::class_info("Clip", "Clip", &ClipObject::class_info);
ClassInfo ClipController::class_info("ClipController", "ClipController", &GameObject::class_info);
ClassInfo ClipTransformChannelController::class_info("ClipTransformChannelController",
                                                     "ClipTransformChannelController", &ClipController::class_info);
ClassInfo ClipSpriteChannelController::class_info("ClipSpriteChannelController", "ClipSpriteChannelController",
                                                  &ClipController::class_info);
ClassInfo ClipColorChannelController::class_info("ClipColorChannelController", "ClipColorChannelController",
                                                 &ClipController::class_info);
ClassInfo ClipZOrderChannelController::class_info("ClipZOrderChannelController", "ClipZOrderChannelController",
                                                  &ClipController::class_info);
ClassInfo ClipCommandsChannelController::class_info("ClipCommandsChannelController",
                                                     "ClipCommandsChannelController", &ClipController::class_info);

ClassInfo ClipContent::class_info("ClipContent", "ClipContent", &RefCountedObject::class_info);

// The command hook is called once for each command key crossed; while it is unset, commands are
// skipped.
ClipHooks g_clip_hooks;

namespace {

// Whole passes of a looping clip beyond this many in one advance are skipped (their commands do
// not fire): the end state is the same, and a huge advance of a short clip cannot stall a frame.
constexpr uint64_t kMaxLoopPasses = 1000;

// Small lists (the usual case) are sorted in place without the temporary buffer of stable_sort.
void sort_by_z(std::vector<DrawEntry>& list) {
    // Above 64 entries stable_sort is used. Below that, an insertion sort runs, which is also
    // stable: an entry moves only past strictly greater z, so equal z values keep collection
    // order, which is child order.
    if (list.size() > 64) {
        std::stable_sort(list.begin(), list.end(), [](const DrawEntry& a, const DrawEntry& b) { return a.z < b.z; });
        return;
    }
    for (size_t i = 1; i < list.size(); ++i) {
        const DrawEntry e = list[i];
        size_t j = i;
        for (; j > 0 && list[j - 1].z > e.z; --j) list[j] = list[j - 1];
        list[j] = e;
    }
}

// The colour channels are multiplied by alpha before packing, so (1, 0.5, 0, 0.5) packs as (0.5,
// 0.25, 0, 0.5).
uint32_t premultiplied(const float c[4]) { return pack_color(c[0] * c[3], c[1] * c[3], c[2] * c[3], c[3]); }

}  // namespace

// --- ClipObject -------------------------------------------------------------------------------

bool ClipObject::add_child(ClipObject* child, int32_t index) {
    if (!child) return false;
    // Refusing itself and its descendants keeps the tree acyclic, which the recursive find_by_name
    // and collect depend on.
    if (has_in_ancestry(child)) {
        log_error("A clip object cannot become a child of itself or of its own descendant.");
        return false;
    }
    // Keeps the child alive while it is unlinked from its old parent, which may hold its last
    // reference.
    Ref<ClipObject> keep(child);
    child->remove_from_parent();
    link_child(child, index);
    child->invalidate();
    return true;
}

void ClipObject::remove_from_parent() {
    if (!parent) return;
    // The parent may hold the last reference to this object; this keeps it alive through the
    // unlink and invalidate.
    Ref<ClipObject> keep(this);
    unlink_from_parent();
    invalidate();
}

ClipObject* ClipObject::find_by_name(int32_t n) {
    // A negative n finds nothing. The search is depth-first in child order and returns the first
    // match.
    if (n < 0) return nullptr;
    if (name == n) return this;
    for (Ref<ClipObject>& c : children)
        if (ClipObject* found = c->find_by_name(n)) return found;
    return nullptr;
}

Transform2d ClipObject::local_matrix() const {
    Transform2d local;
    // rotation is measured in turns: 0.25 gives theta = π/2, so cs = 0 and sn = 1, and the x axis
    // maps onto y. Rotation 0 skips the trig, so the result is exactly the scale.
    const double theta = double(rotation) * 2.0 * M_PI;
    const float cs = rotation == 0 ? 1.0f : float(std::cos(theta)), sn = rotation == 0 ? 0.0f : float(std::sin(theta));
    // a, b is the rotated x axis scaled by scale[0]; c, d is the rotated y axis scaled by
    // scale[1].
    local.a = scale[0] * cs, local.b = scale[0] * sn, local.c = -scale[1] * sn, local.d = scale[1] * cs;
    local.tx = position[0], local.ty = position[1];
    return local;
}

int32_t ClipObject::get_real_z_order() const {
    // Walks up to the nearest set z-order, but stops after checking the first clip. A clip
    // therefore shields its objects from ancestors outside it; if nothing is set, the result is 0.
    for (const ClipObject* o = this; o; o = o->parent) {
        if (o->z_order != kZOrderUnset) return o->z_order;
        if (o->is_clip) break;
    }
    return 0;
}

void ClipObject::collect(std::vector<DrawEntry>& list, const ClipObject& from) {
    // final_color is the product of the colours down the chain: alpha 0.5 under a parent drawn at
    // 0.5 gives 0.25.
    for (int i = 0; i < 4; ++i) final_color[i] = color[i] * from.final_color[i];
    real_z_order = z_order != kZOrderUnset ? z_order : from.real_z_order;
    list.push_back({real_z_order, this});
    if (is_clip) return;  // a nested clip sorts and draws its own subtree
    collect_children(list);
}

void ClipObject::collect_children(std::vector<DrawEntry>& list) {
    const size_t n = children.size();
    for (size_t i = 0; i < n; ++i) {
        // Prefetches four 64-byte lines of the child three places ahead, so its fields are in
        // cache by the time collect reaches it.
        if (i + 3 < n) {
            const char* ahead = reinterpret_cast<const char*>(children[i + 3].get());
            for (int line = 0; line < 4; ++line) __builtin_prefetch(ahead + 64 * line);
        }
        children[i]->collect(list, *this);
    }
}

void ClipObject::draw_sprite(QuadBatch& batch, const Transform2d& m) {
    const Sprite* s = sprite.get();
    // Only a loaded, static, visible sprite with a texture draws; anything else draws nothing.
    if (!s || !(s->load_state & ResourceObject::kLoaded) || s->kind != Sprite::kStatic || s->invisible || !s->texture)
        return;
    // The object's world matrix is followed by m, so m places the whole tree.
    const Transform2d t = world().then(m);
    // When reserve returns null, the quad is dropped.
    if (QuadVertex* v = batch.reserve(s->texture.get(), 1))
        QuadBatch::Writer(t).sprite(v, s->pivot[0], s->pivot[1], s->size[0], s->size[1], premultiplied(final_color),
                                    s->uv);
}

void ClipObject::draw_entry(QuadBatch& batch, const Transform2d& m) { draw_sprite(batch, m); }

void ClipObject::draw_subtree(QuadBatch& batch, const Transform2d& m, std::vector<DrawEntry>& list) {
    draw_entry(batch, m);
    // The list is rebuilt on every call. Nested clips pass their own draw_list because this one is
    // still being iterated while they draw.
    list.clear();
    collect_children(list);
    sort_by_z(list);
    for (const DrawEntry& e : list) {
        if (e.object->is_clip) {
            // Its colour and z-order were set by the collection, so nested colours multiply.
            Clip* nested = static_cast<Clip*>(e.object);
            nested->draw_subtree(batch, m, nested->draw_list);
        } else {
            e.object->draw_entry(batch, m);
        }
    }
}

void ClipObject::draw_root(QuadBatch& batch, const Transform2d& m) {
    // The root has no parent in the collection, so it takes its own colour as is and looks up its
    // z-order through its ancestors.
    for (int i = 0; i < 4; ++i) final_color[i] = color[i];
    real_z_order = get_real_z_order();
    // A Clip reuses its draw_list from frame to frame; any other root uses a temporary vector.
    if (Clip* c = cast<Clip>(this)) {
        draw_subtree(batch, m, c->draw_list);
    } else {
        std::vector<DrawEntry> list;
        draw_subtree(batch, m, list);
    }
}

void ClipObject::render_to_view(View2d& view) {
    if (!g_render) return;
    Ref<ClipObject> keep(this);
    const Pass2d pass(*g_render, &view);
    draw_root(pass.batch(), Transform2d{});
}

// --- ClipTextObject ---------------------------------------------------------------------------

void ClipTextObject::draw_entry(QuadBatch& batch, const Transform2d& m) {
    draw_sprite(batch, m);
    const TextLayout* l = get_layout();
    if (!l || l->quads.empty()) return;
    const float a = final_color[3];
    // The text colour is premultiplied by alpha, like the sprite colour.
    const float color[4] = {final_color[0] * a, final_color[1] * a, final_color[2] * a, a};
    Transform2d centre;
    // Centres the text block on the object. The half sizes are floored, so a layout 101 wide
    // shifts left by 50.
    centre.tx = -std::floor(l->text_width / 2), centre.ty = -std::floor(l->text_height / 2);
    block.draw(batch, color, centre.then(world()).then(m));
}

// --- Clip -------------------------------------------------------------------------------------

Clip::~Clip() = default;

void Clip::draw_entry(QuadBatch& batch, const Transform2d& m) { draw_sprite(batch, m); }

void Clip::init(ClipResource* r) {
    // Advance and update_controllers, which may be running further up the stack, compare
    // generation_ to notice the re-initialisation and stop using stale state.
    ++generation_;
    resource = Ref<ClipResource>(r);
    time = 0;
    prev_key_cursor = key_cursor = 0;
    looping = false;
    channel_values.clear();
    controllers.clear();
    reset_skin();
    // The fresh clip gets its time-0 values at once.
    sample_and_apply(0);
}

void Clip::sample_and_apply(uint32_t t) {
    if (!resource) return;
    channel_values.resize(resource->channels.size());
    resource->apply(resource->sample(t), channel_values.data());
}

int32_t Clip::cursor_at(uint64_t t) const {
    // The keys before time t (t may be one past the end): the key at t itself is not passed yet.
    if (!resource || resource->key_count < 1) return 0;
    const uint32_t D = resource->duration;
    const ClipSample s = resource->sample(t > D ? D : uint32_t(t));
    // When t lands exactly on key k0, that key counts as not yet passed, so a later step fires it;
    // otherwise k0 is counted as passed.
    return t == resource->key_time(s.k0) ? s.k0 : s.k0 + 1;
}

uint32_t Clip::step(uint32_t n) {
    // Time runs up to duration + 1, one past the end. With duration 99, time 90 and n 30, the step
    // consumes 10, returns 10 and leaves time at 100, while sampling is clamped to 99. Controllers
    // see the keys between the old and new cursor before prev_key_cursor catches up.
    const uint64_t end = uint64_t(resource->duration) + 1;
    const uint64_t consumed = std::min<uint64_t>(n, end - std::min<uint64_t>(time, end));
    time += uint32_t(consumed);
    const uint32_t t = uint32_t(std::min<uint64_t>(time, resource->duration));
    sample_and_apply(t);
    key_cursor = cursor_at(time);
    update_controllers();
    prev_key_cursor = key_cursor;
    return uint32_t(consumed);
}

void Clip::advance(uint32_t n) {
    if (n == 0) return;
    if (!resource) {
        update_controllers();
        return;
    }
    Ref<Clip> keep(this);
    const uint32_t generation = generation_;
    const uint64_t period = uint64_t(resource->duration) + 1;
    // A non-looping clip, or one of zero length, takes a single step that stops at the end.
    if (!looping || resource->duration == 0) {
        step(n);
        return;
    }
    uint64_t left = n;
    // Drops whole periods beyond kMaxLoopPasses, leaving the phase unchanged. With duration 9 (a
    // period of 10) and n 20000 there are 2000 passes; the 1000 extra passes are dropped, so 10000
    // ticks remain.
    if (left / period > kMaxLoopPasses) left -= (left / period - kMaxLoopPasses) * period;
    while (left > 0) {
        const uint32_t used = step(uint32_t(std::min<uint64_t>(left, UINT32_MAX)));
        if (generation != generation_ || !resource) return;  // re-initialised by a command handler
        left -= used;
        // Reaching one past the end wraps to 0 with both cursors at 0. The wrap fires nothing
        // itself, and the key at 0 fires on the next step.
        if (time >= uint64_t(resource->duration) + 1) {
            time = 0;
            prev_key_cursor = key_cursor = 0;
            sample_and_apply(0);
            update_controllers();
            if (generation != generation_ || !resource) return;
        } else if (used == 0) {
            return;
        }
    }
}

void Clip::jump(uint32_t t) {
    Ref<Clip> keep(this);
    // Without a resource, time takes t as given and the controllers still run.
    if (!resource) {
        time = t;
        update_controllers();
        return;
    }
    const uint64_t end = uint64_t(resource->duration) + 1;
    time = std::min<uint64_t>(t, end);
    sample_and_apply(uint32_t(std::min<uint64_t>(time, resource->duration)));
    // Both cursors are set to the same value, so a jump fires no commands for the span it skips.
    prev_key_cursor = key_cursor = cursor_at(time);
    update_controllers();
}

void Clip::update_controllers() {
    if (controllers.empty()) return;
    Ref<Clip> keep(this);
    const uint32_t generation = generation_;
    // i moves on only when the current controller stays; after an erase, the next controller
    // slides into slot i.
    for (size_t i = 0; i < controllers.size();) {
        // Controllers live in their script instances, spread over the heap: fetching a few
        // ahead overlaps the cache misses instead of paying them one after another.
        if (i + 4 < controllers.size()) {
            const char* ahead = reinterpret_cast<const char*>(controllers[i + 4].get());
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
        }
        ClipController* c = controllers[i].get();
        bool alive;
        if (c->calls_scripts) {
            // A script may drop everything that holds the controller while it runs.
            Ref<ClipController> keep(c);
            alive = c->update(*this);
            if (generation != generation_) return;  // re-initialised meanwhile: the list is new
        } else {
            alive = c->update(*this);
        }
        // The controller is erased only if it still sits at slot i. If a script reshaped the list,
        // the entry is left in place and i moves on.
        if (!alive && i < controllers.size() && controllers[i].get() == c)
            controllers.erase(controllers.begin() + long(i));
        else
            ++i;
    }
}

bool Clip::add_controller(ClipController* c) {
    if (!c) return false;
    Ref<ClipController> keep(c);
    // A controller is kept only if its first update succeeds, and that update applies the current
    // values straight away.
    if (!c->update(*this)) return false;
    controllers.push_back(keep);
    return true;
}

bool Clip::is_at_end() const { return resource && !looping && time >= uint64_t(resource->duration) + 1; }

void Clip::apply_skin(const std::vector<String>& names, std::vector<Ref<Sprite>> sprites) {
    has_skin = true;
    skin_names = names;
    skin_sprites = std::move(sprites);
}

void Clip::reset_skin() {
    has_skin = false;
    skin_names.clear();
    skin_sprites.clear();
}

Sprite* Clip::sprite_at(int32_t index) const {
    if (index < 0) return nullptr;
    // A skin replaces the resource's sprites entirely; an index past the skin list gives null
    // rather than the resource sprite.
    if (has_skin) return size_t(index) < skin_sprites.size() ? skin_sprites[size_t(index)].get() : nullptr;
    if (!resource || size_t(index) >= resource->sprites.size()) return nullptr;
    return resource->sprites[size_t(index)].get();
}

// Has no bounds check of its own; value_float and value_int call it only after value_raw has
// checked c.
int32_t Clip::channel_type(int32_t c) const { return resource->channels[size_t(c)].type; }

bool Clip::value_raw(int32_t c, int32_t& out) const {
    if (c < 0 || !resource || size_t(c) >= channel_values.size() || size_t(c) >= resource->channels.size())
        return false;
    out = channel_values[size_t(c)].i;
    return true;
}

bool Clip::value_float(int32_t c, float& out) const {
    int32_t raw;
    if (!value_raw(c, raw)) return false;
    // The stored value is converted according to the channel's type.
    out = value_as_float(channel_type(c), channel_values[size_t(c)]);
    return true;
}

bool Clip::value_int(int32_t c, int32_t& out) const {
    int32_t raw;
    if (!value_raw(c, raw)) return false;
    out = value_as_int(channel_type(c), channel_values[size_t(c)]);
    return true;
}

// --- Controllers --------------------------------------------------------------------------------

bool ClipController::update(Clip&) { return target.get() != nullptr; }

void ClipTransformChannelController::init(Clip& clip, ClipObject* object, int32_t p, int32_t r, int32_t s) {
    target.set(object);
    position_channel = p, rotation_channel = r, scale_channel = s;
    // The fixed-point flag is taken from the clip's resource once, here at init.
    position_is_fixed = p >= 0 && clip.resource && size_t(p) < clip.resource->channels.size() &&
                        clip.resource->channels[size_t(p)].type == kFixedChannel;
}

bool ClipTransformChannelController::update(Clip& clip) {
    ClipObject* o = target.get();
    if (!o) return false;
    float x, y;
    const int64_t p = position_channel, s = scale_channel;
    // Position reads channel p for x and p + 1 for y, and applies only if both reads succeed. The
    // 64-bit copy and the p < INT32_MAX test keep p + 1 inside int32_t.
    if (p >= 0 && p < INT32_MAX && clip.value_float(int32_t(p), x) && clip.value_float(int32_t(p + 1), y)) {
        if (position_is_fixed) {
            // For fixed-point channels the raw values are kept alongside the floats.
            clip.value_raw(int32_t(p), fixed_position[0]);
            clip.value_raw(int32_t(p + 1), fixed_position[1]);
        }
        o->set_position(x, y);
    }
    if (rotation_channel >= 0 && clip.value_float(rotation_channel, x)) o->set_rotation(x);
    if (s >= 0 && s < INT32_MAX && clip.value_float(int32_t(s), x) && clip.value_float(int32_t(s + 1), y))
        o->set_scale(x, y);
    return true;
}

bool ClipSpriteChannelController::update(Clip& clip) {
    ClipObject* o = target.get();
    if (!o) return false;
    int32_t index;
    // With no value, the sprite is left unchanged and the controller stays alive.
    if (!clip.value_int(channel, index)) return true;
    Sprite* s = clip.sprite_at(index);
    // A missing sprite is logged only once per controller. A negative index clears the sprite
    // without logging.
    if (index >= 0 && !s && !reported) {
        reported = true;
        log_error(format("Clip sprite %1 does not exist.", index));
    }
    o->sprite = Ref<Sprite>(s);
    return true;
}

bool ClipColorChannelController::update(Clip& clip) {
    ClipObject* o = target.get();
    if (!o) return false;
    const int64_t c = color_channel;
    float r, g, b, a;
    // Colour takes r, g and b from channels c to c + 2 and applies them only if all three read;
    // alpha comes from its own channel.
    if (c >= 0 && c + 2 <= INT32_MAX && clip.value_float(int32_t(c), r) && clip.value_float(int32_t(c + 1), g) &&
        clip.value_float(int32_t(c + 2), b))
        o->color[0] = r, o->color[1] = g, o->color[2] = b;
    if (alpha_channel >= 0 && clip.value_float(alpha_channel, a)) o->color[3] = a;
    return true;
}

bool ClipZOrderChannelController::update(Clip& clip) {
    ClipObject* o = target.get();
    if (!o) return false;
    int32_t z;
    if (clip.value_int(channel, z)) o->z_order = z;
    return true;
}

bool ClipCommandsChannelController::update(Clip& clip) {
    if (!target.get()) return false;
    const int32_t from = clip.prev_key_cursor, to = clip.key_cursor;
    Ref<ClipResource> r = clip.resource;
    // Fires keys from prev_key_cursor up to, but not including, key_cursor: moving from 2 to 5
    // fires keys 2, 3 and 4. Negative command indexes are skipped.
    for (int32_t k = std::max(from, 0); k < to; ++k) {
        // A handler may have changed the resource: read it afresh and stay inside it.
        if (!r || clip.resource.get() != r.get() || k >= r->key_count || channel < 0 || channel >= r->channel_count())
            break;
        const int32_t index = value_as_int(r->channels[size_t(channel)].type, r->key_value(channel, k));
        if (index >= 0 && g_clip_hooks.command) g_clip_hooks.command(clip, index);
    }
    return true;
}

// --- Scene objects playing clips ---------------------------------------------------------------

uint32_t seconds_to_ticks(float s, double& carry) {
    // Zero, negative and NaN durations give 0 ticks and leave carry unchanged.
    if (!(s > 0)) return 0;
    const double total = carry + double(s) * kTicksPerSecond;
    // A total that would not fit in 32 bits gives UINT32_MAX and resets the carry.
    if (!(total < 4294967295.0)) {
        carry = 0;
        return UINT32_MAX;
    }
    // A hundredth of a tick of slack absorbs the rounding of float frame times, so that frames
    // of 1/60 s add up to exactly one second of ticks.
    const uint32_t n = uint32_t(total + 0.01);
    // The carry keeps the fraction for the next frame. Because of the slack it can be slightly
    // negative: a total of 59.995 gives 60 and a carry of -0.005, which the next frame absorbs.
    carry = total - n;
    return n;
}

void ClipContent::update(SceneObject& o, float dt) {
    Ref<ClipContent> keep(this);  // a callback may replace the object's content
    if (clip && dt > 0) {
        Ref<Clip> c = clip;
        if (mode == 1) {
            // Played up to a point: the whole remaining time runs in this update, so the clip
            // reaches the same state whatever the frame time.
            const uint32_t n = ticks_left;
            ticks_left = 0;
            if (n) c->advance(n);
        } else if (const uint32_t n = seconds_to_ticks(dt, carry)) {
            c->advance(n);
        }
    }
    // clip_end is reported only once per content, because end_reported is never cleared here.
    if (end_reported) return;
    // The clip has ended when there is none, or when a non-looping clip is past its end, the same
    // test as is_at_end. The callback runs only for objects with a script instance.
    if (!clip || (clip->resource && !clip->looping && clip->time >= uint64_t(clip->resource->duration) + 1)) {
        end_reported = true;
        if (g_scene_callbacks.call && o.has_instance()) g_scene_callbacks.call(o, SceneCallbacks::clip_end, nullptr);
    }
}

void ClipContent::draw(SceneObject& o, QuadBatch& batch, const float color[4], float) {
    if (!clip) return;
    // The scene colour overwrites the clip's own colour on every draw, and draw_root then
    // multiplies it down the tree.
    for (int i = 0; i < 4; ++i) clip->color[i] = color[i];
    clip->draw_root(batch, o.world());
}

}  // namespace me::clip
