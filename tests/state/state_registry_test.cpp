// Class declarations, the object table and its compaction, and the save-slot table.
#include <gtest/gtest.h>

#include "state/state_slots.h"
#include "state_test_support.h"

namespace me {

namespace {

// Test fixture built on StateTest, whose run, reg and g_vm drive a script VM together with its
// state registry.
class StateRegistryTest : public StateTest {
protected:
    // World seed W, dynamic class D with a name member, a map of one W.
    void start_game() {
        // W is a world seed and thus static; D is dynamic, and only its name member has a type
        // attribute.
        run(R"(
            class W extends StateObject </ world_seed = true /> { name = null; }
            class D extends StateObject { </ type = "string" /> name = null; }
        )");
        // Classes are registered before the map starts, and W is created between creating_map and
        // map_created, so the registry holds one static object at index 0.
        reg().register_class("W");
        reg().register_class("D");
        reg().creating_map();
        run("::t.w <- W();");
        reg().map_created();
    }
    // Names of the objects in table order ("-" for a hole).
    std::string table() {
        std::string s;
        for (int i = 0; i < reg().object_count(); ++i) {
            StateObject* o = reg().object_at(i);
            if (!o) {
                s += "-";
                continue;
            }
            // Each live object must know its own slot in the table.
            EXPECT_EQ(o->object_index, i);
            // Reads the name member through the VM stack; "?" stands in when the lookup fails or
            // the value is not a string.
            sq_pushobject(g_vm, o->instance());
            sq_pushstring(g_vm, "name", -1);
            const SQChar* name = "?";
            if (SQ_SUCCEEDED(sq_get(g_vm, -2)) && sq_gettype(g_vm, -1) == OT_STRING) sq_getstring(g_vm, -1, &name);
            s += name;
            sq_settop(g_vm, sq_gettop(g_vm) - 2);
        }
        return s;
    }
};

}  // namespace

TEST_F(StateRegistryTest, ClassAttributesAndMembers) {
    run(R"(
        class Seed extends StateObject </ world_seed = true, fn_destroy_dynamic_objects = "drop", fn_post_rollback = 5 /> {
            </ type = "uint8", nullable = true /> a = 0;
            </ type = "weakref[]" /> b = null;
            </ note = "not serialized" /> c = 0;
            d = 0;
            function drop() {}
        }
        class Wall extends StateObject </ static_class = true, fn_post_rollback = "again" /> { }
        class Unit extends StateObject { }
    )");
    // Registration order gives each class its type_index: Seed 0, Wall 1, Unit 2.
    reg().register_class("Seed");
    reg().register_class("Wall");
    reg().register_class("Unit");
    ASSERT_EQ(reg().class_count(), 3);
    const StateClassInfo& seed = *reg().class_at(0);
    EXPECT_TRUE(seed.world_seed);
    EXPECT_TRUE(seed.is_static);  // implied by world_seed
    EXPECT_EQ(seed.destroy_dynamic_callback, String("drop"));
    EXPECT_TRUE(seed.post_rollback_callback.empty());  // not a string
    // c carries attributes but no type, and d carries none, so only a and b are members.
    ASSERT_EQ(seed.members.count(), 2);
    for (const StateMemberInfo& m : seed.members) {
        if (m.name == String("a")) {
            EXPECT_EQ(m.type, StateMemberType::uint8);
            EXPECT_TRUE(m.nullable);
        } else {
            EXPECT_EQ(m.name, String("b"));
            EXPECT_EQ(m.type, StateMemberType::weakref_array);
            EXPECT_FALSE(m.nullable);
        }
    }
    const StateClassInfo& wall = *reg().class_at(1);
    EXPECT_TRUE(wall.is_static);
    EXPECT_FALSE(wall.world_seed);
    EXPECT_EQ(wall.post_rollback_callback, String("again"));
    EXPECT_EQ(wall.type_index, 1);
    EXPECT_FALSE(reg().class_at(2)->is_static);
    // An index past the last class gives nullptr.
    EXPECT_EQ(reg().class_at(3), nullptr);
}

TEST_F(StateRegistryTest, TypeNamesAndCodes) {
    EXPECT_EQ(state_member_type_from_name("uint8"), StateMemberType::uint8);
    EXPECT_EQ(state_member_type_from_name("fixed"), StateMemberType::fixed);
    EXPECT_EQ(state_member_type_from_name("weakref[]"), StateMemberType::weakref_array);
    // A name that is not a member type maps to none.
    EXPECT_EQ(state_member_type_from_name("int"), StateMemberType::none);
    // Every code from 1 up converts to its name and back; code 0 is none, whose name is "unknown".
    for (int code = 1; code < kStateMemberTypeCount; ++code)
        EXPECT_EQ(int(state_member_type_from_name(state_member_type_name(StateMemberType(code)))), code);
    EXPECT_STREQ(state_member_type_name(StateMemberType::none), "unknown");
    EXPECT_EQ(element_type(StateMemberType::string_array), StateMemberType::string);
    EXPECT_EQ(element_type(StateMemberType::uint8_array), StateMemberType::uint8);
    // Codes outside the known states, here 8 and -1, give "unknown_state".
    EXPECT_STREQ(state_name(6), "rollback_finalize");
    EXPECT_STREQ(state_name(8), "unknown_state");
    EXPECT_STREQ(state_name(-1), "unknown_state");
}

TEST_F(StateRegistryTest, CompactionMovesTheLastObjectIntoEachHole) {
    start_game();
    // W takes the name A and four D objects follow in creation order, so the table reads ABCDE.
    run("::t.w.name = \"A\"; foreach (n in [\"B\", \"C\", \"D\", \"E\"]) { local o = D(); o.name = n; ::t[n] <- o; }");
    ASSERT_EQ(table(), "ABCDE");
    // Deleting the last script reference frees an object and leaves a hole, while the count stays
    // 5.
    run("delete ::t.B; delete ::t.D;");
    EXPECT_EQ(table(), "A-C-E");
    EXPECT_TRUE(reg().has_holes());
    // Holes are filled from the end: E moves from 4 into hole 1, and the hole at 3 is then past
    // the new end, leaving 3 entries.
    reg().compact();
    EXPECT_EQ(table(), "AEC");  // E's index changed from 4 to 1
    EXPECT_FALSE(reg().has_holes());

    // Removing the last object: the count stays until compaction, which drops it.
    run("delete ::t.C;");
    // The last object leaves a trailing hole; the count stays 3.
    EXPECT_EQ(table(), "AE-");
    reg().tick_pregame();
    EXPECT_TRUE(reg().in_tick());
    // After the pre- and post-game tick the table has dropped its trailing hole and reads AE.
    reg().tick_postgame();
    EXPECT_FALSE(reg().in_tick());
    EXPECT_EQ(table(), "AE");

    // Holes at both ends of a longer run of removals.
    run("foreach (n in [\"F\", \"G\", \"H\"]) { local o = D(); o.name = n; ::t[n] <- o; }");
    ASSERT_EQ(table(), "AEFGH");
    // This leaves holes at 1, 3 and 4: the trailing two are dropped, and F moves from 2 into hole
    // 1.
    run("delete ::t.E; delete ::t.G; delete ::t.H;");
    reg().compact();
    EXPECT_EQ(table(), "AF");
}

// The index of each object by its instance, and the type of each entry, follow creation,
// destruction and compaction.
TEST_F(StateRegistryTest, InstanceIndexAndTypesFollowTheTable) {
    start_game();
    run("class E extends StateObject { }");
    reg().register_class("E");
    // The same linear congruential generator as the pointer index test, seeded with 7, so each run
    // takes the same steps.
    uint32_t r = 7;
    auto next = [&](uint32_t n) {
        r = r * 1103515245 + 12345;
        return (r >> 8) % n;
    };
    run("::t.live <- [];");
    for (int step = 0; step < 400; ++step) {
        // Two steps in three append a D or an E; the rest remove a random element, taken modulo
        // the length to stay in range.
        if (next(3) != 0) run(next(2) ? "::t.live.append(D());" : "::t.live.append(E());");
        else run("if (::t.live.len() > 0) ::t.live.remove(" + std::to_string(next(64)) + " % ::t.live.len());");
        // About one step in five compacts, so objects keep moving while the checks below run.
        if (next(5) == 0) reg().compact();
        int live = 0;
        for (int i = 0; i < reg().object_count(); ++i) {
            if (!reg().object_at(i)) continue;
            ++live;
            // The instance index maps each raw instance pointer to its current table index and
            // must follow every move.
            ASSERT_EQ(reg().instance_index().find(reg().object_at(i)->instance()._unVal.pInstance), i) << step;
            ASSERT_EQ(reg().types()[i], reg().object_at(i)->type_index) << step;
        }
        // Holes have no entry: the index counts only live objects.
        ASSERT_EQ(reg().instance_index().count(), live) << step;
    }
}

TEST_F(StateRegistryTest, MapLifecycle) {
    start_game();
    EXPECT_EQ(reg().state(), RegistryState::game);
    // Only W is static, since it was created while the map was being created.
    EXPECT_EQ(reg().static_count(), 1);
    run("::t.d <- D();");
    EXPECT_TRUE(run("return ::t.w.is_static();").handle()._unVal.nInteger != 0);
    EXPECT_FALSE(run("return ::t.d.is_static();").handle()._unVal.nInteger != 0);
    // The map is torn down in order: destroying_map, dropping the script's references, then
    // map_destroyed, which returns the registry to menu with an empty table.
    reg().destroying_map();
    run("::t <- {};");
    reg().map_destroyed();
    EXPECT_EQ(reg().state(), RegistryState::menu);
    EXPECT_EQ(reg().object_count(), 0);
    // A new map starts from index 0 again.
    reg().creating_map();
    EXPECT_EQ(reg().static_count(), 0);
    run("::t.w <- W();");
    EXPECT_EQ(reg().object_at(0)->object_index, 0);
    reg().map_created();
}

TEST_F(StateRegistryTest, ScriptArgumentErrors) {
    start_game();
    struct Case {
        const char* source;
        const char* error;
    };
    const Case cases[] = {
        {"Network.register_state_class(5);", "Expecting string."},
        {"Network.register_state_class();", "Expecting string."},
        {"StateObject.is_static.call({});", "Expecting StateObject"},
        {"Network.save_state(\"a\", 0);", "Expecting integer."},
        {"Network.save_state(1);", "Expecting integer."},
        {"Network.is_state(null);", "Expecting integer."},
        {"Network.get_state_crc([]);", "Expecting integer."},
        {"Network.delete_state(\"x\");", "Expecting integer."},
    };
    for (const Case& c : cases) {
        bool ok = true;
        // With ok given, a failing script reports false and returns its error message as the
        // value.
        ScriptValue r = run_test_script(c.source, &ok);
        EXPECT_FALSE(ok) << c.source;
        EXPECT_STREQ(r.string(), c.error) << c.source;
    }
}

TEST_F(StateRegistryTest, SaveSlots) {
    start_game();
    StateSlots& slots = reg().slots();
    // Saving to slot 3 grows the table to 4 slots; slots 0 to 2 stay empty, unfinished and with
    // CRC 0.
    save_state(reg(), 3, 0);
    EXPECT_EQ(slots.count(), 4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(slots.get(i), nullptr);
        EXPECT_FALSE(slots.is_finished(i));
        EXPECT_EQ(slots.crc(i), 0u);
    }
    ASSERT_TRUE(slots.is_finished(3));
    // The slot's CRC covers its payload only, without the trailer.
    EXPECT_EQ(slots.crc(3), state_crc32(slots.get(3)->data(), slots.get(3)->payload_size()));
    // Slot 3.9 reads as slot 3, and the CRC reaches the script as a signed 32-bit value
    // sign-extended to 64 bits.
    EXPECT_EQ(run_int("return Network.get_state_crc(3.9);"), int64_t(int32_t(slots.crc(3))));
    EXPECT_TRUE(run("return Network.is_state(3);").handle()._unVal.nInteger != 0);
    // A negative index, an index past the table and an empty slot are all not states.
    EXPECT_FALSE(run("return Network.is_state(-1) || Network.is_state(4) || Network.is_state(1);").handle()
                     ._unVal.nInteger != 0);
    // A slot past the table has CRC 0.
    EXPECT_EQ(run_int("return Network.get_state_crc(99);"), 0);

    // The same game saved again gives the same CRC; a change gives another.
    uint32_t first = slots.crc(3);
    run("Network.save_state(5, 0);");
    // The same game state saved again gives the same CRC.
    EXPECT_EQ(slots.crc(5), first);
    // One more object with a name changes the saved state and so the CRC; slot 3 is overwritten.
    run("::t.d <- D(); ::t.d.name = \"x\"; Network.save_state(3, 0);");
    EXPECT_NE(slots.crc(3), first);
    EXPECT_EQ(slots.count(), 6);

    save_state(reg(), -1, 0);  // ignored
    EXPECT_EQ(slots.count(), 6);
    // Indices outside the table are skipped, and deleting slot 3 empties it without touching slot
    // 5.
    run("Network.delete_state(3); Network.delete_state(100); Network.delete_state(-5);");
    EXPECT_EQ(slots.get(3), nullptr);
    EXPECT_TRUE(slots.is_finished(5));
    // Deleting all states empties every slot but keeps the table at 6 slots.
    run("Network.delete_all_states();");
    EXPECT_EQ(slots.count(), 6);
    EXPECT_EQ(slots.get(5), nullptr);
}

}  // namespace me
