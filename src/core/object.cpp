/*
 * Implements the class registry and the bookkeeping for references, ownership and weak references
 * of script-bound objects. When the native count goes from zero to one, a VM reference pins the
 * bound script instance. When it drops back to zero, either the VM reference is released or an
 * unbound object is destroyed directly. Owning an object holds one native reference on it, and the
 * owner's destructor gives that reference back.
 */
#include "core/object.h"

#include <cstring>

#include "core/format.h"
#include "core/log.h"

namespace me {

ClassInfo* ClassInfo::first = nullptr;

ClassInfo::ClassInfo(const char* cls, const char* script, const ClassInfo* par, ResourceObject* (*fac)(),
                     ResourceType* type)
    : class_name(cls), script_name(script), parent(par), resource_type(type), factory(fac) {
    // Each record is pushed at the head, so find returns the most recently constructed record with
    // a given name.
    next = first;
    first = this;
}

ClassInfo* ClassInfo::find(const char* name) {
    for (ClassInfo* c = first; c; c = c->next)
        if (std::strcmp(c->class_name, name) == 0) return c;
    return nullptr;
}

ClassInfo RTTIObject::class_info("RTTIObject", "RTTIObject", nullptr);
ClassInfo RefCountedObject::class_info("RefCountedObject", "RefCountedObject", &RTTIObject::class_info);
ClassInfo EngineObject::class_info("EngineObject", "EngineObject", &RTTIObject::class_info);
ClassInfo GameObject::class_info("GameObject", "GameObject", nullptr);

void WeakRefNode::set(ScriptObject* target) {
    if (target == target_) return;
    if (target_) {
        // Walks the old target's list through pointers to links, so the head and inner nodes are
        // unlinked the same way.
        for (WeakRefNode** p = &target_->weak_refs_; *p; p = &(*p)->next_) {
            if (*p == this) {
                *p = next_;
                break;
            }
        }
    }
    target_ = target;
    next_ = nullptr;
    if (target) {
        next_ = target->weak_refs_;
        target->weak_refs_ = this;
    }
}

ScriptObject::~ScriptObject() {
    for (WeakRefNode* n = weak_refs_; n;) {
        WeakRefNode* next = n->next_;
        n->target_ = nullptr;
        n->next_ = nullptr;
        n = next;
    }
    weak_refs_ = nullptr;
    // Each child is unlinked before its release, so its own destructor finds no owner. The loop
    // rereads first_owned_ because unlinking advances it.
    while (ScriptObject* child = first_owned_) {
        child->unlink_from_owner();
        child->release();
    }
    if (owner_) unlink_from_owner();  // an owner never outlives its owned list, but stay safe
}

void ScriptObject::add_ref() {
    if (++ref_count_ == 1 && ISREFCOUNTED(instance_._type) && g_vm) sq_addref(g_vm, &instance_);
}

void ScriptObject::release() {
    if (--ref_count_ != 0) return;
    if (!has_instance()) {
        destroy_unbound();
        return;
    }
    // Dropping the last instance reference runs the release hook, which destroys this object.
    HSQOBJECT inst = instance_;
    if (ISREFCOUNTED(inst._type) && g_vm) sq_release(g_vm, &inst);
}

void ScriptObject::unlink_from_owner() {
    // Requires owner_ to be set; every caller checks it first.
    ScriptObject* o = owner_;
    if (prev_sibling_) prev_sibling_->next_sibling_ = next_sibling_;
    else o->first_owned_ = next_sibling_;
    if (next_sibling_) next_sibling_->prev_sibling_ = prev_sibling_;
    else o->last_owned_ = prev_sibling_;
    prev_sibling_ = next_sibling_ = nullptr;
    owner_ = nullptr;
}

void ScriptObject::set_owner(ScriptObject* owner) {
    if (owner == owner_) return;
    bool had_owner = owner_ != nullptr;
    if (had_owner) unlink_from_owner();
    if (owner) {
        owner_ = owner;
        prev_sibling_ = owner->last_owned_;
        if (prev_sibling_) prev_sibling_->next_sibling_ = this;
        else owner->first_owned_ = this;
        owner->last_owned_ = this;
        // Moving between owners keeps the single reference already held. Only gaining a first
        // owner adds one, and clearing the owner gives it back.
        if (!had_owner) add_ref();
    } else {
        release();
    }
}

}  // namespace me
