// Network table functions of the network logs: log, log_ack_frames, log_discard_frames,
// log_discard_all_frames.
#include <cstdio>

#include "core/log.h"
#include "net/network_log.h"
#include "script/binding_kit.h"
#include "script/script_host.h"
#include "script/script_text.h"

namespace me {

namespace {

// The frame must be argument 2 and a number; anything else ends in unexpected_failure. The
// remaining arguments from index 3 on are turned into one text line. A value that cannot be
// converted is reported through log_error and then fatal_error, with the type name cut to 50
// characters so the message fits the 128-byte buffer. The frame is stored as its low 32 bits.
void net_log(HSQUIRRELVM v, AnyArgs) {
    SQObjectType t = sq_gettop(v) >= 2 ? sq_gettype(v, 2) : OT_NULL;
    if (t != OT_INTEGER && t != OT_FLOAT) unexpected_failure("sq_getinteger( v, 2, &frame_index )");
    SQInteger frame;
    get_integer(v, 2, frame);
    String text;
    const char* failed_type = "unknown";
    if (!append_script_values(v, 3, kScriptTextExact, text, &failed_type)) {
        char message[128];
        std::snprintf(message, sizeof message, "wrong argument type, expected '%s' got '%.50s'", "string", failed_type);
        log_error(message);
        fatal_error(message);
    }
    g_network_log->log(uint32_t(frame), text);
}

// An operation on the pending lines of the frames first..last.
template <void (NetworkLog::*Apply)(uint32_t, uint32_t)>
void frame_range(SQInteger first, SQInteger last) {
    (g_network_log->*Apply)(uint32_t(first), uint32_t(last));
}

// Drops every pending line without writing any of it to the acknowledged file.
void net_log_discard_all_frames() { g_network_log->discard_all(); }

}  // namespace

// Adds these functions to the same Network table that register_network_bindings fills.
void register_network_log_bindings() {
    ScriptValue network = get_or_create_root_table("Network");
    register_functions(network, {
        bind_function<net_log>("log",
         "(frame, values...): writes a line of the values' text for the frame to network_log_all.txt and keeps it until the frame is acknowledged or discarded (files chosen by network::log)."),
        bind_function<frame_range<&NetworkLog::ack_frames>>("log_ack_frames",
         "(first, last): writes the pending lines of frames first..last to network_log_acked.txt and drops them."),
        bind_function<frame_range<&NetworkLog::discard_frames>>("log_discard_frames",
         "(first, last): drops the pending lines of frames first..last unwritten."),
        bind_function<net_log_discard_all_frames>("log_discard_all_frames", "(): drops every pending line."),
    });
}

}  // namespace me
