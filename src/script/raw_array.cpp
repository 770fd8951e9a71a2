// The one VM operation beyond the public API: reading an array element exactly as stored,
// so that a weak reference stays a weak reference instead of resolving to its target.
#include "script/script_host.h"

// VM internals; included last because they define macros with common names.
#include "sqpcheader.h"
#include "sqvm.h"
#include "sqarray.h"

namespace me {

bool raw_array_get(HSQUIRRELVM v, SQInteger array_index, SQInteger element, HSQOBJECT& out) {
    SQObjectPtr& o = stack_get(v, array_index);
    if (sq_type(o) != OT_ARRAY) return false;
    SQArray* a = _array(o);
    if (element < 0 || element >= a->Size()) return false;
    out = a->_values[element];
    return true;
}

}  // namespace me
