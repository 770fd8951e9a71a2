// The readable form of a state that write_state appends when it is asked for one: the counts,
// the runs of types, then each object as "Class index {" with one "member = value" line per
// member and a closing "}". The writer walks the objects and decides the values; this says how
// each looks.
#pragma once

#include <cstdint>

#include "core/string.h"
#include "state/state_registry.h"

namespace me {

class StateText {
public:
    explicit StateText(String& out) : out_(out) {}

    // A line of the header: "key = value".
    void header_line(const String& key, int32_t value);

    void begin_object(const String& class_name, int32_t index);
    void end_object();

    // A nullable member that holds null, as a line of its own.
    void null_member(const String& name);
    // A member's line: begin_member, its value (one scalar, or an array), end_member.
    void begin_member(const String& name);
    void end_member();

    // Values, appended to the member's line. An integer is shown as its type reads it back:
    // 32-bit types from the low 32 bits, fixed point as "integer part:fraction".
    void null_value();
    void integer(StateMemberType t, int64_t v);
    void boolean(bool b);
    void string(const char* data, int32_t length);
    void reference(const String& class_name, int32_t index);
    void begin_array(int64_t count);
    void begin_element();
    void end_array();

private:
    void add_line(int level, const String& s);

    String& out_;
    String line_;
};

}  // namespace me
