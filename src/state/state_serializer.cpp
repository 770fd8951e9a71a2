#include "state/state_serializer.h"

#include <cinttypes>
#include <cstdio>
#include <unordered_map>

#include "core/format.h"
#include "core/log.h"
#include "script/binding.h"
#include "script/raw_member.h"
#include "script/script_host.h"
#include "state/state_registry.h"

namespace me {

namespace {

constexpr int32_t kMaxStrings = 32768;  // string indices 0..32767, entry 0 is null
constexpr int32_t kMaxArraySize = 65535;

// A script number as an integer; floats are truncated toward zero (and clamped, so that no
// float is out of range for the conversion).
bool number_value(const HSQOBJECT& o, int64_t& out) {
    if (o._type == OT_INTEGER) {
        out = o._unVal.nInteger;
        return true;
    }
    if (o._type == OT_FLOAT) {
        double f = o._unVal.fFloat;
        if (f != f) out = 0;
        else if (f >= 9.2e18) out = INT64_MAX;
        else if (f <= -9.2e18) out = INT64_MIN;
        else out = int64_t(f);
        return true;
    }
    return false;
}

bool is_integer_type(StateMemberType t) { return t >= StateMemberType::uint8 && t <= StateMemberType::fixed; }

// Bytes the smallest encoding of one element takes; bounds what a count read from a buffer can
// ask for before anything is allocated.
int32_t min_element_size(StateMemberType t) {
    switch (t) {
        case StateMemberType::uint16:
        case StateMemberType::sint16:
        case StateMemberType::ref:
        case StateMemberType::weakref: return 2;
        case StateMemberType::uint32:
        case StateMemberType::sint32:
        case StateMemberType::fixed: return 4;
        default: return 1;
    }
}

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

// ---------------------------------------------------------------------------------------------
// Writing

class StateWriter {
public:
    StateWriter(StateRegistry& registry, StateBuffer& out, String* text) : reg_(registry), out_(out), text_(text) {}

    void run() {
        reg_.compact();
        strings_.clear();
        string_count_ = 1;  // entry 0: null

        int32_t count = reg_.object_count();
        int32_t statics = reg_.static_count() < 0 ? 0 : reg_.static_count();
        out_.write_u16(uint32_t(statics));
        out_.write_u16(uint32_t(count));
        if (text_) {
            add_line(0, format("%1 = %2", "static_count", statics));
            add_line(0, format("%1 = %2", "count", count));
        }

        for (int32_t i = 0; i < count;) {
            uint8_t type = reg_.object_at(i)->type_index;
            int32_t run = 1;
            while (run < 255 && i + run < count && reg_.object_at(i + run)->type_index == type) ++run;
            out_.write_u8(uint32_t(run));
            out_.write_u8(type);
            if (text_) add_line(0, format("%1 = %2", reg_.class_at(type)->name, run));
            i += run;
        }

        for (int32_t i = 0; i < count; ++i) write_object(*reg_.object_at(i));

        strings_.clear();
        out_.finish();
    }

private:
    void add_line(int level, const String& s) {
        text_->append(indent(level));
        text_->append(s);
        text_->append("\n", 1);
    }

    void write_object(StateObject& object) {
        const StateClassInfo& cls = *reg_.class_of(&object);
        out_.write_u8(object.type_index);
        object.save_native(out_);
        if (text_) add_line(0, format("%1 %2 {", cls.name, int32_t(object.object_index)));
        for (const StateMemberInfo& m : cls.members) {
            HSQOBJECT value;
            if (!raw_member_get(object.instance(), m.handle, value))
                state_fatal(format("Failed to get member %1 of class %2", m.name, cls.name));
            String line;
            String* text = text_ ? &line : nullptr;
            if (m.nullable) {
                // A weak reference whose target died is null here as everywhere else, so that a
                // restored state (where it reads back as a plain null) saves the same bytes.
                HSQOBJECT target;
                if (m.type == StateMemberType::weakref && raw_weakref_target(value, target) && target._type == OT_NULL)
                    value = target;
                if (value._type == OT_NULL) {
                    out_.write_u8(0);
                    if (text_) add_line(1, format("%1 = null", m.name));
                    continue;
                }
                out_.write_u8(1);
            }
            if (text) line = format("%1 = ", m.name);
            if (is_array_type(m.type)) write_array(m, cls, value, text);
            else write_scalar(m.type, m, cls, value, text);
            if (text_) add_line(1, line);
        }
        if (text_) add_line(0, "}");
    }

