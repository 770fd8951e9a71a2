// Writing a state buffer (write_state): per class a plan of which member slots to read and
// fetch ahead, and a write program that puts each member's bytes down; with a text, the
// readable form of the same state through StateText.
#include "state/state_serializer.h"

#include <cstring>
#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "script/binding.h"
#include "script/raw_member.h"
#include "script/script_host.h"
#include "state/state_encoding.h"
#include "state/state_registry.h"
#include "state/state_text.h"

namespace me {

namespace {

using namespace state_encoding;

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

// The size of the last state written; the next buffer starts with that capacity, so that a
// game saving every tick grows its buffer once.
int32_t g_last_state_size = 0;

constexpr int32_t kMaxGather = 32;

// How the writer reads and writes the members of one class: which members are plain fields
// (read by their slot index in one gather), which hold something worth fetching ahead, and the
// program that writes them (docs/internals.md, "Game state", describes the step programs).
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
    ProgramStep steps[kMaxGather + 1];  // one per member, then the end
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
    StateWriter(StateRegistry& registry, StateBuffer& out, StateText* text)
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
            text_->header_line("static_count", statics);
            text_->header_line("count", count);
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
            if (text_) text_->header_line(reg_.class_at(type)->name, run);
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
                ProgramStep& step = plan.steps[k];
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
    // written by the class's write program; the others by write_object.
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
            const ProgramStep* s = plan.steps;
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
        text_->begin_object(cls.name, int32_t(object.object_index));
        for (const StateMemberInfo& m : cls.members) {
            HSQOBJECT value;
            if (!raw_member_get(object.instance(), m.handle, value))
                log_fatal_error(format("Failed to get member %1 of class %2", m.name, cls.name));
            if (m.nullable) {
                bool null = is_null_member(m, value);
                out_.write_u8(null ? 0 : 1);
                if (null) {
                    text_->null_member(m.name);
                    continue;
                }
            }
            text_->begin_member(m.name);
            if (is_array_type(m.type)) write_array(m, cls, value, text_);
            else write_scalar(m.type, m, cls, value, text_);
            text_->end_member();
        }
        text_->end_object();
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

    void write_array(const StateMemberInfo& m, const StateClassInfo& cls, const HSQOBJECT& value, StateText* text) {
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
        text->begin_array(int64_t(n));
        for (SQInteger i = 0; i < n; ++i) {
            text->begin_element();
            write_scalar(t, m, cls, elements[i], text);
        }
        text->end_array();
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
                      StateText* text) {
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
                if (text) text->boolean(b);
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
                       StateText* text) {
        auto range = [&](int64_t lo, int64_t hi, const char* name) {
            if (v < lo || v > hi)
                log_fatal_error(format("Value %1 of integer %2 of class %3 is out of %4 range", v, m.name, cls.name, name));
        };
        uint32_t bits = uint32_t(uint64_t(v));
        switch (t) {
            case StateMemberType::uint8:
                range(0, 255, "UINT8");
                out_.write_u8(bits);
                if (text) text->integer(t, v);
                return;
            case StateMemberType::uint16:
                range(0, 65535, "UINT16");
                out_.write_u16(bits);
                if (text) text->integer(t, v);
                return;
            case StateMemberType::sint8:
                range(-128, 127, "SINT8");
                out_.write_u8(bits & 0xFF);
                if (text) text->integer(t, v);
                return;
            case StateMemberType::sint16:
                range(-32768, 32767, "SINT16");
                out_.write_u16(bits & 0xFFFF);
                if (text) text->integer(t, v);
                return;
            case StateMemberType::uint32:
                out_.write_u32(bits);
                if (text) text->integer(t, v);
                return;
            case StateMemberType::sint32:
                out_.write_u32(bits);
                if (text) text->integer(t, v);
                return;
            default:  // fixed
                out_.write_u32(bits);
                if (text) text->integer(t, v);
                return;
        }
    }

    void write_string(const StateMemberInfo& m, const StateClassInfo& cls, const HSQOBJECT& value, StateText* text) {
        if (value._type == OT_NULL) {
            out_.write_short_count(0);
            if (text) text->null_value();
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
        if (text) text->string(data, int32_t(length));
    }

    void write_reference(const StateMemberInfo& m, const StateClassInfo& cls, const HSQOBJECT& target, StateText* text) {
        if (target._type == OT_NULL) {
            out_.write_u16(0);
            if (text) text->null_value();
            return;
        }
        int32_t index = target._type == OT_INSTANCE ? objects_.find(target._unVal.pInstance) : -1;
        if (index < 0) reference_outside_table(m, cls, target);
        out_.write_u16(uint32_t(index) + 1);
        if (text) text->reference(reg_.class_of(reg_.object_at(index))->name, index);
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
    StateText* text_;
    WriterScratch own_scratch_;  // when a save runs inside another (never in practice)
    WriterScratch& s_;
    const PointerIndex& objects_;  // instance → table index
    const RawLayout layout_ = raw_layout(g_vm);
    PointerIndex& strings_;
    int32_t string_count_ = 1;
};

}  // namespace

void write_state(StateRegistry& registry, StateBuffer& out, String* text) {
    if (!text) {
        StateWriter(registry, out, nullptr).run();
        return;
    }
    StateText dump(*text);
    StateWriter(registry, out, &dump).run();
}

}  // namespace me
