// Direct reads of VM values that the public API resolves or hides: an instance member exactly
// as stored (a weak reference stays a weak reference, like raw_array_get for array elements),
// the target of a weak reference, the bytes of a string and the VM's name of a value's type.
// The values returned are borrowed: they hold no reference of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <squirrel.h>

namespace me {

// The member slot of an instance named by a member handle of its class. False when the value
// is not an instance or the handle does not fit its class.
bool raw_member_get(const HSQOBJECT& instance, const HSQMEMBERHANDLE& handle, HSQOBJECT& out);
// The member slots of an instance named by `count` member handles, the first at `handles` and
// each next one `stride` bytes further (so that the handles can be read from a table of member
// descriptions as it stands). Returns how many were read: fewer than `count` when a handle does
// not fit the instance's class, 0 when the value is not an instance.
int32_t raw_members_get(const HSQOBJECT& instance, const HSQMEMBERHANDLE* handles, size_t stride, int32_t count,
                        HSQOBJECT* out);
// The instance fields at the given slot indices (the indices of non-static member handles of its
// class), for callers that checked their handles once per class: false when the value is not
// an instance or its class has fewer than `min_fields` fields.
bool raw_fields_get(const HSQOBJECT& instance, const int32_t* fields, int32_t count, int32_t min_fields,
                    HSQOBJECT* out);
// The field slots of an instance themselves, for callers that read them in place (valid while
// the instance lives and nothing stores into it): nullptr under the same conditions.
const HSQOBJECT* raw_fields(const HSQOBJECT& instance, int32_t min_fields);
// The bytes an instance takes from its start through its field `fields - 1` (the same for every
// instance: `instance` is any one), for callers that fetch instances ahead of reading their
// fields; 0 when the value is not an instance.
int32_t raw_instance_span(const HSQOBJECT& instance, int32_t fields);
// The object a weak reference points at (null once it died); false for any other value.
bool raw_weakref_target(const HSQOBJECT& weakref, HSQOBJECT& out);
// The bytes of a string value (not necessarily zero-terminated where it embeds zeros).
bool raw_string(const HSQOBJECT& value, const char*& data, SQInteger& length);
// "integer", "instance", "weakref", ... as the VM names types in its own messages.
const char* raw_type_name(const HSQOBJECT& value);
// The "_tostring" metamethod that the VM's own conversion calls for a table, instance or user
// data; false when the value has none.
bool raw_tostring_method(HSQUIRRELVM v, const HSQOBJECT& value, HSQOBJECT& out);

// Bulk access for saving and restoring whole game states, without stack traffic. References
// are counted as the VM counts them in its own slots, not in the table of native references
// that sq_addref keeps (a hash table: too slow for every value of a state).
//
// The elements of an array as stored (weak references stay weak references); valid while the
// array is not changed.
bool raw_array_elements(const HSQOBJECT& array, const HSQOBJECT*& elements, SQInteger& count);

// Where a weak reference keeps its target and an array its elements and their count, as byte
// offsets into those objects, for the same reads inline in the hot loop of a save (a call
// there costs as much as the read). Worked out once from live objects and confirmed on them;
// when that fails, `valid` is false and the reads below call the functions above.
struct RawLayout {
    bool valid = false;
    int32_t weakref_target = 0;
    int32_t array_elements = 0;
    int32_t array_count = 0;
};
const RawLayout& raw_layout(HSQUIRRELVM v);

inline bool raw_weakref_target(const HSQOBJECT& weakref, const RawLayout& layout, HSQOBJECT& out) {
    if (!layout.valid) return raw_weakref_target(weakref, out);
    if (weakref._type != OT_WEAKREF) return false;
    std::memcpy(&out, reinterpret_cast<const char*>(weakref._unVal.pWeakRef) + layout.weakref_target, sizeof out);
    return true;
}
inline bool raw_array_elements(const HSQOBJECT& array, const RawLayout& layout, const HSQOBJECT*& elements,
                               SQInteger& count) {
    if (!layout.valid) return raw_array_elements(array, elements, count);
    if (array._type != OT_ARRAY) return false;
    const char* at = reinterpret_cast<const char*>(array._unVal.pArray);
    SQUnsignedInteger n;
    std::memcpy(&elements, at + layout.array_elements, sizeof elements);
    std::memcpy(&n, at + layout.array_count, sizeof n);
    count = SQInteger(n);
    return true;
}
// Stores values into member slots of an instance named by member handles (values[k] into the
// member of handles[k]), or one value into an array element, counting their references, and
// hands the values they replace to the caller with those values' references (give them back
// with raw_release; a restore gives them back at the end, so that nothing dies while values
// change). Storing the value a slot holds changes nothing and hands out null. The members
// version returns how many values it stored: fewer than `count` when a handle does not fit
// (or the value is not an instance); the array version false when the index does not fit.
int32_t raw_members_exchange(const HSQOBJECT& instance, const HSQMEMBERHANDLE* handles, int32_t count,
                             const HSQOBJECT* values, HSQOBJECT* replaced);
bool raw_array_exchange(const HSQOBJECT& array, SQInteger index, const HSQOBJECT& value, HSQOBJECT& replaced);
// The same for the instance fields at the given slot indices (as raw_fields_get reads them),
// and for the first `count` elements of an array, all or nothing, except that only the
// replaced values that hold references are handed out, side by side from `replaced` (room for
// `count`). Return how many those are; -1 when the value is not an instance whose class has
// at least `min_fields` fields, or not an array of at least `count` elements.
int32_t raw_fields_exchange(const HSQOBJECT& instance, const int32_t* fields, int32_t count, int32_t min_fields,
                            const HSQOBJECT* values, HSQOBJECT* replaced);
int32_t raw_array_exchange_all(const HSQOBJECT& array, SQInteger count, const HSQOBJECT* values,
                               HSQOBJECT* replaced);
// An array that only one slot holds (one reference and no weak reference) and that has at most
// `count` elements, grown to `count` with nulls, so that the slot can be filled again in place:
// nothing else can tell it from a new array. False for any other value.
bool raw_reuse_array(const HSQOBJECT& array, SQInteger count);
// A new array of `count` nulls, and the weak reference to a reference-counted value (the one
// the VM keeps for it). Both are returned without a reference of their own: store them at once
// with one of the exchanges above.
void raw_new_array(HSQUIRRELVM v, SQInteger count, HSQOBJECT& out);
bool raw_weakref(const HSQOBJECT& value, HSQOBJECT& out);
// A string value with one reference, which the caller gives back with raw_release.
void raw_new_string(HSQUIRRELVM v, const char* bytes, SQInteger length, HSQOBJECT& out);
void raw_release(const HSQOBJECT& value);

// Drops the values the VM keeps beyond what scripts can reach: its scratch register, the last
// error and the stack slots above the top. Each can hold an object after every script stopped
// referencing it (a thrown and caught value, a temporary of an expression the calling function
// evaluated earlier). Safe inside a native call.
void release_vm_scratch(HSQUIRRELVM v);

}  // namespace me

namespace me {

// The VM's own count of references to a reference-counted value (every holder: variables,
// tables, arrays, the stack, and one for all native references taken with sq_addref); 0 for
// values that are not counted. Unlike sq_getrefcount, which answers only how many native
// references were taken.
SQUnsignedInteger raw_ref_count(const HSQOBJECT& value);

}  // namespace me
