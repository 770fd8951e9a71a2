// The 2D transform node: a local position, a rotation in turns and a scale, a parent and an
// ordered list of children, and a world matrix computed lazily and invalidated down the tree.
#pragma once

#include <cstdint>

#include "core/object.h"
#include "scene2d/sprite.h"

namespace me {

class Entity2d : public EngineObject {
    ME_DECLARE_CLASS()
public:
    enum : int32_t { kRotated = 0x1, kScaled = 0x2, kWorldValid = 0x4 };

    Entity2d() = default;
    ~Entity2d() override;

    void set_position(float x, float y) {
        position[0] = x, position[1] = y;
        invalidate();
    }
    void set_rotation(float turns);
    void set_scale(float x, float y);
    // Attaches to `parent` (null detaches); see the .cpp for how values carry over.
    void set_parent(Entity2d* parent);

    const Transform2d& world() {
        if (!(flags & kWorldValid)) rebuild_world();
        return world_;
    }
    void transform_point(float x, float y, float& ox, float& oy) { world().apply(x, y, ox, oy); }
    // Clears the world-valid flag here and in every descendant.
    void invalidate() {
        if (!(flags & kWorldValid) && !first_child) return;
        flags &= ~kWorldValid;
        for (Entity2d* c = first_child; c; c = c->next_sibling) c->invalidate_tree();
    }

    Entity2d* parent = nullptr;
    Entity2d* first_child = nullptr;
    Entity2d* last_child = nullptr;
    Entity2d* prev_sibling = nullptr;
    Entity2d* next_sibling = nullptr;
    float position[2] = {0, 0};
    float rotation = 0;
    float scale[2] = {1, 1};
    int32_t flags = 0;

private:
    void invalidate_tree();
    void rebuild_world();
    // Leaves the parent keeping the world position; the scale takes the ancestors' scales.
    void detach();

    Transform2d world_;
};

}  // namespace me
