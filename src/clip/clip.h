// Clip playback: a tree of clip objects (sprites and texts with their own transform, colour and
// z-order) under a `Clip`, whose properties channel controllers set from the clip resource's
// channel values sampled at the clip's time. Command channels call the clip's handler when the
// playhead passes keys. A scene object plays a clip through `ClipContent`.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include "clip/clip_resource.h"
#include "core/object.h"
#include "core/script_value.h"
#include "core/string.h"
#include "scene2d/font.h"
#include "scene2d/scene.h"
#include "scene2d/sprite.h"
#include "scene2d/transform_node.h"

namespace me {

class QuadBatch;
class View2d;

namespace clip {

class Clip;
class ClipObject;
class ClipController;

constexpr int32_t kZOrderUnset = INT32_MIN;

struct DrawEntry {
    int32_t z;
    ClipObject* object;
};

// A node of a clip tree; its parent keeps it alive.
class ClipObject : public GameObject, public TransformNode<ClipObject, Ref<ClipObject>> {
    ME_DECLARE_CLASS()
public:
    ClipObject() = default;

    // Leaves its parent and is inserted before the child at `index` (appended when index is
    // out of range). Refuses itself and its own ancestors (false).
    bool add_child(ClipObject* child, int32_t index = -1);
    void remove_from_parent();
    // This object, then its descendants depth-first in child order: the first named `name`.
    ClipObject* find_by_name(int32_t name);

    void set_position(float x, float y) {
        position[0] = x, position[1] = y;
        invalidate();
    }
    void set_rotation(float turns) {
        rotation = turns;
        invalidate();
    }
    void set_scale(float x, float y) {
        scale[0] = x, scale[1] = y;
        invalidate();
    }
    // Scale, rotation, translation (the world matrix follows it with the parent's).
    Transform2d local_matrix() const;
    // z_order, or the nearest ancestor's (not looking past a Clip), or 0.
    int32_t get_real_z_order() const;

    // Draws this object and its subtree as the root of a drawing, sorted by z-order.
    void draw_root(QuadBatch& batch, const Transform2d& m);
    // Draws this object's subtree on the screen through the view.
    void render_to_view(View2d& view);

    int32_t name = -1;
    bool is_clip = false;
    float position[2] = {0, 0};
    float rotation = 0;
    float scale[2] = {1, 1};
    float color[4] = {1, 1, 1, 1};
    float final_color[4] = {1, 1, 1, 1};
    int32_t z_order = kZOrderUnset;
    int32_t real_z_order = 0;
    Ref<Sprite> sprite;

protected:
    friend class Clip;
    // Appends itself (z-order and colour inherited from `from`) and, unless it is a clip, its
    // children.
    void collect(std::vector<DrawEntry>& list, const ClipObject& from);
    void collect_children(std::vector<DrawEntry>& list);
    // Draws the own sprite; texts and nested clips add their own part.
    virtual void draw_entry(QuadBatch& batch, const Transform2d& m);
    void draw_sprite(QuadBatch& batch, const Transform2d& m);
    // The own part, then the children sorted by z-order (final colour and z-order already set).
    void draw_subtree(QuadBatch& batch, const Transform2d& m, std::vector<DrawEntry>& list);
};

class ClipTextObject : public ClipObject {
    ME_DECLARE_CLASS()
public:
    void set_font(Ref<Font> f) { block.set_font(std::move(f)); }
    void set_text(const char* utf8) { block.set_text(utf8); }
    // Negative aligns left, 0 centres, positive aligns right.
    void set_alignment(int32_t a) { block.set_align(a < 0 ? 0 : a == 0 ? 2 : 1); }
    // The laid-out text (rebuilt when something changed); null without a loaded font.
    const TextLayout* get_layout() { return block.layout(); }

    TextBlock block;  // no wrapping, scale 1, left-aligned until set

protected:
    void draw_entry(QuadBatch& batch, const Transform2d& m) override;
};

class Clip : public ClipObject {
    ME_DECLARE_CLASS()
public:
    Clip() { is_clip = true; }
    ~Clip() override;

    // Resets time, cursors, looping, values, controllers and skin for `resource` (may be null),
    // then samples time 0 and applies.
    void init(ClipResource* resource);
    // Moves the playhead forward by n ticks (looping wraps), firing the commands passed.
    void advance(uint32_t n);
    // Puts the playhead at t (past the end at most) without firing commands.
    void jump(uint32_t t);
    // Updates every controller in order; those whose target died are dropped.
    void update_controllers();
    // Updates the controller once and keeps it when that succeeds.
    bool add_controller(ClipController* c);
    bool is_at_end() const;
    uint32_t duration() const { return resource ? resource->duration : 0; }

