// Direct reads of VM values that the public API resolves or hides: an instance member exactly
// as stored (a weak reference stays a weak reference, like raw_array_get for array elements),
// the target of a weak reference, the bytes of a string and the VM's name of a value's type.
// The values returned are borrowed: they hold no reference of their own.
#pragma once

#include <squirrel.h>

namespace me {

// The member slot of an instance named by a member handle of its class. False when the value
// is not an instance or the handle does not fit its class.
bool raw_member_get(const HSQOBJECT& instance, const HSQMEMBERHANDLE& handle, HSQOBJECT& out);
// The object a weak reference points at (null once it died); false for any other value.
bool raw_weakref_target(const HSQOBJECT& weakref, HSQOBJECT& out);
// The bytes of a string value (not necessarily zero-terminated where it embeds zeros).
bool raw_string(const HSQOBJECT& value, const char*& data, SQInteger& length);
// "integer", "instance", "weakref", ... as the VM names types in its own messages.
const char* raw_type_name(const HSQOBJECT& value);
// The "_tostring" metamethod that the VM's own conversion calls for a table, instance or user
// data; false when the value has none.
bool raw_tostring_method(HSQUIRRELVM v, const HSQOBJECT& value, HSQOBJECT& out);

// Drops the values the VM keeps beyond what scripts can reach: its scratch register, the last
// error and the stack slots above the top. Each can hold an object after every script stopped
// referencing it (a thrown and caught value, a temporary of an expression the calling function
// evaluated earlier). Safe inside a native call.
void release_vm_scratch(HSQUIRRELVM v);

}  // namespace me
