// The 2D transform node of scene objects: a local position, a rotation in turns and a scale, a
// parent and an ordered list of children (not kept alive by the parent), and a world matrix
// computed lazily and invalidated down the tree.
#pragma once

#include <cstdint>

#include "core/object.h"
#include "scene2d/sprite.h"
#include "scene2d/transform_node.h"

namespace me {

class Entity2d : public EngineObject, public TransformNode<Entity2d, Entity2d*> {
    ME_DECLARE_CLASS()
public:
    enum : int32_t { kRotated = 0x1, kScaled = 0x2 };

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

    // Scale and rotation (each only when set), then the translation.
    Transform2d local_matrix() const;

    float position[2] = {0, 0};
    float rotation = 0;
    float scale[2] = {1, 1};
    int32_t flags = 0;

private:
    // Leaves the parent keeping the world position; the scale takes the ancestors' scales.
    void detach();
};

}  // namespace me
