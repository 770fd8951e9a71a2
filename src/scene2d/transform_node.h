// The parent/children links of the engine's 2D trees, and the transform node built on them: a
// world matrix rebuilt lazily from the class's own local matrix and cleared down the tree.
//
// T is the class that derives from the template (CRTP). Child is how a parent holds its
// children: `T*` leaves each child's lifetime to itself (entities), `Ref<T>` keeps the children
// alive while they are attached (clip objects, widgets).
#pragma once

#include <cstdint>
#include <vector>

#include "math/transform2d.h"

namespace me {

template <class T, class Child>
class TreeLinks {
public:
    // True when `o` is this node or one of its ancestors (attaching `o` here would make a cycle).
    bool has_in_ancestry(const T* o) const {
        for (const T* a = self(); a; a = a->parent)
            if (a == o) return true;
        return false;
    }

    T* parent = nullptr;
    std::vector<Child> children;

protected:
    TreeLinks() = default;
    TreeLinks(const TreeLinks&) = delete;
    TreeLinks& operator=(const TreeLinks&) = delete;
    // Children that outlive their parent are left without one (they keep their values).
    ~TreeLinks() {
        for (Child& c : children) c->parent = nullptr;
    }

    // Inserts `child`, which has no parent, before the child at `index` (appended when index is
    // out of range).
    void link_child(T* child, int32_t index = -1) {
        if (index < 0 || size_t(index) >= children.size())
            children.push_back(Child(child));
        else
            children.insert(children.begin() + index, Child(child));
        child->parent = self();
    }
    // Leaves the parent's list (nothing without a parent). The search runs from the back: a
    // parent dropping all its children drops the last first.
    void unlink_from_parent() {
        T* p = parent;
        if (!p) return;
        std::vector<Child>& list = p->children;
        for (size_t i = list.size(); i-- > 0;)
            if (&*list[i] == self()) {
                parent = nullptr;  // before the erase, which may release the last reference
                list.erase(list.begin() + long(i));
                return;
            }
        parent = nullptr;
    }

private:
    T* self() { return static_cast<T*>(this); }
    const T* self() const { return static_cast<const T*>(this); }
};

// T supplies `Transform2d local_matrix() const`; its world matrix is the local matrix followed
// by the parent's world matrix. Every change that moves a node calls invalidate().
template <class T, class Child>
class TransformNode : public TreeLinks<T, Child> {
public:
    const Transform2d& world() {
        if (!world_valid_) rebuild_world();
        return world_;
    }
    void transform_point(float x, float y, float& ox, float& oy) { world().apply(x, y, ox, oy); }
    // Clears the world matrix here and in every descendant. A matrix is only rebuilt after its
    // parent's, and attaching invalidates the child, so an invalid node never has a valid one
    // below it and the walk stops there.
    void invalidate() {
        if (!world_valid_) return;
        world_valid_ = false;
        for (Child& c : this->children) c->invalidate();
    }
    bool world_valid() const { return world_valid_; }

protected:
    TransformNode() = default;

private:
    void rebuild_world() {
        const Transform2d local = static_cast<const T*>(this)->local_matrix();
        T* p = this->parent;
        world_ = p ? local.then(p->world()) : local;
        world_valid_ = true;
    }

    Transform2d world_;
    bool world_valid_ = false;
};

}  // namespace me
