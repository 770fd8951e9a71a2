#include "state/state_serializer.h"

#include <cinttypes>
#include <cstdio>
#include <unordered_map>
#include <vector>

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

// A map from pointers (script strings, object instances) to indices below 65536, for the
// lookups a save makes per value. References point anywhere in the table, so the map is kept
// small enough to stay in the cache: 8 bytes per slot (the pointer above the index), open
// addressing in a power-of-two table at most 5/8 full. A pointer that does not fit in 48 bits
// (none does on the systems we build for) goes to a plain map instead.
class PointerIndex {
public:
    void reset(int32_t expected) {
        int bits = 4;
        while ((int64_t(1) << bits) * 5 < int64_t(expected) * 8) ++bits;
        resize(bits);
        wide_.clear();
    }
    int32_t find(const void* key) const {
        const uint64_t k = reinterpret_cast<uintptr_t>(key);
        if (k >> 48) {
            auto found = wide_.find(key);
            return found == wide_.end() ? -1 : int32_t(found->second);
        }
        for (size_t i = slot(k);; i = (i + 1) & mask_) {
            const uint64_t e = slots_[i];
            if ((e >> 16) == k) return int32_t(e & 0xFFFF);
            if (!e) return -1;
        }
    }
    void prefetch(const void* key) const {
        const uint64_t k = reinterpret_cast<uintptr_t>(key);
        if (!(k >> 48)) __builtin_prefetch(&slots_[slot(k)]);
    }
    // `key` must not be in the map yet, and `value` below 65536.
    void insert(const void* key, int32_t value) {
        const uint64_t k = reinterpret_cast<uintptr_t>(key);
        if (k >> 48) {
            wide_.emplace(key, uint16_t(value));
            return;
        }
        if ((count_ + 1) * 8 > int64_t(slots_.size()) * 5) grow();
        place(k << 16 | uint16_t(value));
        ++count_;
    }

private:
    size_t slot(uint64_t key) const { return size_t((key * 0x9E3779B97F4A7C15ull) >> shift_); }
    void place(uint64_t entry) {
        size_t i = slot(entry >> 16);
        while (slots_[i]) i = (i + 1) & mask_;
        slots_[i] = entry;
    }
    void resize(int bits) {
        slots_.assign(size_t(1) << bits, 0);  // keeps the storage when it is large enough
        mask_ = (size_t(1) << bits) - 1;
        shift_ = 64 - bits;
        count_ = 0;
    }
    void grow() {
        std::vector<uint64_t> old;
        old.swap(slots_);
        int32_t count = count_;
        resize(64 - shift_ + 1);
        for (uint64_t e : old)
            if (e) place(e);
        count_ = count;
    }

    std::vector<uint64_t> slots_;  // 0: empty (no key is the null pointer)
    size_t mask_ = 0;
    int shift_ = 64;
    int32_t count_ = 0;
    std::unordered_map<const void*, uint16_t> wide_;
};

// ---------------------------------------------------------------------------------------------
// Writing

// The size of the last state written; the next buffer starts with that capacity, so that a
// game saving every tick grows its buffer once.
int32_t g_last_state_size = 0;

// Working memory of the writer, kept from one save to the next like the loader's.
struct WriterScratch {
    PointerIndex objects;  // instance → table index
    PointerIndex strings;  // script string → string table index
    bool busy = false;
};
WriterScratch g_writer_scratch;

class StateWriter {
public:
    StateWriter(StateRegistry& registry, StateBuffer& out, String* text)
        : reg_(registry), out_(out), text_(text), s_(g_writer_scratch.busy ? own_scratch_ : g_writer_scratch),
          objects_(s_.objects), strings_(s_.strings) {
        s_.busy = true;
    }
    ~StateWriter() {
        if (&s_ == &g_writer_scratch) s_.busy = false;
    }

