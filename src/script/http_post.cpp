// The script class HTTPPost: present for scripts, but this platform never sends a request.

#include "core/log.h"
#include "script/binding.h"
#include "script/system_bindings.h"

namespace me {

namespace {

// Has no state of its own; each method only checks that its instance is an HTTPPost.
class HTTPPost : public EngineObject {
    ME_DECLARE_CLASS()
};

// Fails with SQ_ERROR when self is not an HTTPPost or url or data is not a string; otherwise it
// only logs and returns no value.
SQInteger http_post_init(HSQUIRRELVM v) {
    const char *url, *data;
    if (!get_self<HTTPPost>(v) || !get_string(v, 2, url) || !get_string(v, 3, data)) return SQ_ERROR;
    log_error("HTTPPost: Not supported.");
    return 0;
}

SQInteger http_post_update(HSQUIRRELVM v) { return get_self<HTTPPost>(v) ? 0 : SQ_ERROR; }

// Gives the script one result, null, on every call with a valid instance.
SQInteger http_post_received(HSQUIRRELVM v) {
    if (!get_self<HTTPPost>(v)) return SQ_ERROR;
    sq_pushnull(v);
    return 1;
}

}  // namespace

ClassInfo HTTPPost::class_info("HTTPPost", "HTTPPost", &EngineObject::class_info);

// The typemask "xss" asks the VM to check for an instance and two strings before init runs; init
// also checks them itself.
void register_http_post_class() {
    ScriptValue cls = bind_class(HTTPPost::class_info, 0, "An HTTP POST request; inert on this platform.");
    register_function(cls, "constructor", construct_engine_object<HTTPPost>, 1, "x", "(): an idle request.");
    register_owner_functions(cls, HTTPPost::class_info);
    register_functions(cls, {
                                {"init", http_post_init, 3, "xss",
                                 "(url, data): logs \"HTTPPost: Not supported.\"; no request is ever sent on this platform."},
                                {"update", http_post_update, 1, "x",
                                 "(): does nothing (the object never receives data)."},
                                {"get_received_data", http_post_received, 1, "x",
                                 "() → null: no data is ever received."},
                            });
}

}  // namespace me