    void write_array(const StateMemberInfo& m, const StateClassInfo& cls, const HSQOBJECT& value, String* text) {
        if (value._type != OT_ARRAY)
            state_fatal(format("Tried to save member %1 of class %2 as an array, but its type is %3", m.name, cls.name,
                               raw_type_name(value)));
        HSQUIRRELVM v = g_vm;
        SQInteger top = sq_gettop(v);
        sq_pushobject(v, value);
        SQInteger n = sq_getsize(v, top + 1);
        if (n > kMaxArraySize) state_fatal(format("Invalid size %1 of array %2 of class %3", int64_t(n), m.name, cls.name));
        out_.write_u16(uint32_t(n));
        if (text) text->append(format("%1[", int64_t(n)));
        StateMemberType t = element_type(m.type);
        for (SQInteger i = 0; i < n; ++i) {
            HSQOBJECT element;
            if (!raw_array_get(v, top + 1, i, element))
                state_fatal(format("Failed to read array %1 of class %2 at index %3", m.name, cls.name, int64_t(i)));
            if (text) text->append(" ", 1);
            write_scalar(t, m, cls, element, text);
        }
        sq_settop(v, top);
        if (text) text->append(" ]", 2);
    }

    void write_scalar(StateMemberType t, const StateMemberInfo& m, const StateClassInfo& cls, const HSQOBJECT& value,
                      String* text) {
        if (is_integer_type(t)) {
            int64_t v;
            if (!number_value(value, v)) state_fatal(format("Failed to get integer %1 of class %2", m.name, cls.name));
            write_integer(t, v, m, cls, text);
            return;
        }
        switch (t) {
            case StateMemberType::boolean: {
                if (value._type != OT_BOOL) state_fatal(format("Failed to get boolean %1 of class %2", m.name, cls.name));
                bool b = value._unVal.nInteger != 0;
                out_.write_u8(b ? 1 : 0);
                if (text) text->append(b ? "true" : "false");
                return;
            }
            case StateMemberType::string: write_string(m, cls, value, text); return;
            case StateMemberType::ref: {
                if (value._type != OT_INSTANCE && value._type != OT_NULL)
                    state_fatal(format("Type of %1 of class %2 is %3, not instance", m.name, cls.name,
                                       raw_type_name(value)));
                write_reference(m, cls, value, text);
                return;
            }
            case StateMemberType::weakref: {
                if (value._type != OT_WEAKREF && value._type != OT_NULL)
                    state_fatal(format("Type of %1 of class %2 is %3, not weakref", m.name, cls.name,
                                       raw_type_name(value)));
                HSQOBJECT target;
                sq_resetobject(&target);
                if (value._type == OT_WEAKREF && !raw_weakref_target(value, target))
                    state_fatal(format("Failed to derefence weakref %1 of class %2", m.name, cls.name));
                write_reference(m, cls, target, text);
                return;
            }
            default: state_fatal(format("Failed to get member %1 of class %2", m.name, cls.name));
        }
    }