    void run() {
        reg_.compact();
        int32_t count = reg_.object_count();
        int32_t statics = reg_.static_count() < 0 ? 0 : reg_.static_count();
        out_.reserve(g_last_state_size);

        // References are written as table indices; the table is the only place they come from.
        objects_.reset(count);
        for (int32_t i = 0; i < count; ++i) objects_.insert(reg_.object_at(i)->instance()._unVal.pInstance, i);
        strings_.reset(64);
        string_count_ = 1;  // entry 0: null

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

        if (text_) {
            for (int32_t i = 0; i < count; ++i) write_object_with_text(*reg_.object_at(i));
        } else {
            for (int32_t i = 0; i < count; ++i) write_object(*reg_.object_at(i));
        }

        out_.finish();
        g_last_state_size = out_.size();
    }

private:
    void add_line(int level, const String& s) {
        text_->append(indent(level));
        text_->append(s);
        text_->append("\n", 1);
    }

    // Room for the members of one object that take at most 5 bytes each (a null flag and a
    // 4-byte value); strings and arrays ask for their own room.
    static constexpr int32_t kMemberRoom = 5;

    // Members are read first, and what they point to (the map slot of a referenced object, a
    // weak reference, an array) is fetched from memory while the others are read; then they
    // are written. References lead anywhere in memory, and each would otherwise wait for it.
    static constexpr int32_t kReadAhead = 32;

    void write_object(StateObject& object) {
        const StateClassInfo& cls = *reg_.class_of(&object);
        out_.write_u8(object.type_index);
        object.save_native(out_);
        const HSQOBJECT& instance = object.instance();
        const int32_t count = cls.members.count();
        const StateMemberInfo* members = cls.members.begin();
        for (int32_t first = 0; first < count; first += kReadAhead) {
            const int32_t end = count - first > kReadAhead ? first + kReadAhead : count;
            HSQOBJECT values[kReadAhead];
            for (int32_t k = first; k < end; ++k) {
                HSQOBJECT& value = values[k - first];
                if (!raw_member_get(instance, members[k].handle, value))
                    state_fatal(format("Failed to get member %1 of class %2", members[k].name, cls.name));
                if (value._type == OT_INSTANCE) objects_.prefetch(value._unVal.pInstance);
                else if (value._type == OT_WEAKREF || value._type == OT_ARRAY) __builtin_prefetch(value._unVal.pRefCounted);
            }
            write_members(cls, members + first, values, end - first);
        }
    }

    void write_members(const StateClassInfo& cls, const StateMemberInfo* members, const HSQOBJECT* values,
                       int32_t count) {
        const int32_t room = kMemberRoom * count;
        uint8_t* p = out_.tail(room);
        for (int32_t k = 0; k < count; ++k) {
            const StateMemberInfo& m = members[k];
            const HSQOBJECT& value = values[k];
            if (m.nullable) {
                bool null = is_null_member(m, value);
                *p++ = null ? 0 : 1;
                if (null) continue;
            }
            if (is_array_type(m.type) || !write_common(m.type, value, p)) {
                // Everything else goes through the buffer's own writes.
                out_.commit_tail(p);
                if (is_array_type(m.type)) write_array(m, cls, value, nullptr);
                else write_scalar(m.type, m, cls, value, nullptr);
                p = out_.tail(room);
            }
        }
        out_.commit_tail(p);
    }

    // The same bytes as write_object, and the readable form of each member.
    void write_object_with_text(StateObject& object) {
        const StateClassInfo& cls = *reg_.class_of(&object);
        out_.write_u8(object.type_index);
        object.save_native(out_);
        add_line(0, format("%1 %2 {", cls.name, int32_t(object.object_index)));
        for (const StateMemberInfo& m : cls.members) {
            HSQOBJECT value;
            if (!raw_member_get(object.instance(), m.handle, value))
                state_fatal(format("Failed to get member %1 of class %2", m.name, cls.name));
            if (m.nullable) {
                bool null = is_null_member(m, value);
                out_.write_u8(null ? 0 : 1);
                if (null) {
                    add_line(1, format("%1 = null", m.name));
                    continue;
                }
            }
            String line = format("%1 = ", m.name);
            if (is_array_type(m.type)) write_array(m, cls, value, &line);
            else write_scalar(m.type, m, cls, value, &line);
            add_line(1, line);
        }
        add_line(0, "}");
    }

