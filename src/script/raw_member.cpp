// Reads that go below the public API, compiled against the VM's internal headers.
#include "script/raw_member.h"

// VM internals; included last because they define macros with common names.
#include "sqpcheader.h"
#include "sqvm.h"
#include "sqtable.h"
#include "sqclass.h"
#include "sqstring.h"
#include "sqarray.h"

namespace me {

// Static handles index the class's member table, whose values all instances share; non-static ones
// index the instance's own slots, bounded by the class's field count. A negative or too large
// index gives false and leaves out untouched.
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

// The handles are walked by byte stride, so they can sit inside larger records: with stride 24,
// three handles are read at offsets 0, 24 and 48. On the first handle that does not fit it returns
// its position k, with out[0] to out[k-1] filled and the rest untouched.
int32_t raw_members_get(const HSQOBJECT& instance, const HSQMEMBERHANDLE* handles, size_t stride, int32_t count,
                        HSQOBJECT* out) {
    if (sq_type(instance) != OT_INSTANCE) return 0;
    SQInstance* inst = _instance(instance);
    SQClass* cls = inst->_class;
    const SQUnsignedInteger fields = cls->_defaultvalues.size();
    const char* at = reinterpret_cast<const char*>(handles);
    for (int32_t k = 0; k < count; ++k, at += stride) {
        const HSQMEMBERHANDLE& handle = *reinterpret_cast<const HSQMEMBERHANDLE*>(at);
        if (handle._index < 0) return k;
        if (handle._static) {
            if (SQUnsignedInteger(handle._index) >= cls->_methods.size()) return k;
            out[k] = cls->_methods[handle._index].val;
        } else {
            if (SQUnsignedInteger(handle._index) >= fields) return k;
            out[k] = inst->_values[handle._index];
        }
    }
    return count;
}

static_assert(sizeof(SQObjectPtr) == sizeof(HSQOBJECT), "field slots are read as an array of handles");

// A min_fields of 0 accepts any instance; a negative one converts to a huge unsigned count and
// refuses every instance.
const HSQOBJECT* raw_fields(const HSQOBJECT& instance, int32_t min_fields) {
    if (sq_type(instance) != OT_INSTANCE) return nullptr;
    SQInstance* inst = _instance(instance);
    if (inst->_class->_defaultvalues.size() < SQUnsignedInteger(min_fields)) return nullptr;
    return inst->_values;
}

// The indices are not checked against the class: each must be below min_fields for the reads to
// stay inside the slots.
bool raw_fields_get(const HSQOBJECT& instance, const int32_t* fields, int32_t count, int32_t min_fields,
                    HSQOBJECT* out) {
    const HSQOBJECT* values = raw_fields(instance, min_fields);
    if (!values) return false;
    for (int32_t k = 0; k < count; ++k) out[k] = values[fields[k]];
    return true;
}

// Measured as the address just past slot fields - 1 minus the instance's address, with at least
// one slot counted: were the slots 16 bytes each and 64 bytes into the instance, fields 3 would
// give 64 + 48 = 112.
int32_t raw_instance_span(const HSQOBJECT& instance, int32_t fields) {
    if (sq_type(instance) != OT_INSTANCE) return 0;
    SQInstance* inst = _instance(instance);
    return int32_t(reinterpret_cast<const char*>(inst->_values + (fields > 0 ? fields : 1)) -
                   reinterpret_cast<const char*>(inst));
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

// IdType2Name gives null for a type it has no name for; "unknown" is returned instead.
const char* raw_type_name(const HSQOBJECT& value) {
    const char* name = IdType2Name(sq_type(value));
    return name ? name : "unknown";
}

// An empty array gives a null pointer and count 0, since there is no element 0 to take the address
// of.
bool raw_array_elements(const HSQOBJECT& array, const HSQOBJECT*& elements, SQInteger& count) {
    if (sq_type(array) != OT_ARRAY) return false;
    SQArray* a = _array(array);
    count = a->Size();
    elements = count > 0 ? &a->_values[0] : nullptr;
    return true;
}

// A static local, so the layout is measured once per process with the first call's VM and later
// calls with any VM return the same result.
const RawLayout& raw_layout(HSQUIRRELVM v) {
    static const RawLayout layout = [v] {
        RawLayout l;
        // An array of three nulls and its weak reference, held while they are measured.
        SQObjectPtr array(SQArray::Create(_ss(v), 3));
        SQObjectPtr weak(_refcounted(array)->GetWeakRef(OT_ARRAY));
        const char* a = reinterpret_cast<const char*>(_array(array));
        const char* w = reinterpret_cast<const char*>(_weakref(weak));
        l.weakref_target = int32_t(reinterpret_cast<const char*>(&_weakref(weak)->_obj) - w);
        l.array_elements = int32_t(reinterpret_cast<const char*>(&_array(array)->_values._vals) - a);
        l.array_count = l.array_elements + int32_t(sizeof(void*));  // the count follows the elements
        SQUnsignedInteger count;
        std::memcpy(&count, a + l.array_count, sizeof count);
        const SQObjectPtr* elements;
        std::memcpy(&elements, a + l.array_elements, sizeof elements);
        HSQOBJECT target;
        std::memcpy(&target, w + l.weakref_target, sizeof target);
        // Every offset is checked by reading through it and comparing with the same value reached
        // through the VM's own types: the count 3, the elements pointer and the weak target.
        l.valid = count == 3 && elements == &_array(array)->_values[0] && sq_type(target) == OT_ARRAY &&
                  target._unVal.pArray == _array(array);
        return l;
    }();
    return layout;
}

// Storing the value a slot already holds changes nothing, so it is skipped: restoring a state
// leaves most values as they were, and the reference counts of their targets need not move.
static void exchange(SQObjectPtr& slot, const HSQOBJECT& value, HSQOBJECT& replaced) {
    // Unchanged means same type and same raw bits, so an integer or float equal to the stored one
    // also counts as unchanged. Otherwise the new value gains a reference while the old one's
    // reference goes to the caller instead of being released, so nothing is freed mid-restore.
    if (sq_type(slot) == sq_type(value) && slot._unVal.raw == value._unVal.raw) {
        // The null handed out here can go to raw_release like any other value: null is not
        // reference-counted, so releasing it does nothing.
        replaced._type = OT_NULL;
        replaced._unVal.raw = 0;
        return;
    }
    replaced = slot;  // its reference moves to the caller
    // __AddRef writes through its union argument, so a local copy stands in for the const value.
    SQObjectValue u = value._unVal;
    __AddRef(value._type, u);
    slot._type = value._type;
    slot._unVal = value._unVal;
}

// Same bounds as raw_member_get, but yields the slot's address for writing; a static handle writes
// into the class, which every instance of it sees.
static bool member_slot(SQInstance* inst, const HSQMEMBERHANDLE& handle, SQObjectPtr*& slot) {
    SQClass* cls = inst->_class;
    if (handle._static) {
        if (handle._index < 0 || SQUnsignedInteger(handle._index) >= cls->_methods.size()) return false;
        slot = &cls->_methods[handle._index].val;
    } else {
        if (handle._index < 0 || SQUnsignedInteger(handle._index) >= cls->_defaultvalues.size()) return false;
        slot = &inst->_values[handle._index];
    }
    return true;
}

// Stores stop at the first handle that does not fit; the values before it are already stored, and
// their replaced values still go back through raw_release.
int32_t raw_members_exchange(const HSQOBJECT& instance, const HSQMEMBERHANDLE* handles, int32_t count,
                             const HSQOBJECT* values, HSQOBJECT* replaced) {
    if (sq_type(instance) != OT_INSTANCE) return 0;
    SQInstance* inst = _instance(instance);
    for (int32_t k = 0; k < count; ++k) {
        SQObjectPtr* slot;
        if (!member_slot(inst, handles[k], slot)) return k;
        exchange(*slot, values[k], replaced[k]);
    }
    return count;
}

bool raw_array_exchange(const HSQOBJECT& array, SQInteger index, const HSQOBJECT& value, HSQOBJECT& replaced) {
    if (sq_type(array) != OT_ARRAY) return false;
    SQArray* a = _array(array);
    if (index < 0 || index >= a->Size()) return false;
    exchange(a->_values[index], value, replaced);
    return true;
}

// exchange() for the bulk stores: the value replaced goes to `*kept` only when it holds a
// reference.
static inline void exchange_kept(SQObjectPtr& slot, const HSQOBJECT& value, HSQOBJECT*& kept) {
    // Unlike exchange, an unchanged slot or a replaced value that is not reference-counted leaves
    // nothing in the output, so kept advances only over values whose references must later be
    // released.
    if (sq_type(slot) == sq_type(value) && slot._unVal.raw == value._unVal.raw) return;
    if (ISREFCOUNTED(sq_type(slot))) *kept++ = slot;  // its reference moves to the caller
    SQObjectValue u = value._unVal;
    __AddRef(value._type, u);
    slot._type = value._type;
    slot._unVal = value._unVal;
}

// Both checks come before any store, so -1 means nothing changed; after them every listed field is
// written, and the field indices are not checked, as in raw_fields_get.
int32_t raw_fields_exchange(const HSQOBJECT& instance, const int32_t* fields, int32_t count, int32_t min_fields,
                            const HSQOBJECT* values, HSQOBJECT* replaced) {
    if (sq_type(instance) != OT_INSTANCE) return -1;
    SQInstance* inst = _instance(instance);
    if (inst->_class->_defaultvalues.size() < SQUnsignedInteger(min_fields)) return -1;
    SQObjectPtr* slots = inst->_values;
    HSQOBJECT* kept = replaced;
    for (int32_t k = 0; k < count; ++k) exchange_kept(slots[fields[k]], values[k], kept);
    return int32_t(kept - replaced);
}

// Example: on an array of 5, count 3 writes elements 0 to 2 and leaves 3 and 4; count 6 gives -1
// with nothing written.
int32_t raw_array_exchange_all(const HSQOBJECT& array, SQInteger count, const HSQOBJECT* values,
                               HSQOBJECT* replaced) {
    if (sq_type(array) != OT_ARRAY) return -1;
    SQArray* a = _array(array);
    if (count < 0 || count > a->Size()) return -1;
    SQObjectPtr* slots = count > 0 ? &a->_values[0] : nullptr;
    HSQOBJECT* kept = replaced;
    for (SQInteger i = 0; i < count; ++i) exchange_kept(slots[i], values[i], kept);
    return int32_t(kept - replaced);
}

// A _uiRef of 1 means the caller's slot is the only holder, and with no weak reference nothing
// else can see the object; an array longer than count is refused rather than shrunk.
bool raw_reuse_array(const HSQOBJECT& array, SQInteger count) {
    if (sq_type(array) != OT_ARRAY || array._unVal.pRefCounted->_uiRef != 1 || array._unVal.pRefCounted->_weakref ||
        _array(array)->Size() > count)
        return false;
    _array(array)->_values.resize(SQUnsignedInteger(count));
    return true;
}

void raw_new_array(HSQUIRRELVM v, SQInteger count, HSQOBJECT& out) {
    out._type = OT_ARRAY;
    out._unVal.pArray = SQArray::Create(_ss(v), count);
}

bool raw_weakref(const HSQOBJECT& value, HSQOBJECT& out) {
    // Null, integers, floats and booleans are not reference-counted and give false.
    if (!ISREFCOUNTED(sq_type(value))) return false;
    out._type = OT_WEAKREF;
    out._unVal.pWeakRef = value._unVal.pRefCounted->GetWeakRef(sq_type(value));
    return true;
}

// The __AddRef gives the caller the one reference that raw_release later drops.
void raw_new_string(HSQUIRRELVM v, const char* bytes, SQInteger length, HSQOBJECT& out) {
    out._type = OT_STRING;
    out._unVal.pString = SQString::Create(_ss(v), bytes, length);
    __AddRef(out._type, out._unVal);
}

// __Release writes through its union argument, hence the copy; on a type that is not
// reference-counted it does nothing.
void raw_release(const HSQOBJECT& value) {
    SQObjectValue u = value._unVal;
    __Release(value._type, u);
}

// Only tables, user data and instances carry a delegate; for an instance the delegate is its
// class, so the metamethod is looked up there.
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

// Nulling a slot drops its reference, so an object held only in the scratch register, the last
// error or a dead stack slot is released here; the stack keeps its size.
void release_vm_scratch(HSQUIRRELVM v) {
    v->temp_reg.Null();
    v->_lasterror.Null();
    // Slots above the top are dead: what finished calls left there, and the temporaries of the
    // calling script's earlier statements (a call's own slots are the highest live ones).
    for (SQUnsignedInteger i = SQUnsignedInteger(v->_top); i < v->_stack.size(); ++i) v->_stack[i].Null();
}

}  // namespace me

namespace me {

// Values that are not reference-counted read 0 without touching the union.
SQUnsignedInteger raw_ref_count(const HSQOBJECT& value) {
    return ISREFCOUNTED(sq_type(value)) ? value._unVal.pRefCounted->_uiRef : 0;
}

}  // namespace me
