/*
 * Finds where two saved game states, or two network logs, first disagree, and writes that finding
 * as text. compare_states decodes both buffers with the registered state classes, then walks the
 * object tables by index; for each pair of same-class objects a Comparison checks members in
 * descriptor order and, within a member, elements in order, stopping at the first mismatch. Only
 * when every shared object agrees does it look at the table lengths, the static count and finally
 * the raw bytes. read_state_file and read_replay_state produce the buffers, from a state file or
 * from the save in a replay at or before a tick. compare_network_logs reads two logs line by line
 * and names the frame each differing line starts with.
 */
#include "desync/desync_finder.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/files.h"
#include "core/format.h"
#include "state/replay.h"
#include "state/state_registry.h"
#include "state/state_serializer.h"
#include "state/state_slots.h"

namespace me {

namespace {

// Zero-padded to eight upper-case hex digits, so 255 shows as 0x000000FF.
String crc_text(uint32_t crc) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", crc);
    return String(b);
}

// PRId64 gives the printf conversion that matches int64_t on the platform.
String number_text(int64_t v) {
    char b[32];
    std::snprintf(b, sizeof b, "%" PRId64, v);
    return String(b);
}

// A string as a quoted literal, so that an empty string, spaces and control bytes show.
String quoted(const String& s) {
    String out("\"");
    for (int32_t i = 0; i < s.length(); ++i) {
        unsigned char c = static_cast<unsigned char>(s.c_str()[i]);
        char b[8];
        // Quote and backslash get a backslash, so the end of the literal stays unambiguous.
        if (c == '"' || c == '\\') {
            b[0] = '\\';
            b[1] = char(c);
            out.append(b, 2);
        } else if (c < 0x20 || c == 0x7F) {
            out.append(b, std::snprintf(b, sizeof b, "\\x%02X", c));
        } else {
            // Every other byte, including those at 0x80 and above, is copied unchanged.
            out.append(reinterpret_cast<const char*>(&c), 1);
        }
    }
    out.append("\"", 1);
    return out;
}

const char* class_name(const StateRegistry& registry, int type_index) {
    const StateClassInfo* cls = registry.class_at(type_index);
    // A type index with no registered class prints as ? so the report can still be written.
    return cls ? cls->name.c_str() : "?";
}

// One value as the text dump writes it; a fixed value also as a decimal number, a string quoted.
String value_text(const StateRegistry& registry, const DecodedState& state, StateMemberType type,
                  const StateValue& v) {
    // Only integers fall through the switch; null, boolean, string and reference values are
    // written from their kind alone.
    switch (v.kind) {
        case StateValue::Kind::null: return "null";
        case StateValue::Kind::boolean: return v.number ? "true" : "false";
        // For a string, number is an index into this state's own string table.
        case StateValue::Kind::string: return quoted(state.strings[int32_t(v.number)]);
        case StateValue::Kind::reference:
            // For a reference, number is the object's index and its class comes from that state's
            // type table, giving e.g. W(0) or D(2).
            return format("%1(%2)", class_name(registry, state.header.types[int32_t(v.number)]), v.number);
        case StateValue::Kind::integer: break;
    }
    // element_type makes a fixed[] element print like a fixed scalar.
    if (element_type(type) != StateMemberType::fixed) return number_text(v.number);
    // A fixed value is 16.16: the top 16 bits, read as signed, are the integer part and the low 16
    // bits the fraction in 65536ths. Example: -0x18000 is 0xFFFE8000, giving -2 and 32768, and
    // -98304 / 65536 = -1.5, so it shows as -2:32768 (-1.5).
    const uint32_t bits = uint32_t(v.number);
    char decimal[32];
    std::snprintf(decimal, sizeof decimal, "%.10g", double(int32_t(bits)) / 65536.0);
    return format("%1:%2 (%3)", int32_t(int16_t(uint16_t(bits >> 16))), int32_t(bits & 0xFFFF), decimal);
}

// Strings are compared by their text, each state numbering them in its own table.
bool same_value(const DecodedState& a, const StateValue& va, const DecodedState& b, const StateValue& vb) {
    // Values of different kinds, such as null against an integer, never match.
    if (va.kind != vb.kind) return false;
    if (va.kind == StateValue::Kind::string) return a.strings[int32_t(va.number)] == b.strings[int32_t(vb.number)];
    // Every other kind compares its number: the integer, the flag or the object index of a
    // reference.
    return va.number == vb.number;
}

// Holds the two decoded states and the first difference found; set also keeps the member's type
// name for the report line.
struct Comparison {
    const StateRegistry& registry;
    const DecodedState& a;
    const DecodedState& b;
    StateDifference diff;