    // The skin's sprites replace the resource's in sprite channels.
    void apply_skin(const std::vector<String>& names, std::vector<Ref<Sprite>> sprites);
    void reset_skin();
    // The sprite a sprite channel's value names, or null.
    Sprite* sprite_at(int32_t index) const;

    // Channel values of the current time, read by type: false for a channel that does not exist.
    bool value_float(int32_t channel, float& out) const;
    bool value_int(int32_t channel, int32_t& out) const;
    bool value_raw(int32_t channel, int32_t& out) const;
    int32_t channel_type(int32_t channel) const;

    Ref<ClipResource> resource;
    uint64_t time = 0;  // 0 .. duration + 1 (past the end)
    int32_t prev_key_cursor = 0, key_cursor = 0;
    bool looping = false;
    std::vector<ChannelValue> channel_values;
    std::vector<Ref<ClipController>> controllers;
    ScriptValue command_handler;
    bool has_skin = false;
    std::vector<Ref<Sprite>> skin_sprites;
    std::vector<String> skin_names;
    std::vector<DrawEntry> draw_list;

protected:
    void draw_entry(QuadBatch& batch, const Transform2d& m) override;

private:
    uint32_t step(uint32_t n);
    void sample_and_apply(uint32_t t);
    int32_t cursor_at(uint64_t t) const;
    uint32_t generation_ = 0;  // counts init calls, so an update interrupted by one stops
};

class ClipController : public GameObject {
    ME_DECLARE_CLASS()
public:
    // Sets the target's properties from the clip's channel values; false when the target died.
    virtual bool update(Clip& clip);
    WeakRef<ClipObject> target;
    bool calls_scripts = false;  // may run script code while updating (commands)
};

class ClipTransformChannelController : public ClipController {
    ME_DECLARE_CLASS()
public:
    void init(Clip& clip, ClipObject* object, int32_t position, int32_t rotation, int32_t scale);
    bool update(Clip& clip) override;
    int32_t position_channel = -1, rotation_channel = -1, scale_channel = -1;
    bool position_is_fixed = false;
    int32_t fixed_position[2] = {0, 0};
};

class ClipSpriteChannelController : public ClipController {
    ME_DECLARE_CLASS()
public:
    bool update(Clip& clip) override;
    int32_t channel = -1;
    bool reported = false;  // a sprite index out of range is logged once
};

class ClipColorChannelController : public ClipController {
    ME_DECLARE_CLASS()
public:
    bool update(Clip& clip) override;
    int32_t color_channel = -1, alpha_channel = -1;
};

class ClipZOrderChannelController : public ClipController {
    ME_DECLARE_CLASS()
public:
    bool update(Clip& clip) override;
    int32_t channel = -1;
};

class ClipCommandsChannelController : public ClipController {
    ME_DECLARE_CLASS()
public:
    ClipCommandsChannelController() { calls_scripts = true; }
    bool update(Clip& clip) override;
    int32_t channel = -1;
};

// What the clip logic asks of the script side; wire_engine() installs the bindings', tests record it.
struct ClipHooks {
    // A command channel passed a key whose command index is `index` (≥ 0).
    void (*command)(Clip& clip, int32_t index) = nullptr;
};
extern ClipHooks g_clip_hooks;

// A clip played by a scene object (kind 7): the time given in seconds becomes ticks, fractions of
// a tick carry over to the next update so that the clip's time does not depend on the frame rate.
class ClipContent : public SceneContent {
    ME_DECLARE_CLASS()
public:
    // Plays: mode 0 runs on, mode 1 runs `ticks_left` ticks and stops there.
    ClipContent(Ref<Clip> c, int32_t mode, uint32_t ticks_left, bool end_reported)
        : clip(std::move(c)), mode(mode), ticks_left(ticks_left), end_reported(end_reported) {}
    void update(SceneObject& o, float dt) override;
    void draw(SceneObject& o, QuadBatch& batch, const float color[4], float occlusion) override;

    Ref<Clip> clip;
    int32_t mode = 0;
    uint32_t ticks_left = 0;
    bool end_reported = true;
    double carry = 0;  // ticks not yet given to the clip (less than one)
};

// Whole ticks of s seconds plus what `carry` holds; the fraction left stays in `carry`.
uint32_t seconds_to_ticks(float s, double& carry);

}  // namespace clip
}  // namespace me
