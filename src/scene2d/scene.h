// The 2D scene: a retained display list of scene objects on 33 layers (−16..16), updated once a
// frame (tweens, sprite animation, areas, collisions, callbacks into the objects' script
// instances) and drawn through the quad batch with a View2d.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/array.h"
#include "core/object.h"
#include "core/string.h"
#include "scene2d/entity.h"
#include "scene2d/font.h"
#include "scene2d/sprite.h"
#include "scene2d/text_block.h"
#include "scene2d/view2d.h"

namespace me {

class Scene;
class SceneObject;
class Texture;
class QuadBatch;

constexpr int kSceneLayerMin = -16;
constexpr int kSceneLayerMax = 16;
constexpr int kSceneLayers = kSceneLayerMax - kSceneLayerMin + 1;

// What a scene object shows besides its sprite or texture: its text, a line, a particle emitter
// or a clip plug in here. The object updates its content with its own update and draws it in
// its pass: content "under" before the sprite, the text, then content over it.
class SceneContent : public RefCountedObject {
public:
    // Advances by dt seconds.
    virtual void update(SceneObject&, float) {}
    // Draws with the object's colour (r, g, b, a) and occlusion.
    virtual void draw(SceneObject&, QuadBatch&, const float[4], float) {}
    // Emitters: stop emitting. Clips: nothing.
    virtual void stop() {}
    // True once the content has nothing more to show (an emitter done with its particles).
    virtual bool finished() const { return false; }
    // Drawn before the object's sprite and text (particles) rather than after them.
    virtual bool draws_under() const { return false; }
    // Drawn even when the object's alpha is 0 (particles carry their own alpha).
    virtual bool draws_when_transparent() const { return false; }
};

// The text of a scene object (kept apart from its content: the text stays when a sprite, line,
// emitter or clip is set, and draws with it). Drawn with the object's colour and local scale.
class SceneText : public SceneContent {
public:
    void draw(SceneObject& o, QuadBatch& batch, const float color[4], float occlusion) override;
    TextBlock block;
};

// The one-unit-wide band of a line object from its position to `end`, in scene coordinates.
class SceneLine : public SceneContent {
public:
    SceneLine(Ref<Texture> t, float x, float y);
    void draw(SceneObject& o, QuadBatch& batch, const float color[4], float occlusion) override;
    Ref<Texture> texture;
    float end[2];
};

class SceneObject : public Entity2d {
    ME_DECLARE_CLASS()
public:
    enum Kind : int32_t {
        kNone = 0,
        kStaticSprite = 1,
        kAnimatedSprite = 2,
        kTexture = 3,
        kText = 4,
        kEmitter = 5,
        kLine = 6,
        kClip = 7,
    };
    enum : int32_t { kDrawShear = 0x1, kDrawArea = 0x2 };

    SceneObject() = default;
    ~SceneObject() override;

    // Placement in a scene.
    void set_scene(Scene* scene);
    void set_layer(int32_t layer);
    Scene* scene() const { return scene_; }
    int32_t layer() const { return layer_; }
    SceneObject* next_in_layer() const { return next_; }

    // Content.
    void set_sprite(Ref<Sprite> sprite);
    void set_texture(Ref<Texture> texture);
    void set_frame(int32_t frame);
    void set_line(float x, float y);
    void set_content(Kind kind, Ref<SceneContent> content);
    // The static sprite drawn now (kinds 1 to 3), or null.
    const Sprite* shown_sprite() const;
    void get_size(float out[2]);
    void get_pivot(float out[2]) const;
    void get_text_size(float out[2]);
    // The text block, made on first use.
    TextBlock& text_block();
    // Sets the text and makes this a text object (any sprite, line, emitter or clip goes).
    void set_text(const char* utf8);
    // The laid-out text, rebuilt first when something changed; null without a font.
    const TextLayout* layout() { return text ? text->block.layout() : nullptr; }
    // The world matrix with the local scale, which the object's own sprite and text take.
    Transform2d scaled_world() {
        Transform2d m = world();
        m.a *= local_scale[0], m.b *= local_scale[0];
        m.c *= local_scale[1], m.d *= local_scale[1];
        return m;
    }