    // The first member of object `i` (same class in both) that differs.
    bool compare_object(int32_t i) {
        // The caller has checked that both objects have the same type_index, so one class
        // describes both and members[k] line up on each side.
        const StateClassInfo& cls = *registry.class_at(a.objects[i].type_index);
        for (int32_t k = 0; k < cls.members.count(); ++k) {
            const StateMemberInfo& m = cls.members[k];
            const StateMemberValues& ma = a.objects[i].members[k];
            const StateMemberValues& mb = b.objects[i].members[k];
            // Null on one side only: both sides are shown whole, e.g. [ 1:0 (1) ] against null for
            // a nullable fixed array.
            if (ma.null != mb.null) {
                set(i, cls, m, -1, ma.null ? String("null") : whole(a, m, ma), mb.null ? String("null") : whole(b, m, mb));
                return true;
            }
            // Both null counts as equal; the next member is checked.
            if (ma.null) continue;
            const int32_t na = ma.elements.count(), nb = mb.elements.count();
            // Shared elements come first, so a changed element is reported before a difference in
            // length; a scalar has one element and is reported with element -1.
            for (int32_t e = 0; e < na && e < nb; ++e) {
                if (same_value(a, ma.elements[e], b, mb.elements[e])) continue;
                set(i, cls, m, is_array_type(m.type) ? e : -1, value_text(registry, a, m.type, ma.elements[e]),
                    value_text(registry, b, m.type, mb.elements[e]));
                return true;
            }
            if (na != nb) {
                // An array that is longer in one state: the first element the other lacks.
                const int32_t e = na < nb ? na : nb;
                auto side = [&](const DecodedState& s, const StateMemberValues& v) {
                    return e < v.elements.count() ? value_text(registry, s, m.type, v.elements[e])
                                                  : format("(none: %1 elements)", v.elements.count());
                };
                set(i, cls, m, e, side(a, ma), side(b, mb));
                return true;
            }
        }
        return false;
    }

    // A whole member: a scalar's value, or an array's elements in brackets.
    String whole(const DecodedState& s, const StateMemberInfo& m, const StateMemberValues& v) {
        // A non-null scalar keeps its single value in element 0.
        if (!is_array_type(m.type)) return value_text(registry, s, m.type, v.elements[0]);
        String out("[");
        for (const StateValue& e : v.elements) {
            out.append(" ", 1);
            out.append(value_text(registry, s, m.type, e));
        }
        out.append(" ]", 2);
        return out;
    }

    void set(int32_t i, const StateClassInfo& cls, const StateMemberInfo& m, int32_t element, String va, String vb) {
        diff.object = i;
        diff.class_name = cls.name;
        diff.member = m.name;
        diff.element = element;
        diff.a = std::move(va);
        diff.b = std::move(vb);
        // Used only in the report's text, in brackets after the member name.
        member_type = state_member_type_name(m.type);
    }

    const char* member_type = "";
};

DesyncReport error_report(const String& text) {
    DesyncReport r;
    r.outcome = kDesyncError;
    r.text = text;
    return r;
}

// One summary line per state: label, CRC in hex, total objects and how many of them are static.
String state_line(const char* label, const StateBuffer& buffer, const DecodedState& s) {
    return format("%1: CRC %2, %3 objects (%4 static)\n", label, crc_text(buffer.crc()), s.header.total_count,
                  s.header.static_count);
}

}  // namespace

bool read_state_file(const String& path, StateBuffer& out, String& error) {
    std::vector<uint8_t> bytes;
    if (!read_whole_file(path, bytes)) {
        error = format("cannot read the state file %1", path);
        return false;
    }
    // The last 4 bytes are the CRC trailer, so a shorter file, an empty one included, has nothing
    // to check.
    if (bytes.size() < 4) {
        error = format("%1 is not a state buffer: %2 bytes, shorter than its CRC", path, int64_t(bytes.size()));
        return false;
    }
    // The whole file, trailer included, goes into the buffer; finish_received then accepts or
    // rejects it.
    out.reset(int32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), out.mutable_data());
    if (!out.finish_received()) {
        // The trailer is read big-endian, so the message can show both the CRC of the bytes and
        // the one stored.
        const uint8_t* t = bytes.data() + bytes.size() - 4;
        uint32_t stored = uint32_t(t[0]) << 24 | uint32_t(t[1]) << 16 | uint32_t(t[2]) << 8 | t[3];
        error = format("%1 is damaged or truncated: its bytes give the CRC %2, its trailer holds %3", path,
                       crc_text(out.crc()), crc_text(stored));
        return false;
    }
    return true;
}

