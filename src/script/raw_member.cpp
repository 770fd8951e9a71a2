// Reads that go below the public API, compiled against the VM's internal headers.
#include "script/raw_member.h"

// VM internals; included last because they define macros with common names.
#include "sqpcheader.h"
#include "sqvm.h"
#include "sqtable.h"
#include "sqclass.h"
#include "sqstring.h"

namespace me {

bool raw_member_get(const HSQOBJECT& instance, const HSQMEMBERHANDLE& handle, HSQOBJECT& out) {
    if (sq_type(instance) != OT_INSTANCE) return false;
    SQInstance* inst = _instance(instance);
    SQClass* cls = inst->_class;
    if (handle._static) {
        if (handle._index < 0 || SQUnsignedInteger(handle._index) >= cls->_methods.size()) return false;
        out = cls->_methods[handle._index].val;
    } else {
        if (handle._index < 0 || SQUnsignedInteger(handle._index) >= cls->_defaultvalues.size()) return false;
        out = inst->_values[handle._index];
    }
    return true;
}

bool raw_weakref_target(const HSQOBJECT& weakref, HSQOBJECT& out) {
    if (sq_type(weakref) != OT_WEAKREF) return false;
    out = _weakref(weakref)->_obj;
    return true;
}

bool raw_string(const HSQOBJECT& value, const char*& data, SQInteger& length) {
    if (sq_type(value) != OT_STRING) return false;
    data = _stringval(value);
    length = _string(value)->_len;
    return true;
}

const char* raw_type_name(const HSQOBJECT& value) {
    const char* name = IdType2Name(sq_type(value));
    return name ? name : "unknown";
}

bool raw_tostring_method(HSQUIRRELVM v, const HSQOBJECT& value, HSQOBJECT& out) {
    switch (sq_type(value)) {
        case OT_TABLE:
        case OT_USERDATA:
        case OT_INSTANCE: break;
        default: return false;
    }
    SQDelegable* d = _delegable(value);
    SQObjectPtr method;
    if (!d->_delegate || !d->GetMetaMethod(v, MT_TOSTRING, method)) return false;
    out = method;  // borrowed: the delegate or the class holds it
    return true;
}

void release_vm_scratch(HSQUIRRELVM v) {
    v->temp_reg.Null();
    v->_lasterror.Null();
    // Slots above the top are dead: what finished calls left there, and the temporaries of the
    // calling script's earlier statements (a call's own slots are the highest live ones).
    for (SQUnsignedInteger i = SQUnsignedInteger(v->_top); i < v->_stack.size(); ++i) v->_stack[i].Null();
}

}  // namespace me