    // Tweens and animation.
    void move_to(float x, float y, float speed);
    void move_to2(float x, float y, float time, float accel_time, float decel_time);
    void stop_move() { move_mode = 0, move_duration = -1, move_elapsed = -1; }
    void rotate(float turns_per_second) { rotate_mode = 1, rotate_speed = turns_per_second; }
    // Returns the signed rotation it will perform, in turns.
    float rotate_to(float target_turns, float turns_per_second);
    void fade_alpha_to(float target, float time);
    void play(bool backward, bool random_offset);
    void stop();
    void set_looping(bool looping);

    // Collisions.
    bool test_collision_with_point(float x, float y);

    // Update results.
    struct Events {
        bool move_ended = false, rotate_ended = false, fade_ended = false, out_of_area = false;
        bool any() const { return move_ended || rotate_ended || fade_ended || out_of_area; }
    };
    // One frame of tweens, animation and content; immediate callbacks are made from here.
    Events update(float dt);

    Kind kind = kNone;
    bool enabled = true;
    bool auto_destroy = false;
    Ref<Sprite> sprite;
    Ref<Texture> texture;
    Ref<Sprite> texture_sprite;
    int32_t frame = 0;
    Ref<SceneText> text;        // null until a font or text is set
    Ref<SceneContent> content;  // kind 5 emitter, kind 6 line or kind 7 clip

    float local_scale[2] = {1, 1};
    float shear[2] = {0, 0};
    float color[4] = {1, 1, 1, 1};
    float occlusion = 1;
    bool repeat_x = false, repeat_y = false;
    int32_t draw_flags = 0;

    int32_t move_mode = 0;
    float move_duration = -1, move_elapsed = -1;
    float move_target[2] = {0, 0}, move_start[2] = {0, 0};
    float move_accel = 0, move_decel = 0, move_accel_time = 0, move_decel_time = 0;
    int32_t rotate_mode = 0;
    float rotate_target = 0, rotate_start = 0, rotate_duration = 0, rotate_elapsed = 0;
    float rotate_speed = 0;
    float fade_target = 0, fade_start = 0, fade_duration = -1, fade_elapsed = 0;
    float area[4] = {0, 0, 0, 0};

    SpritePlayer player;
    float playing_speed = 1;

    Array<CollisionShape> shapes;
    uint32_t collision_category = 0, collision_mask = 0;

private:
    friend class Scene;
    void leave_scene();

    Scene* scene_ = nullptr;
    int32_t layer_ = 0;
    SceneObject* prev_ = nullptr;
    SceneObject* next_ = nullptr;
};

class Scene : public EngineObject {
    ME_DECLARE_CLASS()
public:
    Scene() = default;
    ~Scene() override;

    void update(float dt);
    // Draws every enabled object through the quad batch with the view.
    void render_2d();
    void sort_layer(int32_t layer);
    void set_view(View2d* v) { view = Ref<View2d>(v); }

    SceneObject* first(int32_t layer) const { return layers_[layer - kSceneLayerMin].first; }
    int32_t count(int32_t layer) const { return layers_[layer - kSceneLayerMin].count; }

    Ref<View2d> view;

private:
    friend class SceneObject;
    struct Layer {
        SceneObject* first = nullptr;
        SceneObject* last = nullptr;
        int32_t count = 0;
    };
    void append(SceneObject* o);
    void unlink(SceneObject* o);
    void collide();
    void draw_object(SceneObject& o, QuadBatch& batch);

    Layer layers_[kSceneLayers];
    // Reused every update so that a frame allocates nothing once the lists have grown.
    std::vector<Ref<SceneObject>> pass_;
    struct Pending {
        Ref<SceneObject> object;
        SceneObject::Events events;
    };
    std::vector<Pending> pending_;
    std::vector<std::pair<Ref<SceneObject>, Ref<SceneObject>>> pairs_;
    bool updating_ = false;
};

// Callback names the scene calls on an object's script instance, and the call itself; wire_engine()
// installs the script bindings' call (the scene logic itself never touches the VM).
struct SceneCallbacks {
    enum Name { move_end, rotate_end, fade_alpha_end, out_of_area, animation_end, clip_end, collision, count };
    // Calls `name` on the object's script instance (with `other`'s instance for collisions).
    void (*call)(SceneObject& object, Name name, SceneObject* other) = nullptr;
};
extern SceneCallbacks g_scene_callbacks;

}  // namespace me
