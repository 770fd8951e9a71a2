// Sprites: a rectangle of a texture with a pivot, size, nine-slice border, tint and collision
// shapes, or an animated sequence of such sprites with per-frame times. Also the pieces every
// user of sprites shares: the collision shape and the animation cursor (SpritePlayer).
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/object.h"
#include "math/transform2d.h"
#include "render/render_types.h"
#include "resources/resource_object.h"

namespace me {

class Texture;
class Sprite;

// A collision shape in its owner's local space (32 bytes, as every array of them stores it).
struct CollisionShape {
    enum : int32_t { kNone = 0, kCircle = 1, kRect = 2 };
    int32_t kind = kNone;
    float cx = 0, cy = 0;
    float radius = 0;
    float ox = 0, oy = 0;  // top-left corner relative to the centre
    float width = 0, height = 0;

    static CollisionShape circle(float x, float y, float r) { return {kCircle, x, y, r, 0, 0, 0, 0}; }
    // A rectangle from its top-left corner and size.
    static CollisionShape rect(float x, float y, float w, float h) {
        return {kRect, x + w / 2, y + h / 2, 0, -w / 2, -h / 2, w, h};
    }
    // The point test: circles by distance (radius not scaled), rectangles by their transformed
    // centre only (never rotated or scaled).
    bool hit(const Transform2d& t, float px, float py) const;
};
static_assert(sizeof(CollisionShape) == 32, "collision shapes are 32 bytes");

struct SpriteFrame {
    Ref<Sprite> sprite;
    float time = 0;
    float range = 0;
};

// The animation cursor a scene object, particle or widget keeps for the sprite it shows.
struct SpritePlayer {
    enum : int32_t { kPlaying = 0x01, kBackward = 0x02, kLooping = 0x04, kLoopFixed = 0x08, kSingleTimer = 0x10 };
    int32_t flags = 0;
    int32_t frame = 0;
    float time_left = 0;

    bool playing() const { return (flags & kPlaying) != 0; }
    void reset() { flags = 0, frame = 0, time_left = 0; }
    void start(const Sprite& sprite, float offset);
    // Advances by dt seconds; true when the animation ended in this call.
    bool advance(const Sprite& sprite, float dt);

private:
    bool step(const Sprite& sprite, float dt);
    void finish() { flags &= ~(kPlaying | kSingleTimer); }
};

class Sprite : public ResourceObject {
    ME_DECLARE_CLASS()
public:
    enum : int32_t { kStatic = 0, kAnimated = 1 };

    ~Sprite() override;
    bool load() override;

    // A static sprite showing the whole texture (colour unchanged).
    void make_from_texture(Texture* texture);
    // A static, loaded sprite showing a rectangle of the texture.
    void make_from_rect(Texture* texture, float x, float y, float w, float h, float pivot_x, float pivot_y,
                        const float color[4]);
    // Seconds frame i is shown: a static sprite's duration, or the frame's time plus a random
    // part of its range.
    float frame_time(int32_t i) const;
    // The static sprite drawn for the player's position (an animated frame's first frame when
    // a frame is itself animated); null when nothing can be drawn.
    const Sprite* shown(const SpritePlayer& player) const;
    bool is_animated() const { return kind == kAnimated; }
    int32_t frame_count() const { return frames.count(); }
    void set_color(const float rgba[4]);

    int32_t kind = kStatic;
    Ref<Texture> texture;
    Array<SpriteFrame> frames;
    float rect[4] = {0, 0, 0, 0};
    float uv[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    float pivot[2] = {0, 0};
    float size[2] = {0, 0};
    float border[4] = {0, 0, 0, 0};
    float duration = 0;
    float duration_range = 0;
    bool has_border = false;
    bool loop = false;
    bool invisible = false;
    float color[4] = {1, 1, 1, 1};
    uint32_t packed_color = 0xFFFFFFFFu;
    Array<CollisionShape> shapes;

private:
    bool load_static(const char* name);
    bool load_animated(const char* name);
    bool add_frame_of_texture(int32_t index, float time, float range);
    void apply_flip(const char* name);
    void compute_uv();
    void bounding_box();
};

// A new static sprite for frame `index` of the texture; null when there is no such frame.
Ref<Sprite> texture_frame_sprite(Texture* texture, int32_t index);

// Texture size as sprites see it: the picture size, doubled for scale2x textures.
void sprite_texture_size(const Texture& texture, float& w, float& h);

// The global random draw sprites use: an integer in 0..2^24 times 2^−24.
float sprite_random_unit();

}  // namespace me
