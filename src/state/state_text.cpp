/*
 * Builds the readable form of a state in the caller's string. Whole lines go straight to the
 * output, indented two spaces per level. A member's value is gathered in line_ between
 * begin_member and end_member, then written as one indented line. The value calls append to that
 * pending line, so every call for one member must come between its begin_member and end_member, or
 * it lands on the next member's line.
 */
#include "state/state_text.h"

#include <cinttypes>
#include <cstdio>

#include "core/format.h"

namespace me {

namespace {

String indent(int level) {
    String s;
    for (int i = 0; i < level; ++i) s.append("  ", 2);
    return s;
}

String number_text(int64_t v) {
    char b[32];
    int n = std::snprintf(b, sizeof b, "%" PRId64, v);
    return String(b, n);
}

}  // namespace

void StateText::add_line(int level, const String& s) {
    out_.append(indent(level));
    out_.append(s);
    out_.append("\n", 1);
}

void StateText::header_line(const String& key, int32_t value) { add_line(0, format("%1 = %2", key, value)); }

void StateText::begin_object(const String& class_name, int32_t index) {
    add_line(0, format("%1 %2 {", class_name, index));
}

void StateText::end_object() { add_line(0, "}"); }

void StateText::null_member(const String& name) { add_line(1, format("%1 = null", name)); }

void StateText::begin_member(const String& name) { line_ = format("%1 = ", name); }

void StateText::end_member() { add_line(1, line_); }

void StateText::null_value() { line_.append("null"); }

// Only the low 32 bits are used for the 32-bit and fixed types; the other types print v as given.
// Example: bits 0xFFFFFFFF show as -1 for sint32 and as 4294967295 for uint32. Fixed 0xFFFF8000
// shows as -1:32768: a signed high half and an unsigned low half.
void StateText::integer(StateMemberType t, int64_t v) {
    const uint32_t bits = uint32_t(uint64_t(v));
    switch (t) {
        case StateMemberType::uint32: line_.append(number_text(int64_t(bits))); return;
        case StateMemberType::sint32: line_.append(number_text(int32_t(bits))); return;
        case StateMemberType::fixed:
            line_.append(format("%1:%2", int32_t(int16_t(uint16_t(bits >> 16))), int32_t(bits & 0xFFFF)));
            return;
        default: line_.append(number_text(v)); return;
    }
}

void StateText::boolean(bool b) { line_.append(b ? "true" : "false"); }

void StateText::string(const char* data, int32_t length) { line_.append(data, length); }

void StateText::reference(const String& class_name, int32_t index) {
    line_.append(format("%1(%2)", class_name, index));
}

void StateText::begin_array(int64_t count) { line_.append(format("%1[", count)); }

void StateText::begin_element() { line_.append(" ", 1); }

void StateText::end_array() { line_.append(" ]", 2); }

}  // namespace me