    // Whether a nullable member writes the null flag alone. A weak reference whose target died
    // is null here as everywhere else, so that a restored state (where it reads back as a
    // plain null) saves the same bytes.
    static bool is_null_member(const StateMemberInfo& m, const HSQOBJECT& value) {
        HSQOBJECT target;
        if (m.type == StateMemberType::weakref && raw_weakref_target(value, target)) return target._type == OT_NULL;
        return value._type == OT_NULL;
    }

    void write_array(const StateMemberInfo& m, const StateClassInfo& cls, const HSQOBJECT& value, String* text) {
        const HSQOBJECT* elements = nullptr;
        SQInteger n = 0;
        if (!raw_array_elements(value, elements, n))
            state_fatal(format("Tried to save member %1 of class %2 as an array, but its type is %3", m.name, cls.name,
                               raw_type_name(value)));
        if (n > kMaxArraySize) state_fatal(format("Invalid size %1 of array %2 of class %3", int64_t(n), m.name, cls.name));
        out_.write_u16(uint32_t(n));
        StateMemberType t = element_type(m.type);
        if (!text) {
            for (SQInteger i = 0; i < n; ++i) {
                uint8_t* p = out_.tail(4);
                if (write_common(t, elements[i], p)) out_.commit_tail(p);
                else write_scalar(t, m, cls, elements[i], nullptr);
            }
            return;
        }
        text->append(format("%1[", int64_t(n)));
        for (SQInteger i = 0; i < n; ++i) {
            text->append(" ", 1);
            write_scalar(t, m, cls, elements[i], text);
        }
        text->append(" ]", 2);
    }

    // The common values of each type, written at `p` (which has room for 4 bytes) without the
    // checks that name a member: integers in range, bools, strings written before, null and
    // references to objects of the table. False for anything else, which write_scalar then
    // writes or refuses with its message; both write the same bytes.
    bool write_common(StateMemberType t, const HSQOBJECT& value, uint8_t*& p) {
        const int64_t n = value._unVal.nInteger;
        switch (t) {
            case StateMemberType::uint8:
                if (value._type != OT_INTEGER || uint64_t(n) > 255) return false;
                *p++ = uint8_t(n);
                return true;
            case StateMemberType::uint16:
                if (value._type != OT_INTEGER || uint64_t(n) > 65535) return false;
                put_u16(p, uint32_t(n));
                return true;
            case StateMemberType::sint8:
                if (value._type != OT_INTEGER || n < -128 || n > 127) return false;
                *p++ = uint8_t(n);
                return true;
            case StateMemberType::sint16:
                if (value._type != OT_INTEGER || n < -32768 || n > 32767) return false;
                put_u16(p, uint32_t(n));
                return true;
            case StateMemberType::uint32:
            case StateMemberType::sint32:
            case StateMemberType::fixed: {
                if (value._type != OT_INTEGER) return false;
                const uint32_t v = uint32_t(uint64_t(n));
                p[0] = uint8_t(v >> 24);
                p[1] = uint8_t(v >> 16);
                p[2] = uint8_t(v >> 8);
                p[3] = uint8_t(v);
                p += 4;
                return true;
            }
            case StateMemberType::boolean:
                if (value._type != OT_BOOL) return false;
                *p++ = n != 0 ? 1 : 0;
                return true;
            case StateMemberType::string: {
                if (value._type == OT_NULL) {
                    *p++ = 0;
                    return true;
                }
                if (value._type != OT_STRING) return false;
                int32_t index = strings_.find(value._unVal.pString);
                if (index < 0) return false;
                if (index < 128) {
                    *p++ = uint8_t(index);
                } else {
                    p[0] = uint8_t((index >> 8) | 0x80);
                    p[1] = uint8_t(index);
                    p += 2;
                }
                return true;
            }
            case StateMemberType::ref:
                return (value._type == OT_INSTANCE || value._type == OT_NULL) && write_common_reference(value, p);
            case StateMemberType::weakref: {
                if (value._type == OT_NULL) return write_common_reference(value, p);
                HSQOBJECT target;
                return raw_weakref_target(value, target) && write_common_reference(target, p);
            }
            default: return false;
        }
    }