    void write_integer(StateMemberType t, int64_t v, const StateMemberInfo& m, const StateClassInfo& cls,
                       String* text) {
        auto range = [&](int64_t lo, int64_t hi, const char* name) {
            if (v < lo || v > hi)
                state_fatal(format("Value %1 of integer %2 of class %3 is out of %4 range", v, m.name, cls.name, name));
        };
        uint32_t bits = uint32_t(uint64_t(v));
        switch (t) {
            case StateMemberType::uint8:
                range(0, 255, "UINT8");
                out_.write_u8(bits);
                if (text) text->append(number_text(v));
                return;
            case StateMemberType::uint16:
                range(0, 65535, "UINT16");
                out_.write_u16(bits);
                if (text) text->append(number_text(v));
                return;
            case StateMemberType::sint8:
                range(-128, 127, "SINT8");
                out_.write_u8(bits & 0xFF);
                if (text) text->append(number_text(v));
                return;
            case StateMemberType::sint16:
                range(-32768, 32767, "SINT16");
                out_.write_u16(bits & 0xFFFF);
                if (text) text->append(number_text(v));
                return;
            case StateMemberType::uint32:
                out_.write_u32(bits);
                if (text) text->append(number_text(int64_t(bits)));
                return;
            case StateMemberType::sint32:
                out_.write_u32(bits);
                if (text) text->append(number_text(int32_t(bits)));
                return;
            default:  // fixed
                out_.write_u32(bits);
                if (text) text->append(format("%1:%2", int32_t(int16_t(uint16_t(bits >> 16))), int32_t(bits & 0xFFFF)));
                return;
        }
    }

    void write_string(const StateMemberInfo& m, const StateClassInfo& cls, const HSQOBJECT& value, String* text) {
        if (value._type == OT_NULL) {
            out_.write_short_count(0);
            if (text) text->append("null");
            return;
        }
        const char* data = nullptr;
        SQInteger length = 0;
        if (!raw_string(value, data, length))
            state_fatal(format("Value of %1 in class %2 is neither string nor null", m.name, cls.name));
        // Script strings are interned, so the same text is the same string object.
        auto found = strings_.find(value._unVal.pString);
        if (found != strings_.end()) {
            out_.write_short_count(found->second);
        } else {
            if (string_count_ >= kMaxStrings) state_fatal("Too many strings in a single state save!");
            if (length > StateBuffer::kMaxShortCount)
                state_fatal(format("Failed to write string %1 of class %2, invalid value %3", m.name, cls.name,
                                   int64_t(length)));
            strings_.emplace(value._unVal.pString, string_count_);
            out_.write_short_count(string_count_++);
            out_.write_short_count(int32_t(length));
            out_.write_bytes(data, int32_t(length));
        }
        if (text) text->append(data, int32_t(length));
    }

    void write_reference(const StateMemberInfo& m, const StateClassInfo& cls, const HSQOBJECT& target, String* text) {
        if (target._type == OT_NULL) {
            out_.write_u16(0);
            if (text) text->append("null");
            return;
        }
        StateObject* object = nullptr;
        if (target._type != OT_INSTANCE) {
            log_warning("Squirrel object is not an instance while parsing object reference");
        } else {
            HSQUIRRELVM v = g_vm;
            sq_pushobject(v, target);
            object = cast<StateObject>(native_object_at(v, -1));
            sq_pop(v, 1);
            if (!object) log_warning("Failed to get instance user pointer while parsing object reference");
        }
        if (!object || object->object_index >= reg_.object_count() || reg_.object_at(object->object_index) != object)
            state_fatal(format("Can't find object referenced by %1 of class %2", m.name, cls.name));
        out_.write_u16(uint32_t(object->object_index) + 1);
        if (text) text->append(format("%1(%2)", reg_.class_of(object)->name, int32_t(object->object_index)));
    }

    StateRegistry& reg_;
    StateBuffer& out_;
    String* text_;
    std::unordered_map<const void*, int32_t> strings_;
    int32_t string_count_ = 1;
};

// ---------------------------------------------------------------------------------------------
// Reading

// Values read from the buffer are staged in a VM array (holding them there costs no more than
// a reference count) and assigned only once the whole buffer has been read.
//
// With a plan the loader only checks: it reads the objects a header describes, of which the
// first `live` exist in the table (their native parts are checked too) and the rest do not
// exist yet, and changes nothing. References then need only point inside the planned table.
class StateLoader {
public:
    StateLoader(StateRegistry& registry, StateBuffer& buffer, const StateHeader* plan = nullptr, int32_t live = 0)
        : reg_(registry), buf_(buffer), plan_(plan), live_(live) {}

