#include "scene2d/entity.h"

#include <cmath>

#include "core/log.h"

namespace me {

ClassInfo Entity2d::class_info("Entity2d", "Entity2d", &EngineObject::class_info);

Entity2d::~Entity2d() {
    // The children stay where they are on the screen, each in no tree.
    while (!children.empty()) children.back()->detach();
    // Leaving without conversion: only the links go.
    unlink_from_parent();
}

void Entity2d::set_rotation(float turns) {
    rotation = turns;
    flags = turns == 0 ? flags & ~kRotated : flags | kRotated;
    invalidate();
}

void Entity2d::set_scale(float x, float y) {
    scale[0] = x, scale[1] = y;
    flags |= kScaled;
    invalidate();
}

Transform2d Entity2d::local_matrix() const {
    Transform2d local;
    float sx = 1, sy = 1;
    if (flags & kScaled) sx = scale[0], sy = scale[1];
    if (flags & kRotated) {
        const double theta = double(rotation) * 2.0 * M_PI;
        const float cs = float(std::cos(theta)), sn = float(std::sin(theta));
        local.a = sx * cs, local.b = sx * sn, local.c = -sy * sn, local.d = sy * cs;
    } else {
        local.a = sx, local.d = sy;
    }
    local.tx = position[0], local.ty = position[1];
    return local;
}

void Entity2d::detach() {
    if (!parent) return;
    const Transform2d& w = world();
    float wx = w.tx, wy = w.ty;
    float sx = scale[0], sy = scale[1];
    for (Entity2d* p = parent; p; p = p->parent) {
        sx *= p->scale[0];
        sy *= p->scale[1];
    }
    unlink_from_parent();
    position[0] = wx, position[1] = wy;
    if (sx != scale[0] || sy != scale[1] || (flags & kScaled)) set_scale(sx, sy);
    invalidate();
}

void Entity2d::set_parent(Entity2d* p) {
    if (p == parent) return;
    const float local[2] = {position[0], position[1]};
    const float turns = rotation;
    detach();
    if (p == this) {
        log_error("Trying to bind Entity2d object to itself.");
        return;
    }
    if (!p) return;
    // A parent inside this node's own subtree would make a cycle: refuse it like binding to
    // itself and stay detached.
    if (p->has_in_ancestry(this)) {
        log_error("Trying to bind Entity2d object to its own descendant.");
        return;
    }
    p->link_child(this);
    position[0] = local[0], position[1] = local[1];
    set_rotation(turns);
    invalidate();
}

}  // namespace me