    bool write_common_reference(const HSQOBJECT& target, uint8_t*& p) {
        int32_t code = 0;
        if (target._type != OT_NULL) {
            int32_t index = target._type == OT_INSTANCE ? objects_.find(target._unVal.pInstance) : -1;
            if (index < 0) return false;
            code = index + 1;
        }
        put_u16(p, uint32_t(code));
        return true;
    }

    static void put_u16(uint8_t*& p, uint32_t v) {
        p[0] = uint8_t(v >> 8);
        p[1] = uint8_t(v);
        p += 2;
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
        if (value._type != OT_STRING)
            state_fatal(format("Value of %1 in class %2 is neither string nor null", m.name, cls.name));
        // Script strings are interned, so the same text is the same string object.
        int32_t index = strings_.find(value._unVal.pString);
        const char* data = nullptr;
        SQInteger length = 0;
        if (index >= 0 && !text) {
            out_.write_short_count(index);
            return;
        }
        raw_string(value, data, length);
        if (index >= 0) {
            out_.write_short_count(index);
        } else {
            if (string_count_ >= kMaxStrings) state_fatal("Too many strings in a single state save!");
            if (length > StateBuffer::kMaxShortCount)
                state_fatal(format("Failed to write string %1 of class %2, invalid value %3", m.name, cls.name,
                                   int64_t(length)));
            strings_.insert(value._unVal.pString, string_count_);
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
        int32_t index = target._type == OT_INSTANCE ? objects_.find(target._unVal.pInstance) : -1;
        if (index < 0) reference_outside_table(m, cls, target);
        out_.write_u16(uint32_t(index) + 1);
        if (text) text->append(format("%1(%2)", reg_.class_of(reg_.object_at(index))->name, index));
    }

    // A reference to something that is not an object of the table is fatal; the warning says
    // what the value is.
    [[noreturn]] void reference_outside_table(const StateMemberInfo& m, const StateClassInfo& cls,
                                              const HSQOBJECT& target) {
        if (target._type != OT_INSTANCE) {
            log_warning("Squirrel object is not an instance while parsing object reference");
        } else {
            HSQUIRRELVM v = g_vm;
            sq_pushobject(v, target);
            StateObject* object = cast<StateObject>(native_object_at(v, -1));
            sq_pop(v, 1);
            if (!object) log_warning("Failed to get instance user pointer while parsing object reference");
        }
        state_fatal(format("Can't find object referenced by %1 of class %2", m.name, cls.name));
    }

    StateRegistry& reg_;
    StateBuffer& out_;
    String* text_;
    WriterScratch own_scratch_;  // when a save runs inside another (never in practice)
    WriterScratch& s_;
    PointerIndex& objects_;
    PointerIndex& strings_;
    int32_t string_count_ = 1;
};

// ---------------------------------------------------------------------------------------------
// Reading

// Working arrays of the loader, kept from one restore to the next: a game restores often, and
// allocating them anew each time costs more than filling them.
struct LoaderScratch {
    Array<int32_t> member_starts;  // per object: where its members start
    Array<uint8_t> weak_needed;    // per object: whether some weak reference to it is read
    Array<HSQOBJECT> held;         // while applying: the instance of every object, held
    Array<HSQOBJECT> weak;         // while applying: the weak reference to it, held when needed
    Array<HSQOBJECT> strings;      // while applying: the string table, each string held once
    bool busy = false;
};
LoaderScratch g_loader_scratch;

// Restoring reads the buffer twice. The first pass checks every field and changes nothing;
// only when the whole buffer passed does the second pass read it again and assign each value
// to its member, so that a bad buffer leaves the game as it was.
//
// With a plan the loader only checks: it reads the objects a header describes, of which the
// first `live` exist in the table (their native parts are checked too) and the rest do not
// exist yet. References then need only point inside the planned table.
class StateLoader {
public:
    StateLoader(StateRegistry& registry, StateBuffer& buffer, const StateHeader* plan = nullptr, int32_t live = 0)
        : reg_(registry), buf_(buffer), plan_(plan), live_(live),
          s_(g_loader_scratch.busy ? own_scratch_ : g_loader_scratch),
          member_starts_(s_.member_starts), strings_(s_.strings) {
        s_.busy = true;
    }
    ~StateLoader() {
        if (&s_ == &g_loader_scratch) s_.busy = false;
    }

