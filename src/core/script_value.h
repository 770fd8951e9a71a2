// One script value held from native code. Copying adds a VM reference to reference-counted
// payloads and dropping releases it; the default value is the script null.
#pragma once

#include <squirrel.h>

namespace me {

extern HSQUIRRELVM g_vm;

class ScriptValue {
public:
    ScriptValue() { sq_resetobject(&obj_); }
    // Wrapping a handle adds a VM reference of its own; the caller's reference is unaffected.
    explicit ScriptValue(const HSQOBJECT& o) : obj_(o) { add(); }
    ScriptValue(const ScriptValue& o) : obj_(o.obj_) { add(); }
    // Moving takes over the reference and leaves the source null, without changing any count.
    ScriptValue(ScriptValue&& o) noexcept : obj_(o.obj_) { sq_resetobject(&o.obj_); }
    ~ScriptValue() { drop(); }
    ScriptValue& operator=(const ScriptValue& o) {
        HSQOBJECT old = obj_;
        obj_ = o.obj_;
        // Adding before releasing the old value keeps self-assignment from dropping the last
        // reference.
        add();
        release(old);
        return *this;
    }
    ScriptValue& operator=(ScriptValue&& o) noexcept {
        if (this != &o) {
            HSQOBJECT old = obj_;
            obj_ = o.obj_;
            sq_resetobject(&o.obj_);
            release(old);
        }
        return *this;
    }

    // Takes the value at a stack index.
    static ScriptValue from_stack(HSQUIRRELVM v, SQInteger idx) {
        HSQOBJECT o;
        // Reset first so that o is null if sq_getstackobj does not fill it.
        sq_resetobject(&o);
        sq_getstackobj(v, idx, &o);
        return ScriptValue(o);
    }

    void push(HSQUIRRELVM v) const { sq_pushobject(v, obj_); }
    void reset() { drop(); sq_resetobject(&obj_); }

    SQObjectType type() const { return obj_._type; }
    bool is_null() const { return obj_._type == OT_NULL; }
    bool is_string() const { return obj_._type == OT_STRING; }
    // Null for any value that is not a string; no conversion is attempted.
    const char* string() const { return obj_._type == OT_STRING ? sq_objtostring(&obj_) : nullptr; }
    const HSQOBJECT& handle() const { return obj_; }
    bool same(const ScriptValue& o) const {
        // Compares the type and the raw payload, so this tests for the same payload, not for equal
        // contents.
        return obj_._type == o.obj_._type && obj_._unVal.raw == o.obj_._unVal.raw;
    }

private:
    void add() {
        // Only reference-counted types are counted, and nothing is done while no VM is set.
        if (ISREFCOUNTED(obj_._type) && g_vm) sq_addref(g_vm, &obj_);
    }
    static void release(HSQOBJECT& o) {
        if (ISREFCOUNTED(o._type) && g_vm) sq_release(g_vm, &o);
    }
    void drop() { release(obj_); }

    HSQOBJECT obj_;
};

}  // namespace me
