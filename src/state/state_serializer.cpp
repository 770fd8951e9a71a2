#include "state/state_serializer.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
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

// Big-endian 16- and 32-bit values as the buffer stores them.
inline uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
inline uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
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

// The size of the last state written; the next buffer starts with that capacity, so that a
// game saving every tick grows its buffer once.
int32_t g_last_state_size = 0;

constexpr int32_t kMaxGather = 32;

// One step of a class's write program: the code that writes one member (chosen once per class
// by the member's type), and for a nullable member the code that writes the value after the
// null flag. The member's slot lies `delta` slots after the one of the step before (the first
// step's after slot 0). A restore makes the values of a class's members through steps of the
// same kind, without `delta`.
struct WriteStep {
    void* op = nullptr;
    void* then = nullptr;
    const StateMemberInfo* member = nullptr;
    int32_t delta = 0;
};

// How the writer reads and writes the members of one class: which members are plain fields
// (read by their slot index in one gather), which hold something worth fetching ahead, and the
// program that writes them.
struct ClassReadPlan {
    const StateClassInfo* cls = nullptr;
    int32_t count = 0;  // members
    bool gather = false;  // every member a field, and at most kMaxGather of them
    int32_t min_fields = 0;
    int32_t span = 0;  // the bytes of an instance through its last member
    int32_t ref_count = 0;  // the slots of the members that hold references
    int32_t refs[kMaxGather];
    int32_t pointer_count = 0;  // of weak references and arrays
    int32_t pointers[kMaxGather];
    int32_t pointer_reads[kMaxGather];  // where in the object pointed to the save reads 16 bytes
    int32_t room = 0;  // bytes the members take at most, apart from strings and arrays
    WriteStep steps[kMaxGather + 1];  // one per member, then the end
};

// Working memory of the writer, kept from one save to the next: a game saves every tick, and
// allocating it anew each time costs more than filling it.
struct WriterScratch {
    PointerIndex strings;  // script string → string table index
    std::vector<ClassReadPlan> plans;  // by type index
    bool busy = false;
};
WriterScratch g_writer_scratch;

