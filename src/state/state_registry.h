// The registry of serializable game-state objects: the classes the scripts declare as
// serializable, the object table whose indices are part of the game state, and the map
// lifecycle that decides which objects may be created and destroyed when. Every broken rule
// is fatal, because a node that breaks one can no longer stay in step with the others.
#pragma once

#include <cstdint>
#include <memory>

#include "core/array.h"
#include "core/object.h"
#include "core/string.h"
#include "core/script_value.h"
#include "state/pointer_index.h"
#include "state/state_buffer.h"

namespace me {

enum class StateMemberType : uint8_t {
    none = 0,
    uint8, uint16, uint32, sint8, sint16, sint32, fixed, boolean, string, ref, weakref,
    uint8_array, uint16_array, uint32_array, sint8_array, sint16_array, sint32_array, fixed_array,
    bool_array, string_array, ref_array, weakref_array,
};
constexpr int kStateMemberTypeCount = 23;

// "uint8", ..., "weakref[]"; "unknown" for code 0 and anything out of range.
const char* state_member_type_name(StateMemberType type);
// The type named by an attribute value, none for an unknown name.
StateMemberType state_member_type_from_name(const char* name);
inline bool is_array_type(StateMemberType t) { return t >= StateMemberType::uint8_array; }
// The scalar type of an array type's elements (the type itself for scalars).
inline StateMemberType element_type(StateMemberType t) {
    return is_array_type(t) ? StateMemberType(uint8_t(t) - 11) : t;
}

struct StateMemberInfo {
    String name;
    HSQMEMBERHANDLE handle{};
    StateMemberType type = StateMemberType::none;
    bool nullable = false;
};

struct StateClassInfo {
    String name;
    uint8_t type_index = 0;
    ScriptValue script_class;
    bool is_static = false;
    bool world_seed = false;
    String destroy_dynamic_callback;  // empty: none
    String post_rollback_callback;    // empty: none
    Array<StateMemberInfo> members;
};

class StateObject : public GameObject {
    ME_DECLARE_CLASS()
public:
    static constexpr uint8_t kNoType = 255;
    static constexpr uint16_t kNoIndex = 65535;

    ~StateObject() override;
    // Stores the instance handle and registers the object.
    void set_instance(const HSQOBJECT& instance) override;
    // Before a rollback destroys the dynamic objects; static objects only.
    virtual void before_rollback() {}
    // Writes the native part right after the object's type byte.
    virtual void save_native(StateBuffer&) {}
    // Reads and checks the native part right after the type byte. It must not change the
    // object yet: a later object may still fail to restore, and then nothing changes.
    virtual bool load_native(StateBuffer&) { return true; }
    // Applies what load_native read, once every object of the buffer was read successfully.
    virtual void commit_native() {}

    uint8_t type_index = kNoType;
    uint16_t object_index = kNoIndex;
    // The instance the object was registered with (the instance handle is cleared before the
    // object is destroyed).
    const void* registered_instance = nullptr;
};

enum class RegistryState : int {
    menu = 0,
    creating_map = 1,
    game = 2,
    rollback_destroy = 3,
    rollback_create = 4,
    rollback_load = 5,
    rollback_finalize = 6,
    destroying_map = 7,
};
const char* state_name(int state);
inline const char* state_name(RegistryState s) { return state_name(int(s)); }

class StateSlots;

class StateRegistry {
public:
    static constexpr int kMaxClasses = 256;
    static constexpr int kMaxObjects = 65535;

    StateRegistry();
    ~StateRegistry();

    // Registers the script class stored under `name` in the root table.
    void register_class(const char* name);
    int class_count() const { return classes_.count(); }
    const StateClassInfo* class_at(int type_index) const {
        return type_index >= 0 && type_index < classes_.count() ? classes_[type_index].get() : nullptr;
    }
    const StateClassInfo* class_of(const StateObject* o) const { return class_at(o->type_index); }

    // The object table in index order; entries are null after a destruction until compaction.
    int object_count() const { return objects_.count(); }
    StateObject* object_at(int index) const { return objects_[index]; }
    StateObject* const* objects() const { return objects_.begin(); }
    // The type index of each entry of the table, side by side (a save reads them all first).
    const uint8_t* types() const { return types_.begin(); }
    // The table index of each registered object by its script instance, kept with the table
    // (a save looks up every reference in it).
    const PointerIndex& instance_index() const { return instance_index_; }
    bool has_holes() const { return holes_; }
    int static_count() const { return static_count_; }
    bool in_tick() const { return in_tick_; }

    // Fills each hole with the object from the end of the table.
    void compact();

    RegistryState state() const { return state_; }
    void set_state(RegistryState s) { state_ = s; }
    // While a rollback drops its temporary references, dynamic objects that nothing references
    // die without ending the run at once: the rollback counts them and then ends the run with a
    // message that says what went wrong.
    void set_counting_unreferenced(bool on) { counting_unreferenced_ = on; }

    void creating_map();
    void map_created();
    void destroying_map();
    void map_destroyed();
    void tick_pregame() { in_tick_ = true; }
    void tick_postgame() {
        compact();
        in_tick_ = false;
    }

    // Called by StateObject.
    void add_object(StateObject* object, const HSQOBJECT& instance);
    void remove_object(StateObject* object);

    StateSlots& slots() { return *slots_; }

private:
    Array<std::unique_ptr<StateClassInfo>> classes_;
    Array<StateObject*> objects_;
    Array<uint8_t> types_;  // the type index of each entry of objects_
    PointerIndex instance_index_;
    RegistryState state_ = RegistryState::menu;
    int static_count_ = -1;
    const StateClassInfo* first_destroyed_static_ = nullptr;
    bool holes_ = false;
    bool in_tick_ = false;
    bool counting_unreferenced_ = false;
    std::unique_ptr<StateSlots> slots_;
};

extern StateRegistry* g_state_registry;

}  // namespace me