    bool run(bool require_complete) {
        HSQUIRRELVM v = g_vm;
        SQInteger top = sq_gettop(v);
        sq_newarray(v, 0);
        stage_ = top + 1;
        bool ok = read_all(require_complete);
        sq_settop(v, stage_);
        strings_.clear();
        if (ok && !plan_) apply();
        sq_settop(v, top);
        return ok;
    }

private:
    bool read_all(bool require_complete) {
        HSQUIRRELVM v = g_vm;
        strings_.clear();
        strings_.append(ScriptValue());  // entry 0: null
        const int32_t count = object_count();
        for (int32_t i = 0; i < count; ++i) {
            StateObject* object = plan_ && i >= live_ ? nullptr : reg_.object_at(i);
            if (!object && !plan_) {
                log_warning(format("Object %1 is missing from the object table", i));
                return false;
            }
            const uint32_t expected = object ? object->type_index : plan_->types[i];
            uint32_t type = 0;
            if (!buf_.read_u8(type) || type != expected) {
                log_warning(format("Sync error while loading state of object %1. The object has type %2, but "
                                   "serialized stream says %3",
                                   i, int32_t(expected), int32_t(type)));
                return false;
            }
            const StateClassInfo& cls = *reg_.class_at(int32_t(expected));
            if (object && !object->load_native(buf_)) {
                log_warning(format("Error restoring state of object %1 of type %2", i, cls.name));
                return false;
            }
            for (const StateMemberInfo& m : cls.members) {
                if (!read_member(m, cls)) {
                    log_warning(format("Failed to load member %1 of class %2, type %3", m.name, cls.name,
                                       state_member_type_name(m.type)));
                    log_warning(format("Error restoring state of script object %1 of type %2", i, cls.name));
                    return false;
                }
                if (plan_) sq_pop(v, 1);
                else sq_arrayappend(v, stage_);
            }
        }
        if (buf_.error()) {
            log_warning("State buffer read error while restoring object state");
            return false;
        }
        if (require_complete && buf_.remaining() > 0) {
            log_warning(format("%1 bytes of unused data still remaining in state buffer after all objects have been "
                               "restored",
                               buf_.remaining()));
            return false;
        }
        return true;
    }

    int32_t object_count() const { return plan_ ? plan_->total_count : reg_.object_count(); }

    // Assigns what was read. Every object is held while members change, so that replacing the
    // last reference to one cannot destroy it half-way; those that nothing references any more
    // die when the holds are dropped at the end.
    void apply() {
        HSQUIRRELVM v = g_vm;
        int32_t count = reg_.object_count();
        sq_newarray(v, 0);
        const SQInteger held = stage_ + 1;
        for (int32_t i = 0; i < count; ++i) {
            sq_pushobject(v, reg_.object_at(i)->instance());
            sq_arrayappend(v, held);
        }
        SQInteger k = 0;
        for (int32_t i = 0; i < count; ++i) {
            StateObject* object = reg_.object_at(i);
            object->commit_native();
            const StateClassInfo& cls = *reg_.class_of(object);
            sq_pushobject(v, object->instance());
            for (const StateMemberInfo& m : cls.members) {
                HSQOBJECT value;
                raw_array_get(v, stage_, k++, value);
                sq_pushobject(v, value);
                if (SQ_FAILED(sq_setbyhandle(v, held + 1, &m.handle)))
                    state_fatal(format("Failed to set member %1 of class %2", m.name, cls.name));
            }
            sq_settop(v, held);
        }
    }