bool read_replay_state(StateRegistry& registry, const String& path, int64_t tick, int64_t save_tag,
                       StateBuffer& out, String& chosen, String& error) {
    std::vector<uint8_t> bytes;
    if (!read_whole_file(path, bytes)) {
        error = format("cannot read the replay file %1", path);
        return false;
    }
    Replay replay;
    if (!replay.load_bytes(bytes.data(), bytes.size(), path)) {
        error = format("%1 is not a readable replay (damaged, truncated or not a replay)", path);
        return false;
    }
    int64_t count = 0;
    replay.element_count(count);
    int64_t found = -1, found_tick = 0, ticks = 0;
    // Elements whose tag is not save_tag count as ticks; each save at or before tick replaces the
    // last one found. With saves at elements 0, 3 and 7 and tick 4: element 0 is found at 0 ticks,
    // elements 1 and 2 make 2, element 3 is found at 2 ticks, elements 4 to 6 make 5, and element
    // 7 ends the walk.
    for (int64_t e = 0; e < count; ++e) {
        int64_t tag = 0;
        if (!replay.open_element(e) || !replay.element_tag(tag)) {
            error = format("%1: element %2 cannot be opened", path, e);
            return false;
        }
        // Only the tag is needed now; the chosen element is opened again for the copy.
        replay.close_element();
        // A negative save_tag means the tag of element 0, taken as the save tag.
        if (save_tag < 0 && e == 0) save_tag = tag;
        if (tag != save_tag) {
            ++ticks;
        } else if (ticks <= tick) {
            found = e;
            found_tick = ticks;
        } else {
            // Ticks only grow, so every later save also lies past the tick.
            break;
        }
    }
    // Reached when no element carries save_tag, or the first save already lies past tick.
    if (found < 0) {
        error = format("%1 holds no saved state (element tag %2) at or before tick %3", path, save_tag, tick);
        return false;
    }
    // The replay hands out its elements through a save slot; a new one past the others is
    // borrowed and given back.
    const int32_t slot = registry.slots().count();
    replay.open_element(found);
    bool copied = replay.copy_to_save_slot(registry, slot);
    replay.close_element();
    StateBuffer* buffer = registry.slots().get(slot);
    if (!copied || !buffer) {
        error = format("%1: element %2 cannot be copied", path, found);
        return false;
    }
    // The bytes move into out before the borrowed slot is removed, so the registry is left without
    // the extra buffer.
    out = std::move(*buffer);
    registry.slots().remove(slot);
    chosen = format("element %1, the state after %2 ticks", found, found_tick);
    return true;
}

DesyncReport compare_states(StateRegistry& registry, StateBuffer& a, StateBuffer& b) {
    DecodedState da, db;
    // A is decoded first, so when both are unreadable only A is named.
    if (!decode_state(registry, a, da))
        return error_report("A cannot be read with the state classes the game registered (see the warnings above)");
    if (!decode_state(registry, b, db))
        return error_report("B cannot be read with the state classes the game registered (see the warnings above)");

    DesyncReport r;
    r.outcome = kDesyncDiffer;
    Comparison c{registry, da, db, {}};
    const int32_t na = da.objects.count(), nb = db.objects.count();
    String finding;
    // Objects are visited in table order and the loop ends at the first finding, so a later object
    // never replaces an earlier one.
    for (int32_t i = 0; i < na && i < nb && finding.empty(); ++i) {
        const int ta = da.objects[i].type_index, tb = db.objects[i].type_index;
        // A different class at the same index is reported without member values; the two class
        // names stand in for A and B.
        if (ta != tb) {
            c.diff.object = i;
            c.diff.class_name = class_name(registry, ta);
            c.diff.a = class_name(registry, ta);
            c.diff.b = class_name(registry, tb);
            finding = format("first difference: object %1 is of class %2 in A, of class %3 in B\n", i, c.diff.a, c.diff.b);
        } else if (c.compare_object(i)) {
            const StateDifference& d = c.diff;
            String member = d.element >= 0 ? format("%1[%2]", d.member, d.element) : d.member;
            finding = format("first difference: object %1 (%2), member %3 (%4): A = %5, B = %6\n", i, d.class_name,
                             member, c.member_type, d.a, d.b);
        }
    }
    // Only once every shared object agrees: the first index the shorter table lacks is named, with
    // the side that has it; 3 objects against 4 gives object 3, only in B.
    if (finding.empty() && na != nb) {
        const bool in_a = na > nb;
        const int32_t i = in_a ? nb : na;
        c.diff.object = i;
        c.diff.class_name = class_name(registry, (in_a ? da : db).objects[i].type_index);
        finding = format("first difference: object %1 (%2) exists only in %3\n", i, c.diff.class_name, in_a ? "A" : "B");
    }
    // Same objects and values, yet a different split between static and dynamic objects.
    if (finding.empty() && da.header.static_count != db.header.static_count) {
        c.diff.a = number_text(da.header.static_count);
        c.diff.b = number_text(db.header.static_count);
        finding = format("first difference: the static object count: A = %1, B = %2\n", c.diff.a, c.diff.b);
    }
    if (finding.empty()) {
        // Last check: the first differing byte within the shorter buffer; at reaches both sizes
        // only when the buffers are equal byte for byte.
        int32_t n = a.size() < b.size() ? a.size() : b.size(), at = 0;
        while (at < n && a.data()[at] == b.data()[at]) ++at;
        if (at == a.size() && at == b.size()) {
            r.outcome = kDesyncSame;
            r.text = format("states are identical (CRC %1, %2 objects)\n", crc_text(a.crc()), na);
            return r;
        }
        // The encoding is a function of the values, so this means a writer that broke that rule.
        finding = format("the states hold the same values, but their bytes differ at offset %1\n", at);
    }
    // The text is the two summary lines followed by the finding.
    r.difference = c.diff;
    r.text = state_line("A", a, da);
    r.text.append(state_line("B", b, db));
    r.text.append(finding);
    return r;
}