class StateWriter {
public:
    StateWriter(StateRegistry& registry, StateBuffer& out, String* text)
        : reg_(registry), out_(out), text_(text), s_(g_writer_scratch.busy ? own_scratch_ : g_writer_scratch),
          objects_(registry.instance_index()), strings_(s_.strings) {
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

        strings_.reset(64);
        string_count_ = 1;  // entry 0: null

        out_.write_u16(uint32_t(statics));
        out_.write_u16(uint32_t(count));
        if (text_) {
            add_line(0, format("%1 = %2", "static_count", statics));
            add_line(0, format("%1 = %2", "count", count));
        }

        const uint8_t* const types = reg_.types();
        for (int32_t i = 0; i < count;) {
            const uint8_t type = types[i];
            const int32_t limit = count - i < 255 ? count - i : 255;
            // Eight types at a time while they all match, then one at a time.
            const uint64_t all = 0x0101010101010101ull * type;
            int32_t run = 1;
            for (uint64_t eight; run + 8 <= limit; run += 8) {
                std::memcpy(&eight, types + i + run, sizeof eight);
                if (eight != all) break;
            }
            while (run < limit && types[i + run] == type) ++run;
            out_.write_u8(uint32_t(run));
            out_.write_u8(type);
            if (text_) add_line(0, format("%1 = %2", reg_.class_at(type)->name, run));
            i += run;
        }

        if (text_) {
            for (int32_t i = 0; i < count; ++i) write_object_with_text(*reg_.object_at(i));
        } else {
            write_objects(count);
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

    // The maps a save looks values up in, as views that the hot loops keep in registers, and
    // where weak references and arrays keep what the save reads of them. The string map grows
    // when a string is written the first time, on the slow path: the view of it is taken again
    // after each slow write.
    struct Lookups {
        PointerIndex::View objects, strings;
        RawLayout layout;
    };
    Lookups lookups() const { return Lookups{objects_.view(), strings_.view(), layout_}; }

    // Room for the members of one object that take at most 5 bytes each (a null flag and a
    // 4-byte value); strings and arrays ask for their own room.
    static constexpr int32_t kMemberRoom = 5;

    // An object's members that point somewhere (the map slot of a referenced object, a weak
    // reference, an array) are read `kReadLead` objects before it is written, and what they
    // point to is fetched meanwhile: references lead anywhere in memory, and each would
    // otherwise wait for it. The members are written from the instance's own slots. Objects
    // with more members than a plan holds go member group by member group.
    static constexpr int32_t kReadAhead = kMaxGather;
    static constexpr int32_t kReadLead = 2;

    // Before that, the ones `kStage` and 2 * `kStage` ahead of the read are fetched: the farther
    // one's native object (where its instance handle is), the nearer one's member slots.
    // Objects lie anywhere in memory, and each would otherwise wait for its own.
    static constexpr int32_t kStage = 4;

    // The field slots of the objects read ahead; nullptr for one that goes the group-by-group
    // way.
    static constexpr int32_t kRing = 4;  // a power of two above kReadLead
    const HSQOBJECT* ring_[kRing];

    void make_read_plans(void* const* ops) {
        s_.plans.resize(size_t(reg_.class_count()));
        for (int32_t t = 0; t < reg_.class_count(); ++t) {
            ClassReadPlan& plan = s_.plans[size_t(t)];
            plan = ClassReadPlan();
            const StateClassInfo* cls = reg_.class_at(t);
            if (!cls || cls->members.count() > kMaxGather) continue;
            plan.cls = cls;
            plan.count = cls->members.count();
            plan.gather = true;
            for (int32_t k = 0; k < cls->members.count(); ++k) {
                const StateMemberInfo& m = cls->members[k];
                if (m.handle._static || m.handle._index < 0 || m.handle._index >= INT32_MAX) plan.gather = false;
                const int32_t field = int32_t(m.handle._index);
                if (field + 1 > plan.min_fields) plan.min_fields = field + 1;
                if (m.type == StateMemberType::ref) plan.refs[plan.ref_count++] = field;
                else if (m.type == StateMemberType::weakref || is_array_type(m.type)) {
                    plan.pointer_reads[plan.pointer_count] =
                        !layout_.valid ? 0 : m.type == StateMemberType::weakref ? layout_.weakref_target
                                                                                 : layout_.array_elements;
                    plan.pointers[plan.pointer_count++] = field;
                }
                WriteStep& step = plan.steps[k];
                step.member = &m;
                step.delta = field - (k > 0 ? int32_t(plan.steps[k - 1].member->handle._index) : 0);
                step.op = ops[size_t(m.type) < size_t(kStateMemberTypeCount) ? size_t(m.type) : 0];
                if (m.nullable) {
                    step.then = step.op;
                    step.op = ops[m.type == StateMemberType::weakref ? kNullableWeakrefOp : kNullableOp];
                }
            }
            if (reg_.object_count() > 0) plan.span = raw_instance_span(reg_.object_at(0)->instance(), plan.min_fields);
            plan.room = kMemberRoom * cls->members.count();
            plan.steps[cls->members.count()].op = ops[kEndOp];
        }
    }

    void read_ahead(const StateObject& object, const ClassReadPlan& plan, int32_t place, const Lookups& lk) {
        // Without a plan, write_object reads the object again and reports what is wrong.
        const HSQOBJECT* const values = plan.gather ? raw_fields(object.instance(), plan.min_fields) : nullptr;
        ring_[place] = values;
        if (!values) return;
        // Whatever the values are: a prefetch never faults, and a null or a number only fetches
        // a line that is not needed.
        for_each_unrolled(plan.ref_count,
                          [&](int32_t j) { lk.objects.prefetch(values[plan.refs[j]]._unVal.pInstance); });
        // The 16 bytes read of a weak reference or an array can lie in the line after the one
        // the object starts in, or across two lines.
        for_each_unrolled(plan.pointer_count, [&](int32_t j) {
            // As integers: the value may be a null or a number, which is no pointer.
            const uintptr_t at = values[plan.pointers[j]]._unVal.raw + uintptr_t(plan.pointer_reads[j]);
            __builtin_prefetch(reinterpret_cast<const void*>(at));
            __builtin_prefetch(reinterpret_cast<const void*>(at + 15));
        });
    }

    // Calls f(j) for each j below `count`: unrolled for the few members a class has of each
    // kind (a loop costs more than the fetches it makes), then a loop for any beyond.
    template <typename F>
    __attribute__((always_inline)) static void for_each_unrolled(int32_t count, const F& f) {
        switch (count) {
            default:
                for (int32_t j = 3; j < count; ++j) f(j);
                [[fallthrough]];
            case 3: f(2); [[fallthrough]];
            case 2: f(1); [[fallthrough]];
            case 1: f(0); [[fallthrough]];
            case 0: break;
        }
    }

    void prefetch_targets(const HSQOBJECT* values, int32_t count) {
        for (int32_t k = 0; k < count; ++k) {
            const HSQOBJECT& value = values[k];
            if (value._type == OT_INSTANCE) objects_.prefetch(value._unVal.pInstance);
            else if (value._type == OT_WEAKREF || value._type == OT_ARRAY) __builtin_prefetch(value._unVal.pRefCounted);
        }
    }

    // The operations of write programs, after those of the member types (by type code).
    static constexpr size_t kNullableOp = kStateMemberTypeCount, kNullableWeakrefOp = kNullableOp + 1,
                            kEndOp = kNullableOp + 2;

    // Writes every object. The members of an object whose class reads them in one gather are
    // written by the class's write program: each step jumps straight to the code of the next,
    // and the last one on to the next object.
    void write_objects(int32_t count) {
        static void* const kOps[] = {
            &&slow, &&u8, &&u16, &&u32, &&s8, &&s16, &&s32, &&fixed, &&boolean, &&string, &&ref, &&weakref,
            &&a_u8, &&a_u16, &&a_u32, &&a_s8, &&a_s16, &&a_s32, &&a_fixed, &&a_boolean, &&a_string, &&a_ref,
            &&a_weakref, &&nullable, &&nullable_weakref, &&end};
        static_assert(sizeof kOps / sizeof kOps[0] == kEndOp + 1, "one operation per member type");
        constexpr int32_t kSlotLead = kReadLead + kStage, kHandleLead = kReadLead + 2 * kStage;
        make_read_plans(kOps);
        // Locals, which stay in registers: the writes through byte pointers below would make the
        // compiler read the table's and the scratch's fields again after each.
        StateObject* const* const objects = reg_.objects();
        const ClassReadPlan* const plans = s_.plans.data();
        auto object_at = [objects](int32_t i) -> StateObject& { return *objects[i]; };
        auto read_ahead_of = [&](int32_t i, const Lookups& lk) {
            const StateObject& o = object_at(i);
            read_ahead(o, plans[o.type_index], i & (kRing - 1), lk);
        };
        Lookups lk = lookups();
        for (int32_t i = 0; i < kReadLead && i < count; ++i) read_ahead_of(i, lk);
        for (int32_t i = 0; i < count; ++i) {
            if (i + kHandleLead < count) {
                // The instance handle and the type index lie a line apart.
                const StateObject& o = object_at(i + kHandleLead);
                __builtin_prefetch(&o.instance());
                __builtin_prefetch(&o.type_index);
            }
            if (i + kSlotLead < count) {
                const StateObject& o = object_at(i + kSlotLead);
                const HSQOBJECT& instance = o.instance();
                const char* at = reinterpret_cast<const char*>(instance._unVal.pInstance);
                const int32_t span = plans[o.type_index].span;
                if (instance._type == OT_INSTANCE) {
                    __builtin_prefetch(at);
                    __builtin_prefetch(at + 64);
                    __builtin_prefetch(at + 128);
                    for (int32_t b = 192; b < span; b += 64) __builtin_prefetch(at + b);
                    __builtin_prefetch(at + span - 1);
                }
            }
            if (i + kReadLead < count) read_ahead_of(i + kReadLead, lk);
            const HSQOBJECT* v = ring_[i & (kRing - 1)];
            StateObject& object = object_at(i);
            if (!v) {
                write_object(object);
                continue;
            }
            const ClassReadPlan& plan = plans[object.type_index];
            const StateClassInfo* cls = plan.cls;
            const int32_t room = plan.room;
            out_.write_u8(object.type_index);
            object.save_native(out_);
            uint8_t* p = out_.tail(room);
            const WriteStep* s = plan.steps;
            v += s->delta;
#define ME_NEXT         \
    do {                \
        ++s;            \
        v += s->delta;  \
        goto* s->op;    \
    } while (0)
#define ME_SCALAR(label, T)                               \
    label:                                                \
    if (put_common<StateMemberType::T>(*v, p, lk)) ME_NEXT;   \
    goto slow;
#define ME_ARRAY(label, T)                                  \
    label:                                                  \
    put_array<StateMemberType::T>(*s->member, *cls, *v, p, room, lk);  \
    ME_NEXT;
            goto* s->op;
            ME_SCALAR(u8, uint8)
            ME_SCALAR(u16, uint16)
            ME_SCALAR(u32, uint32)
            ME_SCALAR(s8, sint8)
            ME_SCALAR(s16, sint16)
            ME_SCALAR(s32, sint32)
            ME_SCALAR(fixed, fixed)
            ME_SCALAR(boolean, boolean)
            ME_SCALAR(string, string)
            ME_SCALAR(ref, ref)
            ME_SCALAR(weakref, weakref)
            ME_ARRAY(a_u8, uint8)
            ME_ARRAY(a_u16, uint16)
            ME_ARRAY(a_u32, uint32)
            ME_ARRAY(a_s8, sint8)
            ME_ARRAY(a_s16, sint16)
            ME_ARRAY(a_s32, sint32)
            ME_ARRAY(a_fixed, fixed)
            ME_ARRAY(a_boolean, boolean)
            ME_ARRAY(a_string, string)
            ME_ARRAY(a_ref, ref)
            ME_ARRAY(a_weakref, weakref)
#undef ME_SCALAR
#undef ME_ARRAY
        nullable:
            if (v->_type == OT_NULL) {
                *p++ = 0;
                ME_NEXT;
            }
            *p++ = 1;
            goto* s->then;
        nullable_weakref:
            if (is_null_member(*s->member, *v)) {
                *p++ = 0;
                ME_NEXT;
            }
            *p++ = 1;
            goto* s->then;
        slow:
            // Everything else goes through the buffer's own writes, which write the same bytes
            // or refuse the value with its message.
            out_.commit_tail(p);
            write_scalar(s->member->type, *s->member, *cls, *v, nullptr);
            lk.strings = strings_.view();
            p = out_.tail(room);
            ME_NEXT;
#undef ME_NEXT
        end:
            out_.commit_tail(p);
        }
    }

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
            const int32_t got = raw_members_get(instance, &members[first].handle, sizeof(StateMemberInfo), end - first, values);
            if (got < end - first)
                log_fatal_error(format("Failed to get member %1 of class %2", members[first + got].name, cls.name));
            prefetch_targets(values, end - first);
            write_members(cls, members + first, values, end - first);
        }
    }