    // Reads one member and pushes its value.
    bool read_member(const StateMemberInfo& m, const StateClassInfo& cls) {
        HSQUIRRELVM v = g_vm;
        if (m.nullable) {
            uint32_t flag;
            if (!buf_.read_u8(flag)) {
                log_warning(format("Error while reading the null flag of member %1 of class %2", m.name, cls.name));
                return false;
            }
            if (flag == 0) {
                sq_pushnull(v);
                return true;
            }
        }
        if (!is_array_type(m.type)) return read_scalar(m.type);

        uint32_t n;
        if (!buf_.read_u16(n)) {
            log_warning("Stream error while reading array size");
            return false;
        }
        StateMemberType t = element_type(m.type);
        if (int64_t(n) * min_element_size(t) > buf_.remaining()) {
            log_warning("Stream error while reading array size");
            buf_.set_error();
            return false;
        }
        SQInteger top = sq_gettop(v);
        sq_newarray(v, 0);
        for (uint32_t i = 0; i < n; ++i) {
            if (!read_scalar(t)) {
                log_warning(format("Failed to load element %1 of array %2 of class %3", int32_t(i), m.name, cls.name));
                sq_settop(v, top);
                return false;
            }
            if (SQ_FAILED(sq_arrayappend(v, top + 1))) {
                log_warning(format("Failed to set element %1 of array %2 of class %3", int32_t(i), m.name, cls.name));
                sq_settop(v, top);
                return false;
            }
        }
        return true;
    }

    // Reads one scalar and pushes its value.
    bool read_scalar(StateMemberType t) {
        HSQUIRRELVM v = g_vm;
        uint32_t u = 0;
        int64_t value = 0;
        switch (t) {
            case StateMemberType::uint8:
            case StateMemberType::sint8:
                if (!buf_.read_u8(u)) return integer_error();
                value = t == StateMemberType::sint8 ? int64_t(int8_t(uint8_t(u))) : int64_t(u);
                break;
            case StateMemberType::uint16:
            case StateMemberType::sint16:
                if (!buf_.read_u16(u)) return integer_error();
                value = t == StateMemberType::sint16 ? int64_t(int16_t(uint16_t(u))) : int64_t(u);
                break;
            case StateMemberType::uint32:
                if (!buf_.read_u32(u)) return integer_error();
                value = int64_t(u);
                break;
            case StateMemberType::sint32:
            case StateMemberType::fixed:
                if (!buf_.read_u32(u)) return integer_error();
                value = int64_t(int32_t(u));
                break;
            case StateMemberType::boolean:
                if (!buf_.read_u8(u)) {
                    log_warning("Stream error while reading bool value");
                    return false;
                }
                sq_pushbool(v, u != 0 ? SQTrue : SQFalse);
                return true;
            case StateMemberType::string: return read_string();
            case StateMemberType::ref:
            case StateMemberType::weakref: return read_reference(t == StateMemberType::weakref);
            default: return false;
        }
        sq_pushinteger(v, SQInteger(value));
        return true;
    }

    bool integer_error() {
        log_warning("Stream error while reading integer value");
        return false;
    }

    bool read_string() {
        HSQUIRRELVM v = g_vm;
        int32_t index;
        if (!buf_.read_short_count(index) || index > strings_.count()) {
            log_warning("Stream error while reading string index");
            buf_.set_error();
            return false;
        }
        if (index < strings_.count()) {
            strings_[index].push(v);
            return true;
        }
        int32_t length;
        const uint8_t* bytes = nullptr;
        if (!buf_.read_short_count(length) || !buf_.read_bytes(bytes, length)) {
            log_warning("Stream error while reading string data");
            buf_.set_error();
            return false;
        }
        sq_pushstring(v, reinterpret_cast<const SQChar*>(bytes), length);
        strings_.append(ScriptValue::from_stack(v, -1));
        return true;
    }

    bool read_reference(bool weak) {
        HSQUIRRELVM v = g_vm;
        uint32_t code;
        if (!buf_.read_u16(code)) {
            log_warning("Stream error while reading object index");
            return false;
        }
        if (code == 0) {
            sq_pushnull(v);
            return true;
        }
        int32_t count = object_count();
        if (int32_t(code) > count || (!plan_ && !reg_.object_at(int32_t(code) - 1))) {
            log_warning(format("Invalid object index %1 read from buffer while loading reference value, there are only "
                               "%2 objects",
                               int32_t(code), count));
            buf_.set_error();
            return false;
        }
        if (plan_) {
            sq_pushnull(v);  // the target may not exist yet; only the index is checked
            return true;
        }
        sq_pushobject(v, reg_.object_at(int32_t(code) - 1)->instance());
        if (weak) {
            sq_weakref(v, -1);
            sq_remove(v, -2);
        }
        return true;
    }