namespace {

// A log file read line by line; a missing last newline still ends a line.
class LineReader {
public:
    // file_ stays null when the path cannot be opened; open reports that.
    explicit LineReader(const String& path) : file_(open_regular_file(path, StdFile::mode_read)) {}
    ~LineReader() {
        std::free(line_);
        if (file_) std::fclose(file_);
    }
    bool open() const { return file_ != nullptr; }
    bool next(String& out) {
        // getline grows line_ as needed and returns -1 both at end of file and on a read error;
        // failed tells them apart.
        ssize_t n = getline(&line_, &capacity_, file_);
        if (n < 0) return false;
        // The newline is stripped, so a last line without one compares equal to the same line with
        // one.
        if (n > 0 && line_[n - 1] == '\n') --n;
        out = String(line_, int32_t(n));
        return true;
    }
    bool failed() const { return std::ferror(file_) != 0; }

private:
    std::FILE* file_;
    char* line_ = nullptr;
    size_t capacity_ = 0;
};

// The frame a log line starts with ("<frame> : <text>"), or -1 when it has none.
int64_t frame_of(const String& line) {
    int64_t frame = 0;
    int32_t i = 0;
    const char* s = line.c_str();
    while (i < line.length() && s[i] >= '0' && s[i] <= '9' && frame <= UINT32_MAX) frame = frame * 10 + (s[i++] - '0');
    // Needs at least one digit followed by " : "; "2 : crc 7" gives 2, while "garbage" and "2:x"
    // give -1.
    if (i == 0 || frame > UINT32_MAX || line.length() - i < 3 || s[i] != ' ' || s[i + 1] != ':' || s[i + 2] != ' ')
        return -1;
    return frame;
}

String frame_text(int64_t frame) { return frame < 0 ? String("no frame") : format("frame %1", frame); }

}  // namespace

DesyncReport compare_network_logs(const String& path_a, const String& path_b) {
    LineReader a(path_a), b(path_b);
    if (!a.open()) return error_report(format("cannot open the network log %1", path_a));
    if (!b.open()) return error_report(format("cannot open the network log %1", path_b));
    DesyncReport r;
    String la, lb;
    // first_frame and last_frame are the frames of the first and last agreeing lines, for the
    // report when the logs agree.
    int64_t line = 0, first_frame = -1, last_frame = -1;
    for (;;) {
        const bool ha = a.next(la), hb = b.next(lb);
        // next returns false both at the end and on an error, so errors are checked before its
        // result is trusted.
        if (a.failed() || b.failed()) return error_report(format("error while reading %1", a.failed() ? path_a : path_b));
        if (!ha && !hb) break;
        ++line;
        if (ha && hb && la == lb) {
            last_frame = frame_of(la);
            // first_frame is set by the first agreeing line that has a frame; earlier lines
            // without one leave it at -1.
            if (first_frame < 0) first_frame = last_frame;
            continue;
        }
        r.outcome = kDesyncDiffer;
        if (ha && hb) {
            const int64_t fa = frame_of(la), fb = frame_of(lb);
            // The frame is named once when both lines share it, else for each side.
            String where = fa == fb ? frame_text(fa) : format("%1 in A, %2 in B", frame_text(fa), frame_text(fb));
            r.text = format("first difference: line %1 (%2)\n  A: %3\n  B: %4\n", line, where, la, lb);
        } else {
            const String& more = ha ? la : lb;
            r.text = format("first difference: line %1 (%2): %3 ends after line %4\n  %5: %6\n", line,
                            frame_text(frame_of(more)), ha ? "B" : "A", line - 1, ha ? "A" : "B", more);
        }
        return r;
    }
    r.outcome = kDesyncSame;
    // No line read on either side means both logs are empty.
    r.text = line == 0 ? String("network logs agree: both are empty\n")
                       : format("network logs agree: %1 lines, %2 to %3\n", line, frame_text(first_frame),
                                frame_text(last_frame));
    return r;
}

}  // namespace me