    // Writes the members of one object from their values. Each member goes through a step
    // compiled for its type (the common values of the type, and for arrays a loop over the
    // elements compiled for the element type); anything else goes through write_scalar and
    // write_array, which write the same bytes or refuse the value with their message.
    void write_members(const StateClassInfo& cls, const StateMemberInfo* members, const HSQOBJECT* values,
                       int32_t count) {
        Lookups lk = lookups();
        const int32_t room = kMemberRoom * count;
        uint8_t* p = out_.tail(room);
        for (int32_t k = 0; k < count; ++k) {
            const StateMemberInfo& m = members[k];
            const HSQOBJECT& value = values[k];
            if (m.nullable) {
                const bool null = is_null_member(m, value);
                *p++ = null ? 0 : 1;
                if (null) continue;
            }
            switch (m.type) {
#define ME_SCALAR_STEP(T)                                                   \
    case StateMemberType::T:                                                \
        if (put_common<StateMemberType::T>(value, p, lk)) continue;         \
        break;
#define ME_ARRAY_STEP(T)                                                    \
    case StateMemberType::T##_array:                                        \
        put_array<StateMemberType::T>(m, cls, value, p, room, lk);          \
        continue;
                ME_SCALAR_STEP(uint8)
                ME_SCALAR_STEP(uint16)
                ME_SCALAR_STEP(uint32)
                ME_SCALAR_STEP(sint8)
                ME_SCALAR_STEP(sint16)
                ME_SCALAR_STEP(sint32)
                ME_SCALAR_STEP(fixed)
                ME_SCALAR_STEP(boolean)
                ME_SCALAR_STEP(string)
                ME_SCALAR_STEP(ref)
                ME_SCALAR_STEP(weakref)
                ME_ARRAY_STEP(uint8)
                ME_ARRAY_STEP(uint16)
                ME_ARRAY_STEP(uint32)
                ME_ARRAY_STEP(sint8)
                ME_ARRAY_STEP(sint16)
                ME_ARRAY_STEP(sint32)
                ME_ARRAY_STEP(fixed)
                ME_ARRAY_STEP(string)
                ME_ARRAY_STEP(ref)
                ME_ARRAY_STEP(weakref)
#undef ME_SCALAR_STEP
#undef ME_ARRAY_STEP
                case StateMemberType::bool_array:
                    put_array<StateMemberType::boolean>(m, cls, value, p, room, lk);
                    continue;
                default: break;
            }
            out_.commit_tail(p);
            write_scalar(m.type, m, cls, value, nullptr);
            lk.strings = strings_.view();
            p = out_.tail(room);
        }
        out_.commit_tail(p);
    }

    // Writes an array member whose elements are of type T at `p` and returns where the writing
    // goes on, with `room` bytes there for the members that follow. Each element takes at most
    // 4 bytes in the common case.
    template <StateMemberType T>
    __attribute__((always_inline)) void put_array(const StateMemberInfo& m, const StateClassInfo& cls,
                                                  const HSQOBJECT& value, uint8_t*& p, int32_t room, Lookups& lk) {
        // An array is read at the layout's offsets (without a layout, write_array reads it),
        // and the room it needs is checked against the end of the buffer without committing
        // what was written before; anything else goes through write_array, which writes the
        // same bytes or refuses the value. The reads are those of raw_array_elements written
        // out: through it, this loop measured a few percent slower.
        const HSQOBJECT* elements = nullptr;
        uint64_t size = 0;
        if (value._type == OT_ARRAY && lk.layout.valid) {
            const char* at = reinterpret_cast<const char*>(value._unVal.pArray);
            std::memcpy(&elements, at + lk.layout.array_elements, sizeof elements);
            std::memcpy(&size, at + lk.layout.array_count, sizeof size);
        }
        if (value._type != OT_ARRAY || !lk.layout.valid || size > uint64_t(kMaxArraySize)) [[unlikely]] {
            out_.commit_tail(p);
            write_array(m, cls, value, nullptr);
            lk.strings = strings_.view();
            p = out_.tail(room);
            return;
        }
        const int32_t n = int32_t(size);
        if (out_.room_after(p) < 2 + 4 * n + room) [[unlikely]] {
            out_.commit_tail(p);
            p = out_.tail(2 + 4 * n + room);
        }
        put_u16(p, uint32_t(n));
        const HSQOBJECT* const last = elements + n;
        for (const HSQOBJECT* e = elements; e != last;) {
            if (put_common<T>(*e, p, lk)) [[likely]] {
                ++e;
                continue;
            }
            ++e;
            p = write_element(T, m, cls, e[-1], p, 4 * int32_t(last - e) + room, lk);
        }
    }

