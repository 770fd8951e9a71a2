// Network table functions of the network logs: log, log_ack_frames, log_discard_frames,
// log_discard_all_frames.
#include <cstdio>

#include "core/log.h"
#include "net/network_log.h"
#include "script/binding.h"
#include "script/script_host.h"

namespace me {

namespace {

SQInteger net_log(HSQUIRRELVM v) {
    SQObjectType t = sq_gettop(v) >= 2 ? sq_gettype(v, 2) : OT_NULL;
    if (t != OT_INTEGER && t != OT_FLOAT) unexpected_failure("sq_getinteger( v, 2, &frame_index )");
    SQInteger frame;
    get_integer(v, 2, frame);
    String text;
    SQInteger top = sq_gettop(v);
    for (SQInteger i = 3; i <= top; ++i) {
        const SQChar* s = nullptr;
        if (SQ_FAILED(sq_tostring(v, i)) || SQ_FAILED(sq_getstring(v, -1, &s))) {
            sq_typeof(v, i);
            const SQChar* type_name = "unknown";
            sq_getstring(v, -1, &type_name);
            char message[128];
            std::snprintf(message, sizeof message, "wrong argument type, expected '%s' got '%.50s'", "string",
                          type_name);
            log_error(message);
            fatal_error(message);
        }
        text.append(s, int32_t(sq_getsize(v, -1)));
        sq_pop(v, 1);
    }
    g_network_log->log(uint32_t(frame), text);
    return 0;
}

bool frame_range(HSQUIRRELVM v, uint32_t& first, uint32_t& last) {
    SQInteger a, b;
    if (!get_integer(v, 2, a) || !get_integer(v, 3, b)) return false;
    first = uint32_t(a);
    last = uint32_t(b);
    return true;
}

SQInteger net_log_ack_frames(HSQUIRRELVM v) {
    uint32_t first, last;
    if (!frame_range(v, first, last)) return SQ_ERROR;
    g_network_log->ack_frames(first, last);
    return 0;
}

SQInteger net_log_discard_frames(HSQUIRRELVM v) {
    uint32_t first, last;
    if (!frame_range(v, first, last)) return SQ_ERROR;
    g_network_log->discard_frames(first, last);
    return 0;
}

SQInteger net_log_discard_all_frames(HSQUIRRELVM) {
    g_network_log->discard_all();
    return 0;
}

}  // namespace

void register_network_log_bindings() {
    ScriptValue network = get_or_create_root_table("Network");
    register_functions(network, {
        {"log", net_log},
        {"log_ack_frames", net_log_ack_frames},
        {"log_discard_frames", net_log_discard_frames},
        {"log_discard_all_frames", net_log_discard_all_frames},
    });
}

}  // namespace me
