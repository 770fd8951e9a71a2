// Reading state buffers: the header, the check pass that reads every field and changes nothing,
// the restore pass that stores the values, and the decode into plain values.
#include "state/state_serializer.h"

#include "core/format.h"
#include "core/log.h"
#include "script/binding.h"
#include "script/raw_member.h"
#include "script/script_host.h"
#include "state/state_encoding.h"
#include "state/state_registry.h"

namespace me {

namespace {

using namespace state_encoding;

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

// One step of a class's check program (docs/internals.md, "Game state"): a run of members
// whose values take a fixed number of bytes (which every value of their types is valid for), or
// one member that needs more than a length check.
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
    Array<ProgramStep> makes;          // the program that makes the values of every class's members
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
    // Runs the class's check program. `p` is where the step's members start, `q` where the step
    // reads; string_count_ moves only with a string that passed.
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
                ProgramStep step;
                step.member = &m;
                step.op = kOps[size_t(m.type) < size_t(kStateMemberTypeCount) ? size_t(m.type) : 0];
                if (m.nullable) {
                    step.then = step.op;
                    step.op = kOps[kStateMemberTypeCount];
                }
                s_.makes.append(step);
            }
            ProgramStep end;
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
            // The class's make program reads each member's value.
            {
                const ProgramStep* s = s_.makes.begin() + s_.first_make[object->type_index];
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
