// The engine's native object model: run-time type records, reference counting that cooperates
// with script instances, ownership links and weak references.
#pragma once

#include <cstdint>

#include "core/script_value.h"

namespace me {

struct ResourceType;
class ResourceObject;

// One static record per engine class, linked into a global list at program load.
struct ClassInfo {
    ClassInfo(const char* class_name, const char* script_name, const ClassInfo* parent,
              ResourceObject* (*factory)() = nullptr, ResourceType* resource_type = nullptr);

    const char* class_name;
    const char* script_name;
    const ClassInfo* parent;
    ResourceType* resource_type = nullptr;
    ResourceObject* (*factory)() = nullptr;
    ClassInfo* next = nullptr;
    ScriptValue script_class;  // bound script class, null until bound

    // The script class's type tag: unique per class.
    void* type_tag() const { return const_cast<const char**>(&script_name); }
    bool is_a(const ClassInfo* target) const {
        for (const ClassInfo* c = this; c; c = c->parent)
            if (c == target) return true;
        return false;
    }
    static ClassInfo* first;  // head of the global list
    static ClassInfo* find(const char* class_name);
};

#define ME_DECLARE_CLASS()                                            \
public:                                                               \
    static ::me::ClassInfo class_info;                                \
    const ::me::ClassInfo* get_class_info() const override { return &class_info; }

class RTTIObject {
public:
    virtual const ClassInfo* get_class_info() const { return &class_info; }
    virtual ~RTTIObject() = default;
    static ClassInfo class_info;
};

// Yields `object` when its class is `target` or derives from it.
template <typename T, typename U>
T* cast(U* object) {
    return object && object->get_class_info()->is_a(&T::class_info) ? static_cast<T*>(object) : nullptr;
}

class RefCountedObject : public RTTIObject {
    ME_DECLARE_CLASS()
public:
    void add_ref() { ++ref_count_; }
    void release() {
        if (--ref_count_ == 0) delete this;
    }
    int32_t ref_count() const { return ref_count_; }

private:
    int32_t ref_count_ = 0;
};

class ScriptObject;

// A weak reference: reads as null once the target has died.
class WeakRefNode {
public:
    WeakRefNode() = default;
    explicit WeakRefNode(ScriptObject* target) { set(target); }
    WeakRefNode(const WeakRefNode& o) { set(o.target_); }
    WeakRefNode& operator=(const WeakRefNode& o) {
        set(o.target_);
        return *this;
    }
    ~WeakRefNode() { set(nullptr); }
    void set(ScriptObject* target);
    ScriptObject* get() const { return target_; }

private:
    friend class ScriptObject;
    ScriptObject* target_ = nullptr;
    WeakRefNode* next_ = nullptr;
};

template <typename T>
class WeakRef : public WeakRefNode {
public:
    WeakRef() = default;
    explicit WeakRef(T* t) : WeakRefNode(t) {}
    T* get() const { return static_cast<T*>(WeakRefNode::get()); }
    T* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
};

// Common part of EngineObject and GameObject: native count, bound instance (held without a
// reference of its own), owner link with the list of owned objects, weak references.
class ScriptObject : public RTTIObject {
public:
    ScriptObject() = default;
    ScriptObject(const ScriptObject&) = delete;
    ScriptObject& operator=(const ScriptObject&) = delete;
    ~ScriptObject() override;

    void add_ref();
    void release();
    int32_t ref_count() const { return ref_count_; }

    void set_owner(ScriptObject* owner);
    ScriptObject* owner() const { return owner_; }
    ScriptObject* first_owned() const { return first_owned_; }
    ScriptObject* next_sibling() const { return next_sibling_; }

    const HSQOBJECT& instance() const { return instance_; }
    bool has_instance() const { return instance_._type != OT_NULL; }
    // Stores the instance handle without adding a reference.
    virtual void set_instance(const HSQOBJECT& instance) { instance_ = instance; }
    void clear_instance() { sq_resetobject(&instance_); }

protected:
    // Called when the native count drops to zero and no script instance exists.
    virtual void destroy_unbound() = 0;

private:
    friend class WeakRefNode;
    void unlink_from_owner();

    int32_t ref_count_ = 0;
    HSQOBJECT instance_{OT_NULL, {0}};
    ScriptObject* owner_ = nullptr;
    ScriptObject* first_owned_ = nullptr;
    ScriptObject* last_owned_ = nullptr;
    ScriptObject* prev_sibling_ = nullptr;
    ScriptObject* next_sibling_ = nullptr;
    WeakRefNode* weak_refs_ = nullptr;
};

// Native object allocated on its own; a script instance stores a pointer to it.
class EngineObject : public ScriptObject {
    ME_DECLARE_CLASS()
protected:
    void destroy_unbound() override { delete this; }
};

// Native part of a script instance, built inside the instance's user-data block.
class GameObject : public ScriptObject {
    ME_DECLARE_CLASS()
protected:
    void destroy_unbound() override { this->~GameObject(); }
};

// Intrusive strong reference to a counted object.
template <typename T>
class Ref {
public:
    Ref() = default;
    Ref(T* p) : p_(p) {
        if (p_) p_->add_ref();
    }
    Ref(const Ref& o) : Ref(o.p_) {}
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ~Ref() { reset(); }
    Ref& operator=(const Ref& o) {
        T* old = p_;
        p_ = o.p_;
        if (p_) p_->add_ref();
        if (old) old->release();
        return *this;
    }
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            T* old = p_;
            p_ = o.p_;
            o.p_ = nullptr;
            if (old) old->release();
        }
        return *this;
    }
    void reset() {
        T* old = p_;
        p_ = nullptr;
        if (old) old->release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

}  // namespace me