    // An array element that is not one of the common values of its type, written by
    // write_scalar (or refused with its message), with `room` bytes after it. Out of line, so
    // that the loops over elements keep their registers.
    [[gnu::noinline, gnu::cold]] uint8_t* write_element(StateMemberType t, const StateMemberInfo& m,
                                                        const StateClassInfo& cls, const HSQOBJECT& value,
                                                        uint8_t* p, int32_t room, Lookups& lk) {
        out_.commit_tail(p);
        write_scalar(t, m, cls, value, nullptr);
        lk.strings = strings_.view();
        return out_.tail(room);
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
                log_fatal_error(format("Failed to get member %1 of class %2", m.name, cls.name));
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
    bool is_null_member(const StateMemberInfo& m, const HSQOBJECT& value) const {
        HSQOBJECT target;
        if (m.type == StateMemberType::weakref && raw_weakref_target(value, layout_, target))
            return target._type == OT_NULL;
        return value._type == OT_NULL;
    }

    void write_array(const StateMemberInfo& m, const StateClassInfo& cls, const HSQOBJECT& value, String* text) {
        const HSQOBJECT* elements = nullptr;
        SQInteger n = 0;
        if (!raw_array_elements(value, elements, n))
            log_fatal_error(format("Tried to save member %1 of class %2 as an array, but its type is %3", m.name, cls.name,
                               raw_type_name(value)));
        if (n > kMaxArraySize) log_fatal_error(format("Invalid size %1 of array %2 of class %3", int64_t(n), m.name, cls.name));
        out_.write_u16(uint32_t(n));
        StateMemberType t = element_type(m.type);
        if (!text) {
            for (SQInteger i = 0; i < n; ++i) {
                uint8_t* p = out_.tail(4);
                if (write_common(t, elements[i], p, lookups())) out_.commit_tail(p);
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
    template <StateMemberType T>
    __attribute__((always_inline)) bool put_common(const HSQOBJECT& value, uint8_t*& p, const Lookups& lk) {
        const int64_t n = value._unVal.nInteger;
        if constexpr (T == StateMemberType::uint8) {
            if (value._type != OT_INTEGER || uint64_t(n) > 255) return false;
            *p++ = uint8_t(n);
            return true;
        } else if constexpr (T == StateMemberType::uint16) {
            if (value._type != OT_INTEGER || uint64_t(n) > 65535) return false;
            put_u16(p, uint32_t(n));
            return true;
        } else if constexpr (T == StateMemberType::sint8) {
            if (value._type != OT_INTEGER || n < -128 || n > 127) return false;
            *p++ = uint8_t(n);
            return true;
        } else if constexpr (T == StateMemberType::sint16) {
            if (value._type != OT_INTEGER || n < -32768 || n > 32767) return false;
            put_u16(p, uint32_t(n));
            return true;
        } else if constexpr (T == StateMemberType::uint32 || T == StateMemberType::sint32 ||
                             T == StateMemberType::fixed) {
            if (value._type != OT_INTEGER) return false;
            const uint32_t v = uint32_t(uint64_t(n));
            p[0] = uint8_t(v >> 24);
            p[1] = uint8_t(v >> 16);
            p[2] = uint8_t(v >> 8);
            p[3] = uint8_t(v);
            p += 4;
            return true;
        } else if constexpr (T == StateMemberType::boolean) {
            if (value._type != OT_BOOL) return false;
            *p++ = n != 0 ? 1 : 0;
            return true;
        } else if constexpr (T == StateMemberType::string) {
            if (value._type == OT_NULL) {
                *p++ = 0;
                return true;
            }
            if (value._type != OT_STRING) return false;
            const int32_t index = lk.strings.find(value._unVal.pString);
            if (index < 0) return false;
            if (index < 128) {
                *p++ = uint8_t(index);
            } else {
                p[0] = uint8_t((index >> 8) | 0x80);
                p[1] = uint8_t(index);
                p += 2;
            }
            return true;
        } else if constexpr (T == StateMemberType::ref) {
            return write_common_reference(value, p, lk);
        } else if constexpr (T == StateMemberType::weakref) {
            if (value._type == OT_NULL) return write_common_reference(value, p, lk);
            // Read inline at the layout's offset; without a layout write_scalar reads it.
            HSQOBJECT target;
            return lk.layout.valid && raw_weakref_target(value, lk.layout, target) &&
                   write_common_reference(target, p, lk);
        } else {
            static_assert(T == StateMemberType::uint8, "not a scalar type");
            return false;
        }
    }

    bool write_common(StateMemberType t, const HSQOBJECT& value, uint8_t*& p, const Lookups& lk) {
        switch (t) {
            case StateMemberType::uint8: return put_common<StateMemberType::uint8>(value, p, lk);
            case StateMemberType::uint16: return put_common<StateMemberType::uint16>(value, p, lk);
            case StateMemberType::uint32: return put_common<StateMemberType::uint32>(value, p, lk);
            case StateMemberType::sint8: return put_common<StateMemberType::sint8>(value, p, lk);
            case StateMemberType::sint16: return put_common<StateMemberType::sint16>(value, p, lk);
            case StateMemberType::sint32: return put_common<StateMemberType::sint32>(value, p, lk);
            case StateMemberType::fixed: return put_common<StateMemberType::fixed>(value, p, lk);
            case StateMemberType::boolean: return put_common<StateMemberType::boolean>(value, p, lk);
            case StateMemberType::string: return put_common<StateMemberType::string>(value, p, lk);
            case StateMemberType::ref: return put_common<StateMemberType::ref>(value, p, lk);
            case StateMemberType::weakref: return put_common<StateMemberType::weakref>(value, p, lk);
            default: return false;
        }
    }

    __attribute__((always_inline)) bool write_common_reference(const HSQOBJECT& target, uint8_t*& p,
                                                               const Lookups& lk) {
        int32_t code = 0;
        if (target._type == OT_INSTANCE) {
            const int32_t index = lk.objects.find(target._unVal.pInstance);
            if (index < 0) return false;
            code = index + 1;
        } else if (target._type != OT_NULL) {
            return false;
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
            if (!number_value(value, v)) log_fatal_error(format("Failed to get integer %1 of class %2", m.name, cls.name));
            write_integer(t, v, m, cls, text);
            return;
        }
        switch (t) {
            case StateMemberType::boolean: {
                if (value._type != OT_BOOL) log_fatal_error(format("Failed to get boolean %1 of class %2", m.name, cls.name));
                bool b = value._unVal.nInteger != 0;
                out_.write_u8(b ? 1 : 0);
                if (text) text->append(b ? "true" : "false");
                return;
            }
            case StateMemberType::string: write_string(m, cls, value, text); return;
            case StateMemberType::ref: {
                if (value._type != OT_INSTANCE && value._type != OT_NULL)
                    log_fatal_error(format("Type of %1 of class %2 is %3, not instance", m.name, cls.name,
                                       raw_type_name(value)));
                write_reference(m, cls, value, text);
                return;
            }
            case StateMemberType::weakref: {
                if (value._type != OT_WEAKREF && value._type != OT_NULL)
                    log_fatal_error(format("Type of %1 of class %2 is %3, not weakref", m.name, cls.name,
                                       raw_type_name(value)));
                HSQOBJECT target;
                sq_resetobject(&target);
                if (value._type == OT_WEAKREF && !raw_weakref_target(value, target))
                    log_fatal_error(format("Failed to derefence weakref %1 of class %2", m.name, cls.name));
                write_reference(m, cls, target, text);
                return;
            }
            default: log_fatal_error(format("Failed to get member %1 of class %2", m.name, cls.name));
        }
    }

    void write_integer(StateMemberType t, int64_t v, const StateMemberInfo& m, const StateClassInfo& cls,
                       String* text) {
        auto range = [&](int64_t lo, int64_t hi, const char* name) {
            if (v < lo || v > hi)
                log_fatal_error(format("Value %1 of integer %2 of class %3 is out of %4 range", v, m.name, cls.name, name));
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
            log_fatal_error(format("Value of %1 in class %2 is neither string nor null", m.name, cls.name));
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
            if (string_count_ >= kMaxStrings) log_fatal_error("Too many strings in a single state save!");
            if (length > StateBuffer::kMaxShortCount)
                log_fatal_error(format("Failed to write string %1 of class %2, invalid value %3", m.name, cls.name,
                                   int64_t(length)));
            strings_.set(value._unVal.pString, string_count_);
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
        log_fatal_error(format("Can't find object referenced by %1 of class %2", m.name, cls.name));
    }

    StateRegistry& reg_;
    StateBuffer& out_;
    String* text_;
    WriterScratch own_scratch_;  // when a save runs inside another (never in practice)
    WriterScratch& s_;
    const PointerIndex& objects_;  // instance → table index
    const RawLayout layout_ = raw_layout(g_vm);
    PointerIndex& strings_;
    int32_t string_count_ = 1;
};

// ---------------------------------------------------------------------------------------------
// Reading

// Reads the payload of a buffer through a local cursor, which the hot loops keep in registers.
// A failed read sets the buffer's error flag, as the buffer's own reads do, and every later
// read fails.
class Cursor {
public:
    explicit Cursor(StateBuffer& buffer) : buf_(buffer) { from_buffer(); }
    // Continues where the buffer's own reads (a native part) left off, and the reverse.
    void from_buffer() {
        base_ = buf_.data();
        p_ = base_ + buf_.position();
        end_ = buf_.error() ? p_ : base_ + buf_.payload_size();
    }
    void to_buffer() const { buf_.seek(position()); }
    void seek(int32_t position) { p_ = base_ + position; }
    // For a loop that reads the bytes itself: where reading goes on (up to end()), and then
    // where it went to.
    const uint8_t* at() const { return p_; }
    const uint8_t* end() const { return end_; }
    void move_to(const uint8_t* p) { p_ = p; }
    int32_t position() const { return int32_t(p_ - base_); }
    int32_t remaining() const { return int32_t(end_ - p_); }

    bool u8(uint32_t& v) {
        if (p_ == end_) return fail();
        v = *p_++;
        return true;
    }
    bool u16(uint32_t& v) {
        if (end_ - p_ < 2) return fail();
        v = be16(p_);
        p_ += 2;
        return true;
    }
    bool u32(uint32_t& v) {
        if (end_ - p_ < 4) return fail();
        v = be32(p_);
        p_ += 4;
        return true;
    }
    bool short_count(int32_t& v) {
        uint32_t first, low;
        if (!u8(first)) return false;
        if (!(first & 0x80)) {
            v = int32_t(first);
            return true;
        }
        if (!u8(low)) return false;
        v = int32_t((first & 0x7F) << 8 | low);
        return true;
    }
    bool bytes(const uint8_t*& out, int32_t n) {
        if (n < 0 || end_ - p_ < n || buf_.error()) return fail();
        out = p_;
        p_ += n;
        return true;
    }
    bool fail() {
        end_ = p_;
        buf_.set_error();
        return false;
    }

private:
    StateBuffer& buf_;
    const uint8_t* base_ = nullptr;
    const uint8_t* p_ = nullptr;
    const uint8_t* end_ = nullptr;
};

// One step of the check of a class's members: a run of members whose values take a fixed
// number of bytes (which every value of their types is valid for), or one member that needs
// more than a length check; the last step of each class ends its program.
struct CheckStep {
    enum Kind : uint8_t { fixed, string, ref, weakref, array_fixed, array_other, end };
    Kind kind = fixed;
    bool nullable = false;
    StateMemberType element = StateMemberType::none;  // arrays: the type of their elements
    int32_t first = 0;  // the first member the step checks
    int32_t bytes = 0;  // fixed: the bytes of the run; array_fixed: of each element
};

// Working arrays of the loader, kept from one restore to the next: a game restores often, and
// allocating them anew each time costs more than filling them.
struct LoaderScratch {
    Array<int32_t> member_starts;  // per object: where its members start
    Array<uint8_t> weak_needed;    // per object: whether some weak reference to it is read
    Array<SQInstance*> instances;  // while applying: the instance of each object
    Array<SQWeakRef*> weak;        // while applying: the weak reference to each object, when needed
    Array<HSQOBJECT> strings;      // while applying: the string table, each string held once
    Array<HSQOBJECT> replaced;     // while applying: the values replaced, with their references
    Array<HSQMEMBERHANDLE> handles;  // the member handles of every class, class after class
    Array<int32_t> first_handle;     // per class: where its handles start
    Array<int32_t> fields;           // the field slot of each of those members (-1: none)
    Array<int32_t> min_fields;       // per class: the fields its instances have at least
    Array<uint8_t> by_fields;        // per class: whether every member is a field
    Array<HSQOBJECT> values;         // the new values of one object's members
    Array<HSQOBJECT> old_values;     // what those members held
    Array<HSQOBJECT> elements;       // the new elements of one array
    Array<HSQOBJECT> old_elements;   // what those elements held
    Array<CheckStep> checks;         // the check program of every class, class after class
    Array<WriteStep> makes;          // the program that makes the values of every class's members
    Array<int32_t> first_make;       // per class: where its program starts
    Array<int32_t> first_check;      // per class: where its program starts (one more: the end)
    bool busy = false;
};
LoaderScratch g_loader_scratch;

// Restoring reads the buffer twice. The first pass checks every field and changes nothing;
// only when the whole buffer passed does the second pass read it again and store each value
// in its member, so that a bad buffer leaves the game as it was.
//
// With a plan the loader only checks: it reads the objects a header describes, of which the
// first `live` exist in the table (their native parts are checked too) and the rest do not
// exist yet. References then need only point inside the planned table.
class StateLoader {
public:
    StateLoader(StateRegistry& registry, StateBuffer& buffer, const StateHeader* plan = nullptr, int32_t live = 0,
                DecodedState* decoded = nullptr)
        : reg_(registry), buf_(buffer), in_(buffer), plan_(plan), live_(live), decoded_(decoded),
          s_(g_loader_scratch.busy ? own_scratch_ : g_loader_scratch) {
        s_.busy = true;
    }
    ~StateLoader() {
        if (&s_ == &g_loader_scratch) s_.busy = false;
    }

    bool run(bool require_complete) {
        const int32_t start = buf_.position();
        if (!(decoded_ ? check_all<true>(require_complete) : check_all<false>(require_complete))) return false;
        if (!plan_) {
            in_.seek(start);
            apply_all();
        }
        return true;
    }

private:
    int32_t object_count() const { return plan_ ? plan_->total_count : reg_.object_count(); }

    // With kDecode the values read go to decoded_; without, the pass compiles to the plain check
    // that every restore runs.
    template <bool kDecode>
    bool check_all(bool require_complete) {
        const int32_t count = object_count();
        s_.member_starts.resize(count, false);
        s_.weak_needed.clear();
        s_.weak_needed.resize(count, false);
        string_count_ = 1;  // entry 0: null
        if constexpr (!kDecode) make_check_steps();
        for (int32_t i = 0; i < count; ++i) {
            StateObject* object = plan_ && i >= live_ ? nullptr : reg_.object_at(i);
            if (!object && !plan_) {
                log_warning(format("Object %1 is missing from the object table", i));
                return false;
            }
            const uint32_t expected = object ? object->type_index : plan_->types[i];
            uint32_t type = 0;
            if (!in_.u8(type) || type != expected) {
                log_warning(format("Sync error while loading state of object %1. The object has type %2, but "
                                   "serialized stream says %3",
                                   i, int32_t(expected), int32_t(type)));
                return false;
            }
            const StateClassInfo& cls = *reg_.class_at(int32_t(expected));
            StateObjectValues* values = nullptr;
            if constexpr (kDecode) {
                values = &decoded_->objects.append(StateObjectValues{uint8_t(expected), {}});
                values->members.resize(cls.members.count(), false);
            }
            if (object) {
                in_.to_buffer();
                bool ok = object->load_native(buf_);
                in_.from_buffer();
                if (!ok) {
                    log_warning(format("Error restoring state of object %1 of type %2", i, cls.name));
                    return false;
                }
            }
            s_.member_starts[i] = in_.position();
            int32_t k = 0;
            if constexpr (!kDecode) k = check_common(int32_t(expected), cls);
            for (; k < cls.members.count(); ++k) {
                const StateMemberInfo& m = cls.members[k];
                if (!check_member<kDecode>(m, cls, kDecode ? &values->members[k] : nullptr)) {
                    log_warning(format("Failed to load member %1 of class %2, type %3", m.name, cls.name,
                                       state_member_type_name(m.type)));
                    log_warning(format("Error restoring state of script object %1 of type %2", i, cls.name));
                    return false;
                }
            }
        }
        in_.to_buffer();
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

    // Checks the members of an object as check_member does, through a local pointer and
    // without check_member's messages, and skips the elements of integer arrays in one step.
    // Returns how many members passed; the cursor is then at the first that did not, which
    // check_member checks again to say what is wrong with it.
    //
    // Each step of the class's program jumps straight to the code of the next. `p` is where the
    // step's members start, `q` where the step reads; string_count_ moves only with a string
    // that passed.
    int32_t check_common(int32_t type, const StateClassInfo& cls) {
        static void* const kOps[] = {&&fixed, &&string, &&ref, &&weakref, &&array_fixed, &&array_other, &&end};
        const uint8_t* p = in_.at();
        const uint8_t* q = p;
        const uint8_t* const end = in_.end();
        const CheckStep* step = s_.checks.begin() + s_.first_check[type];
        int64_t n;
#define ME_PASSED     \
    do {              \
        p = q;        \
        ++step;       \
        goto dispatch; \
    } while (0)
    dispatch:
        q = p;
        if (step->nullable) {
            if (q == end) goto failed;
            if (*q++ == 0) ME_PASSED;
        }
        goto* kOps[step->kind];
    fixed:
        if (end - q < step->bytes) goto failed;
        q += step->bytes;
        ME_PASSED;
    string:
        if (!check_common_scalar(StateMemberType::string, q, end)) goto failed;
        ME_PASSED;
    ref:
        if (!check_common_scalar(StateMemberType::ref, q, end)) goto failed;
        ME_PASSED;
    weakref:
        if (!check_common_scalar(StateMemberType::weakref, q, end)) goto failed;
        ME_PASSED;
    array_fixed:
        if (end - q < 2) goto failed;
        n = int64_t(be16(q));
        q += 2;
        if (n * step->bytes > end - q) goto failed;
        q += n * step->bytes;
        ME_PASSED;
    array_other: {
        if (end - q < 2) goto failed;
        n = int64_t(be16(q));
        q += 2;
        if (n * min_element_size(step->element) > end - q) goto failed;
        const int32_t strings = string_count_;
        for (int64_t i = 0; i < n; ++i) {
            if (!check_common_scalar(step->element, q, end)) {
                string_count_ = strings;
                goto failed;
            }
        }
        ME_PASSED;
    }
#undef ME_PASSED
    end:
        in_.move_to(p);
        return cls.members.count();
    failed:
        in_.move_to(p);
        return step->first;
    }

    // The check program of every class: consecutive members whose values take a fixed number
    // of bytes are checked as one run.
    void make_check_steps() {
        s_.checks.clear();
        s_.first_check.resize(reg_.class_count() + 1, false);
        for (int32_t t = 0; t < reg_.class_count(); ++t) {
            s_.first_check[t] = s_.checks.count();
            const StateClassInfo* cls = reg_.class_at(t);
            for (int32_t k = 0; cls && k < cls->members.count(); ++k) {
                const StateMemberInfo& m = cls->members[k];
                CheckStep step;
                step.first = k;
                step.nullable = m.nullable;
                const StateMemberType e = element_type(m.type);
                const int32_t size = fixed_size(e);
                if (is_array_type(m.type)) {
                    step.kind = size > 0 ? CheckStep::array_fixed : CheckStep::array_other;
                    step.element = e;
                    step.bytes = size;
                } else if (size > 0) {
                    step.bytes = size;
                    CheckStep* before = s_.checks.count() > s_.first_check[t] ? &s_.checks.back() : nullptr;
                    if (!m.nullable && before && before->kind == CheckStep::fixed && !before->nullable) {
                        before->bytes += size;
                        continue;
                    }
                } else {
                    step.kind = m.type == StateMemberType::string ? CheckStep::string
                                : m.type == StateMemberType::ref  ? CheckStep::ref
                                                                  : CheckStep::weakref;
                }
                s_.checks.append(step);
            }
            CheckStep end;
            end.kind = CheckStep::end;
            s_.checks.append(end);
        }
        s_.first_check[reg_.class_count()] = s_.checks.count();
    }

    // The bytes every value of a type takes when all of them are valid (integers and bools);
    // 0 for the others.
    static int32_t fixed_size(StateMemberType t) {
        return is_integer_type(t) || t == StateMemberType::boolean ? min_element_size(t) : 0;
    }

    bool check_common_scalar(StateMemberType t, const uint8_t*& p, const uint8_t* end) {
        switch (t) {
            case StateMemberType::uint8:
            case StateMemberType::sint8:
            case StateMemberType::boolean:
                if (p == end) return false;
                ++p;
                return true;
            case StateMemberType::uint16:
            case StateMemberType::sint16:
                if (end - p < 2) return false;
                p += 2;
                return true;
            case StateMemberType::uint32:
            case StateMemberType::sint32:
            case StateMemberType::fixed:
                if (end - p < 4) return false;
                p += 4;
                return true;
            case StateMemberType::string: {
                int32_t index;
                if (!short_count_checked(p, end, index) || index > string_count_) return false;
                if (index < string_count_) return true;
                int32_t length;
                if (!short_count_checked(p, end, length) || end - p < length) return false;
                p += length;
                ++string_count_;
                return true;
            }
            case StateMemberType::ref:
            case StateMemberType::weakref: {
                if (end - p < 2) return false;
                const int32_t code = int32_t(be16(p));
                p += 2;
                if (code == 0) return true;
                if (code > object_count() || (!plan_ && reg_.has_holes() && !reg_.object_at(code - 1))) return false;
                if (t == StateMemberType::weakref && !plan_) s_.weak_needed[code - 1] = 1;
                return true;
            }
            default: return false;
        }
    }

    static bool short_count_checked(const uint8_t*& p, const uint8_t* end, int32_t& v) {
        if (p == end) return false;
        v = *p++;
        if (!(v & 0x80)) return true;
        if (p == end) return false;
        v = (v & 0x7F) << 8 | *p++;
        return true;
    }

    // Checks one member; when decoding, its values go to `out`.
    template <bool kDecode>
    bool check_member(const StateMemberInfo& m, const StateClassInfo& cls, StateMemberValues* out) {
        if (m.nullable) {
            uint32_t flag;
            if (!in_.u8(flag)) {
                log_warning(format("Error while reading the null flag of member %1 of class %2", m.name, cls.name));
                return false;
            }
            if (flag == 0) {
                if constexpr (kDecode) out->null = true;
                return true;
            }
        }
        if (!is_array_type(m.type))
            return check_scalar<kDecode>(m.type, kDecode ? &out->elements.append(StateValue()) : nullptr);
        uint32_t n;
        if (!in_.u16(n)) {
            log_warning("Stream error while reading array size");
            return false;
        }
        StateMemberType t = element_type(m.type);
        if (int64_t(n) * min_element_size(t) > in_.remaining()) {
            log_warning("Stream error while reading array size");
            in_.fail();
            return false;
        }
        if constexpr (kDecode) out->elements.resize(int32_t(n), false);
        for (uint32_t i = 0; i < n; ++i) {
            if (!check_scalar<kDecode>(t, kDecode ? &out->elements[int32_t(i)] : nullptr)) {
                log_warning(format("Failed to load element %1 of array %2 of class %3", int32_t(i), m.name, cls.name));
                return false;
            }
        }
        return true;
    }

    // Checks one scalar; when decoding, its value goes to `out`.
    template <bool kDecode>
    bool check_scalar(StateMemberType t, StateValue* out) {
        uint32_t u;
        switch (t) {
            case StateMemberType::uint8:
            case StateMemberType::sint8:
                if (!in_.u8(u)) return integer_error();
                if constexpr (kDecode) set_integer(*out, t, u);
                return true;
            case StateMemberType::uint16:
            case StateMemberType::sint16:
                if (!in_.u16(u)) return integer_error();
                if constexpr (kDecode) set_integer(*out, t, u);
                return true;
            case StateMemberType::uint32:
            case StateMemberType::sint32:
            case StateMemberType::fixed:
                if (!in_.u32(u)) return integer_error();
                if constexpr (kDecode) set_integer(*out, t, u);
                return true;
            case StateMemberType::boolean:
                if (!in_.u8(u)) {
                    log_warning("Stream error while reading bool value");
                    return false;
                }
                if constexpr (kDecode) {
                    out->kind = StateValue::Kind::boolean;
                    out->number = u != 0 ? 1 : 0;
                }
                return true;
            case StateMemberType::string: {
                int32_t index;
                if (!in_.short_count(index) || index > string_count_) {
                    log_warning("Stream error while reading string index");
                    in_.fail();
                    return false;
                }
                if (index < string_count_) {
                    if constexpr (kDecode) set_string(*out, index);
                    return true;
                }
                int32_t length;
                const uint8_t* bytes;
                if (!in_.short_count(length) || !in_.bytes(bytes, length)) {
                    log_warning("Stream error while reading string data");
                    in_.fail();
                    return false;
                }
                ++string_count_;
                if constexpr (kDecode) {
                    decoded_->strings.append(String(reinterpret_cast<const char*>(bytes), length));
                    set_string(*out, index);
                }
                return true;
            }
            case StateMemberType::ref:
            case StateMemberType::weakref: {
                uint32_t code;
                if (!in_.u16(code)) {
                    log_warning("Stream error while reading object index");
                    return false;
                }
                if (code == 0) return true;  // a value-initialised StateValue is null
                int32_t count = object_count();
                if (int32_t(code) > count || (!plan_ && reg_.has_holes() && !reg_.object_at(int32_t(code) - 1))) {
                    log_warning(format("Invalid object index %1 read from buffer while loading reference value, there "
                                       "are only %2 objects",
                                       int32_t(code), count));
                    in_.fail();
                    return false;
                }
                if (t == StateMemberType::weakref && !plan_) s_.weak_needed[code - 1] = 1;
                if constexpr (kDecode) {
                    out->kind = StateValue::Kind::reference;
                    out->number = int64_t(code) - 1;
                }
                return true;
            }
            default: return false;
        }
    }

    // The value of an integer member as the restore makes it: codes 4 to 7 sign-extended.
    static void set_integer(StateValue& out, StateMemberType t, uint32_t u) {
        out.kind = StateValue::Kind::integer;
        switch (t) {
            case StateMemberType::sint8: out.number = int8_t(uint8_t(u)); break;
            case StateMemberType::sint16: out.number = int16_t(uint16_t(u)); break;
            case StateMemberType::sint32:
            case StateMemberType::fixed: out.number = int32_t(u); break;
            default: out.number = int64_t(u); break;
        }
    }

    // Entry `index` of the string table; entry 0 is null.
    static void set_string(StateValue& out, int32_t index) {
        if (index == 0) return;
        out.kind = StateValue::Kind::string;
        out.number = index - 1;
    }

    bool integer_error() {
        log_warning("Stream error while reading integer value");
        return false;
    }

    // Stores what the checked buffer holds. The values that members and reused arrays held
    // before are given back only at the end, so that no object dies while values change (and
    // every instance and weak reference used here stays valid); those that nothing references
    // any more die then. The weak references the buffer needs are made (or found) first.
    void apply_all() {
        const int32_t count = reg_.object_count();
        s_.instances.resize(count, false);
        s_.weak.resize(count, false);
        for (int32_t i = 0; i < count; ++i) {
            const HSQOBJECT& instance = reg_.object_at(i)->instance();
            s_.instances[i] = instance._unVal.pInstance;
            HSQOBJECT weak{OT_NULL, {0}};
            if (s_.weak_needed[i]) raw_weakref(instance, weak);
            s_.weak[i] = weak._unVal.pWeakRef;
        }
        s_.strings.clear();
        s_.strings.reserve(string_count_);
        s_.strings.append(HSQOBJECT{OT_NULL, {0}});
        s_.replaced.clear();
        // The member handles of each class side by side, and room for the values of the widest.
        Array<int32_t>& first_handle = s_.first_handle;
        first_handle.resize(reg_.class_count(), false);
        s_.handles.clear();
        s_.fields.clear();
        s_.min_fields.resize(reg_.class_count(), false);
        s_.by_fields.resize(reg_.class_count(), false);
        int32_t widest = 0;
        static void* const kOps[] = {
            &&none, &&u8, &&u16, &&u32, &&s8, &&s16, &&s32, &&fixed, &&boolean, &&string, &&ref, &&weakref,
            &&array, &&array, &&array, &&array, &&array, &&array, &&array, &&array, &&array, &&array,
            &&array, &&nullable, &&end};
        static_assert(sizeof kOps / sizeof kOps[0] == kStateMemberTypeCount + 2, "one operation per member type");
        s_.makes.clear();
        s_.first_make.resize(reg_.class_count(), false);
        for (int32_t t = 0; t < reg_.class_count(); ++t) {
            s_.first_make[t] = s_.makes.count();
            for (const StateMemberInfo& m : reg_.class_at(t)->members) {
                WriteStep step;
                step.member = &m;
                step.op = kOps[size_t(m.type) < size_t(kStateMemberTypeCount) ? size_t(m.type) : 0];
                if (m.nullable) {
                    step.then = step.op;
                    step.op = kOps[kStateMemberTypeCount];
                }
                s_.makes.append(step);
            }
            WriteStep end;
            end.op = kOps[kStateMemberTypeCount + 1];
            s_.makes.append(end);
        }
        for (int32_t t = 0; t < reg_.class_count(); ++t) {
            first_handle[t] = s_.handles.count();
            int32_t min_fields = 0;
            bool by_fields = true;
            for (const StateMemberInfo& m : reg_.class_at(t)->members) {
                s_.handles.append(m.handle);
                // Members stored in the class, not in each instance, go member by member.
                const bool field = !m.handle._static && m.handle._index >= 0 && m.handle._index < INT32_MAX;
                by_fields = by_fields && field;
                s_.fields.append(field ? int32_t(m.handle._index) : -1);
                if (field && int32_t(m.handle._index) + 1 > min_fields) min_fields = int32_t(m.handle._index) + 1;
            }
            s_.min_fields[t] = min_fields;
            s_.by_fields[t] = by_fields ? 1 : 0;
            if (reg_.class_at(t)->members.count() > widest) widest = reg_.class_at(t)->members.count();
        }
        s_.values.resize(widest, false);
        s_.old_values.resize(widest, false);
        for (int32_t i = 0; i < count; ++i) {
            StateObject* object = reg_.object_at(i);
            object->commit_native();
            const StateClassInfo& cls = *reg_.class_of(object);
            const HSQOBJECT& instance = object->instance();
            in_.seek(s_.member_starts[i]);
            const uint8_t* p = in_.at();
            // The class's program makes each member's value: each step jumps straight to the
            // code of the next.
            {
                const WriteStep* s = s_.makes.begin() + s_.first_make[object->type_index];
                HSQOBJECT* v = s_.values.begin();
#define ME_NEXT      \
    do {             \
        ++s;         \
        ++v;         \
        goto* s->op; \
    } while (0)
                goto* s->op;
            u8:
                set_integer(*v, p[0]);
                p += 1;
                ME_NEXT;
            s8:
                set_integer(*v, int8_t(p[0]));
                p += 1;
                ME_NEXT;
            u16:
                set_integer(*v, be16(p));
                p += 2;
                ME_NEXT;
            s16:
                set_integer(*v, int16_t(be16(p)));
                p += 2;
                ME_NEXT;
            u32:
                set_integer(*v, be32(p));
                p += 4;
                ME_NEXT;
            s32:
            fixed:
                set_integer(*v, int32_t(be32(p)));
                p += 4;
                ME_NEXT;
            boolean:
                v->_type = OT_BOOL;
                v->_unVal.nInteger = *p++ != 0 ? 1 : 0;
                ME_NEXT;
            ref:
                make_reference<OT_INSTANCE>(p, *v);
                ME_NEXT;
            weakref:
                make_reference<OT_WEAKREF>(p, *v);
                ME_NEXT;
            string:
            none:
                make_scalar(s->member->type, p, *v);
                ME_NEXT;
            array:
                make_array(*s->member, cls, instance, p, *v);
                ME_NEXT;
            nullable:
                if (*p++ == 0) {
                    sq_resetobject(v);
                    ME_NEXT;
                }
                goto* s->then;
#undef ME_NEXT
            end:;
            }
            in_.move_to(p);
            // Every member is stored in one go; what they held is given back at the end.
            const int32_t n = cls.members.count();
            const uint8_t type = object->type_index;
            const int32_t kept = s_.by_fields[type] ? raw_fields_exchange(instance, s_.fields.begin() + first_handle[type],
                                                                          n, s_.min_fields[type], s_.values.begin(),
                                                                          s_.old_values.begin())
                                                    : -1;
            if (kept >= 0) {
                for (int32_t k = 0; k < kept; ++k) s_.replaced.append(s_.old_values[k]);
                continue;
            }
            // Member by member, which names the member that cannot be stored.
            const int32_t stored = raw_members_exchange(instance, s_.handles.begin() + first_handle[type], n,
                                                        s_.values.begin(), s_.old_values.begin());
            for (int32_t k = 0; k < stored; ++k) keep_replaced(s_.old_values[k]);
            if (stored < n) log_fatal_error(format("Failed to set member %1 of class %2", cls.members[stored].name, cls.name));
        }
        in_.to_buffer();
        for (const HSQOBJECT& o : s_.strings) raw_release(o);
        s_.strings.clear();
        for (const HSQOBJECT& o : s_.replaced) raw_release(o);
        s_.replaced.clear();
    }

    void keep_replaced(const HSQOBJECT& replaced) {
        if (ISREFCOUNTED(replaced._type)) s_.replaced.append(replaced);
    }

    // The value of an array member of `instance`, read at `p` from a buffer known to be good
    // (so the reads need no checks), after its null flag.
    void make_array(const StateMemberInfo& m, const StateClassInfo& cls, const HSQOBJECT& instance, const uint8_t*& p,
                    HSQOBJECT& out) {
        const int32_t n = int32_t(be16(p));
        p += 2;
        // An array that only this member holds is filled again instead of replaced.
        if (!raw_member_get(instance, m.handle, out) || !raw_reuse_array(out, SQInteger(n)))
            raw_new_array(g_vm, SQInteger(n), out);
        const StateMemberType t = element_type(m.type);
        s_.elements.resize(n, false);
        s_.old_elements.resize(n, false);
        HSQOBJECT* elements = s_.elements.begin();
        // Integers go through a loop of their own type; the rest through make_scalar.
        switch (t) {
            case StateMemberType::uint8:
                for (int32_t i = 0; i < n; ++i) set_integer(elements[i], p[i]);
                p += n;
                break;
            case StateMemberType::uint16:
                for (int32_t i = 0; i < n; ++i, p += 2) set_integer(elements[i], be16(p));
                break;
            case StateMemberType::sint16:
                for (int32_t i = 0; i < n; ++i, p += 2) set_integer(elements[i], int16_t(be16(p)));
                break;
            case StateMemberType::sint32:
            case StateMemberType::fixed:
                for (int32_t i = 0; i < n; ++i, p += 4) set_integer(elements[i], int32_t(be32(p)));
                break;
            default:
                for (int32_t i = 0; i < n; ++i) make_scalar(t, p, elements[i]);
                break;
        }
        const int32_t kept = raw_array_exchange_all(out, SQInteger(n), elements, s_.old_elements.begin());
        if (kept < 0) log_fatal_error(format("Failed to set the elements of array %1 of class %2", m.name, cls.name));
        for (int32_t i = 0; i < kept; ++i) s_.replaced.append(s_.old_elements[i]);
    }

    static void set_integer(HSQOBJECT& out, int64_t value) {
        out._type = OT_INTEGER;
        out._unVal.nInteger = SQInteger(value);
    }

    // A reference (OT_INSTANCE) or weak reference (OT_WEAKREF) to the object of a table index
    // + 1, or null for 0.
    template <SQObjectType kType>
    __attribute__((always_inline)) void make_reference(const uint8_t*& p, HSQOBJECT& out) {
        const int32_t u = int32_t(be16(p));
        p += 2;
        if (u == 0) {
            sq_resetobject(&out);
        } else if constexpr (kType == OT_WEAKREF) {
            out._type = OT_WEAKREF;
            out._unVal.pWeakRef = s_.weak[u - 1];
        } else {
            out._type = OT_INSTANCE;
            out._unVal.pInstance = s_.instances[u - 1];
        }
    }

    static int32_t short_count_at(const uint8_t*& p) {
        int32_t v = *p++;
        if (v & 0x80) v = (v & 0x7F) << 8 | *p++;
        return v;
    }

    void make_scalar(StateMemberType t, const uint8_t*& p, HSQOBJECT& out) {
        switch (t) {
            case StateMemberType::uint8:
                set_integer(out, p[0]);
                p += 1;
                return;
            case StateMemberType::sint8:
                set_integer(out, int8_t(p[0]));
                p += 1;
                return;
            case StateMemberType::uint16:
                set_integer(out, be16(p));
                p += 2;
                return;
            case StateMemberType::sint16:
                set_integer(out, int16_t(be16(p)));
                p += 2;
                return;
            case StateMemberType::uint32:
            case StateMemberType::sint32:
            case StateMemberType::fixed: {
                const uint32_t u = be32(p);
                p += 4;
                set_integer(out, t == StateMemberType::uint32 ? int64_t(u) : int64_t(int32_t(u)));
                return;
            }
            case StateMemberType::boolean:
                out._type = OT_BOOL;
                out._unVal.nInteger = *p++ != 0 ? 1 : 0;
                return;
            case StateMemberType::string: {
                const int32_t index = short_count_at(p);
                if (index < s_.strings.count()) {
                    out = s_.strings[index];
                    return;
                }
                const int32_t length = short_count_at(p);
                raw_new_string(g_vm, reinterpret_cast<const char*>(p), length, out);
                p += length;
                s_.strings.append(out);
                return;
            }
            case StateMemberType::ref: make_reference<OT_INSTANCE>(p, out); return;
            case StateMemberType::weakref: make_reference<OT_WEAKREF>(p, out); return;
            default: sq_resetobject(&out); return;
        }
    }

    StateRegistry& reg_;
    StateBuffer& buf_;
    Cursor in_;
    const StateHeader* plan_;
    int32_t live_;
    DecodedState* decoded_;  // when decoding: where the values go
    LoaderScratch own_scratch_;  // when a restore runs inside another (never in practice)
    LoaderScratch& s_;
    int32_t string_count_ = 1;  // strings the check found, entry 0 (null) included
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

bool decode_state(StateRegistry& registry, StateBuffer& buffer, DecodedState& out) {
    out.objects.clear();
    out.strings.clear();
    if (!buffer.finished() || buffer.crc_failed()) {
        log_warning("Invalid state buffer, it is unfinished or failed its CRC check");
        return false;
    }
    if (!read_state_header(buffer, registry.class_count(), out.header)) return false;
    // The header checks only the dynamic types against the classes; a static one may be any byte.
    for (int32_t i = 0; i < out.header.total_count; ++i) {
        if (int(out.header.types[i]) >= registry.class_count()) {
            log_warning(format("Invalid state buffer, object %1 has type %2, but there are only %3 state classes", i,
                               int32_t(out.header.types[i]), registry.class_count()));
            return false;
        }
    }
    out.objects.reserve(out.header.total_count);
    bool good = StateLoader(registry, buffer, &out.header, 0, &out).run(true);
    if (!good) {
        out.objects.clear();
        out.strings.clear();
    }
    return good;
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