    bool run(bool require_complete) {
        const int32_t start = buf_.position();
        if (!check_all(require_complete)) return false;
        if (!plan_) {
            buf_.seek(start);
            apply_all();
        }
        return true;
    }

private:
    int32_t object_count() const { return plan_ ? plan_->total_count : reg_.object_count(); }

    bool check_all(bool require_complete) {
        const int32_t count = object_count();
        member_starts_.resize(count, false);
        s_.weak_needed.clear();
        s_.weak_needed.resize(count, false);
        string_count_ = 1;  // entry 0: null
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
            member_starts_[i] = buf_.position();
            for (const StateMemberInfo& m : cls.members) {
                if (!read_member(m, cls, nullptr)) {
                    log_warning(format("Failed to load member %1 of class %2, type %3", m.name, cls.name,
                                       state_member_type_name(m.type)));
                    log_warning(format("Error restoring state of script object %1 of type %2", i, cls.name));
                    return false;
                }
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

    // Assigns what the checked buffer holds. Every object is held while members change, so
    // that replacing the last reference to one cannot destroy it half-way; those that nothing
    // references any more die when the holds are dropped at the end, in table order. The weak
    // references the buffer needs are made (or found) first, in table order, and held as well.
    void apply_all() {
        const int32_t count = reg_.object_count();
        Array<HSQOBJECT>& held = s_.held;
        Array<HSQOBJECT>& weak = s_.weak;
        held.resize(count, false);
        weak.resize(count, false);
        for (int32_t i = 0; i < count; ++i) {
            held[i] = reg_.object_at(i)->instance();
            raw_addref(held[i]);
            sq_resetobject(&weak[i]);
            if (s_.weak_needed[i]) {
                raw_weakref(held[i], weak[i]);
                raw_addref(weak[i]);
            }
        }
        held_ = held.begin();
        weak_ = weak.begin();
        strings_.clear();
        strings_.reserve(string_count_);
        HSQOBJECT null_value;
        sq_resetobject(&null_value);
        strings_.append(null_value);
        for (int32_t i = 0; i < count; ++i) {
            StateObject* object = reg_.object_at(i);
            object->commit_native();
            const StateClassInfo& cls = *reg_.class_of(object);
            buf_.seek(member_starts_[i]);
            for (const StateMemberInfo& m : cls.members) {
                HSQOBJECT value;
                if (!read_member(m, cls, &value, &held[i]) || !raw_member_set(held[i], m.handle, value))
                    state_fatal(format("Failed to set member %1 of class %2", m.name, cls.name));
            }
        }
        for (const HSQOBJECT& s : strings_) raw_release(s);
        strings_.clear();
        held_ = weak_ = nullptr;
        for (const HSQOBJECT& w : weak) raw_release(w);
        for (const HSQOBJECT& o : held) raw_release(o);
        held.clear();
        weak.clear();
    }

    // Reads one member; with `out` also makes its value (every field is known to be good then)
    // for the member of `instance`.
    bool read_member(const StateMemberInfo& m, const StateClassInfo& cls, HSQOBJECT* out,
                     const HSQOBJECT* instance = nullptr) {
        if (m.nullable) {
            uint32_t flag;
            if (!buf_.read_u8(flag)) {
                log_warning(format("Error while reading the null flag of member %1 of class %2", m.name, cls.name));
                return false;
            }
            if (flag == 0) {
                if (out) sq_resetobject(out);
                return true;
            }
        }
        if (!is_array_type(m.type)) return read_scalar(m.type, out);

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
        if (out) {
            // An array that only this member holds is filled again instead of replaced.
            if (!raw_member_get(*instance, m.handle, *out) || !raw_reuse_array(*out, SQInteger(n)))
                raw_new_array(g_vm, SQInteger(n), *out);
            for (uint32_t i = 0; i < n; ++i) {
                HSQOBJECT element;
                if (!read_scalar(t, &element) || !raw_array_set(*out, SQInteger(i), element))
                    state_fatal(format("Failed to set element %1 of array %2 of class %3", int32_t(i), m.name, cls.name));
            }
            return true;
        }
        for (uint32_t i = 0; i < n; ++i) {
            if (!read_scalar(t, nullptr)) {
                log_warning(format("Failed to load element %1 of array %2 of class %3", int32_t(i), m.name, cls.name));
                return false;
            }
        }
        return true;
    }

    // Reads one scalar; with `out` also makes its value.
    bool read_scalar(StateMemberType t, HSQOBJECT* out) {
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
                if (out) {
                    out->_type = OT_BOOL;
                    out->_unVal.nInteger = u != 0 ? 1 : 0;
                }
                return true;
            case StateMemberType::string: return read_string(out);
            case StateMemberType::ref:
            case StateMemberType::weakref: return read_reference(t == StateMemberType::weakref, out);
            default: return false;
        }
        if (out) {
            out->_type = OT_INTEGER;
            out->_unVal.nInteger = SQInteger(value);
        }
        return true;
    }

    bool integer_error() {
        log_warning("Stream error while reading integer value");
        return false;
    }

    bool read_string(HSQOBJECT* out) {
        int32_t index;
        const int32_t known = out ? strings_.count() : string_count_;
        if (!buf_.read_short_count(index) || index > known) {
            log_warning("Stream error while reading string index");
            buf_.set_error();
            return false;
        }
        if (index < known) {
            if (out) *out = strings_[index];
            return true;
        }
        int32_t length;
        const uint8_t* bytes = nullptr;
        if (!buf_.read_short_count(length) || !buf_.read_bytes(bytes, length)) {
            log_warning("Stream error while reading string data");
            buf_.set_error();
            return false;
        }
        if (out) {
            raw_new_string(g_vm, reinterpret_cast<const char*>(bytes), length, *out);
            strings_.append(*out);
        } else {
            ++string_count_;
        }
        return true;
    }

    bool read_reference(bool weak, HSQOBJECT* out) {
        uint32_t code;
        if (!buf_.read_u16(code)) {
            log_warning("Stream error while reading object index");
            return false;
        }
        if (code == 0) {
            if (out) sq_resetobject(out);
            return true;
        }
        int32_t count = object_count();
        if (int32_t(code) > count || (!plan_ && reg_.has_holes() && !reg_.object_at(int32_t(code) - 1))) {
            log_warning(format("Invalid object index %1 read from buffer while loading reference value, there are only "
                               "%2 objects",
                               int32_t(code), count));
            buf_.set_error();
            return false;
        }
        if (out) *out = weak ? weak_[code - 1] : held_[code - 1];
        else if (weak && !plan_) s_.weak_needed[code - 1] = 1;
        return true;
    }

    StateRegistry& reg_;
    StateBuffer& buf_;
    const StateHeader* plan_;
    int32_t live_;
    LoaderScratch own_scratch_;  // when a restore runs inside another (never in practice)
    LoaderScratch& s_;
    Array<int32_t>& member_starts_;
    Array<HSQOBJECT>& strings_;
    int32_t string_count_ = 1;  // strings the check found, entry 0 (null) included
    const HSQOBJECT* held_ = nullptr;
    const HSQOBJECT* weak_ = nullptr;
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