    StateRegistry& reg_;
    StateBuffer& buf_;
    const StateHeader* plan_;
    int32_t live_;
    SQInteger stage_ = 0;
    Array<ScriptValue> strings_;
};

}  // namespace

void write_state(StateRegistry& registry, StateBuffer& out, String* text) {
    StateWriter(registry, out, text).run();
}

bool read_state_header(StateBuffer& buffer, int class_count, StateHeader& out, bool world_load) {
    buffer.begin_read();
    out.types.clear();
    uint32_t statics = 0, total = 0;
    if (!buffer.read_u16(statics) || !buffer.read_u16(total)) {
        log_warning("Invalid state buffer, error while reading object counts");
        return false;
    }
    if (total < statics) {
        log_warning(format("Invalid state buffer, total count %1 < static count %2", int32_t(total), int32_t(statics)));
        return false;
    }
    out.static_count = int32_t(statics);
    out.total_count = int32_t(total);
    out.types.reserve(int32_t(total));

    uint32_t run = 0, type = 0;
    for (uint32_t i = 0; i < statics; ++i) {
        if (run == 0 && (!buffer.read_u8(run) || !buffer.read_u8(type) || run == 0)) {
            log_warning("Invalid state buffer, error while reading static object types");
            return false;
        }
        out.types.append(uint8_t(type));
        --run;
    }
    if (run > 0) {
        log_warning(format(world_load ? "Invalid state buffer, %1 RLE-compressed types left at the end of the type section"
                                      : "Invalid state buffer, %1 RLE-compressed types left at the end of the static "
                                        "type section",
                           int32_t(run)));
        return false;
    }
    for (uint32_t i = statics; i < total; ++i) {
        if (run == 0 && (!buffer.read_u8(run) || !buffer.read_u8(type) || run == 0 || int(type) >= class_count)) {
            log_warning("Invalid state buffer, error while reading dynamic object types");
            return false;
        }
        out.types.append(uint8_t(type));
        --run;
    }
    if (run > 0) {
        // The last run claims more objects than the counts hold.
        log_warning("Invalid state buffer, error while reading dynamic object types");
        return false;
    }
    return true;
}

bool restore_objects(StateRegistry& registry, StateBuffer& buffer, bool require_complete) {
    return StateLoader(registry, buffer).run(require_complete);
}

bool check_state_objects(StateRegistry& registry, StateBuffer& buffer, const StateHeader& header, int32_t live) {
    if (live > header.total_count || live > registry.object_count()) return false;
    for (uint8_t type : header.types)
        if (int(type) >= registry.class_count()) return false;
    return StateLoader(registry, buffer, &header, live).run(true);
}

bool restore_state(StateRegistry& registry, StateBuffer& buffer) {
    registry.compact();
    StateHeader header;
    if (!read_state_header(buffer, registry.class_count(), header)) return false;
    int32_t statics = registry.static_count() < 0 ? 0 : registry.static_count();
    if (header.static_count != statics) {
        log_warning(format("Mismatching world saved in state buffer, saved world has %1 static objects, current world "
                           "has %2 static objects",
                           header.static_count, statics));
        return false;
    }
    if (header.total_count != registry.object_count()) {
        log_warning(format("State buffer holds %1 objects, but %2 objects exist", header.total_count,
                           registry.object_count()));
        return false;
    }
    for (int32_t i = 0; i < header.total_count; ++i) {
        int32_t current = registry.object_at(i)->type_index;
        if (header.types[i] != current) {
            log_warning(format("Mismatching world saved in state buffer, saved object at index %1 has type %2, while "
                               "current world's object at that index has type %3",
                               i, int32_t(header.types[i]), current));
            return false;
        }
    }
    return restore_objects(registry, buffer, true);
}

}  // namespace me
