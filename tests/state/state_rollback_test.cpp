// Slots that a rollback or a world load must refuse before anything changes, a world object
// loaded into a new map, and deferred call records that let go of their values.
#include <gtest/gtest.h>

#include <functional>

#include "app/application.h"
#include "app/engine.h"
#include "core/format.h"
#include "state/state_rollback.h"
#include "state/state_slots.h"
#include "state_test_support.h"

namespace me {

namespace {

using Bytes = std::vector<uint8_t>;

class StateRollback : public StateTest {
protected:
    // World W (units: ref[]), static S (name), two dynamic D (peer: nullable ref), the second
    // pointing at the first. Payload layout:
    //   0  static count 2, object count 4      4  runs (1,W) (1,S) (2,D)
    //   10 W: type, units [2 refs]             17 S: type, string 1 "s"
    //   21 D0: type, null flag 0               23 D1: type, flag 1, ref 00 03
    void start_game() {
        run(R"(
            class W extends StateObject </ world_seed = true, fn_destroy_dynamic_objects = "drop" /> {
                </ type = "ref[]" /> units = null;
                constructor() { base.constructor(); units = []; }
                function drop() { units = []; }
            }
            class S extends StateObject </ static_class = true /> { </ type = "string" /> name = "s"; }
            class D extends StateObject { </ type = "ref", nullable = true /> peer = null; }
        )");
        for (const char* c : {"W", "S", "D"}) reg().register_class(c);
        reg().creating_map();
        run("::t.w <- W(); ::t.s <- S();");
        reg().map_created();
        run("::t.w.units = [D(), D()]; ::t.w.units[1].peer = ::t.w.units[0]; ::t.d0 <- ::t.w.units[0].weakref();");
    }
    // A weak reference read from a table slot is its target, or null once that died.
    bool first_unit_alive() { return run_int("return ::t.d0 != null ? 1 : 0;") == 1; }
};

}  // namespace

TEST_F(StateRollback, PayloadLayoutOfTheFixture) {
    start_game();
    EXPECT_EQ(save(), (Bytes{0, 2, 0, 4, 1, 0, 1, 1, 2, 2, 0, 0, 2, 0, 3, 0, 4, 1, 1, 1, 's', 2, 0, 2, 1, 0, 3}));
}

// Each slot is refused with its warnings; the game keeps every object and value.
TEST_F(StateRollback, RefusedSlotsChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;  // applied to a good payload; null: slot left unfinished
        const char* warnings;
    };
    const char* kRefused = "Saved buffer at slot index 1 does not match current world seed\n";
    const Case cases[] = {
        {"unfinished", nullptr, "Saved buffer at slot index 1 is not finished\n"},
        {"static class after the statics", [](Bytes& b) { b[9] = 1; },
         "Mismatching world saved in state buffer, saved object at index 2 has static type S after the static "
         "objects\n"},
        {"other static count", [](Bytes& b) { b[1] = 1; },
         "Mismatching world saved in state buffer, saved world has 1 static objects, current world has 2 static "
         "objects\n"},
        {"run across the statics", [](Bytes& b) { b[6] = 2; },
         "Invalid state buffer, 1 RLE-compressed types left at the end of the static type section\n"},
        {"run longer than the objects", [](Bytes& b) { b[8] = 3; },
         "Invalid state buffer, error while reading dynamic object types\n"},
        {"reference past the table", [](Bytes& b) { b[26] = 9; },
         "Invalid object index 9 read from buffer while loading reference value, there are only 4 objects\n"
         "Failed to load member peer of class D, type ref\n"
         "Error restoring state of script object 3 of type D\n"},
        {"truncated", [](Bytes& b) { b.pop_back(); },
         "Stream error while reading object index\n"
         "Failed to load member peer of class D, type ref\n"
         "Error restoring state of script object 3 of type D\n"},
        {"byte left over", [](Bytes& b) { b.push_back(0); },
         "1 bytes of unused data still remaining in state buffer after all objects have been restored\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        start_game();
        Bytes before = save();
        Bytes payload = before;
        StateBuffer& slot = reg().slots().create(1);
        if (c.change) {
            c.change(payload);
            slot = finished(payload);
        } else {
            slot.write_bytes(payload.data(), int32_t(payload.size()));
        }
        std::string expected = c.warnings;
        if (c.change) expected += kRefused;
        EXPECT_EQ(warnings_of([&] { rollback(reg(), 1); }), expected);
        EXPECT_EQ(reg().state(), RegistryState::game);
        EXPECT_TRUE(first_unit_alive()) << "objects were re-created";
        EXPECT_EQ(save(), before);
    }
}

// The slot's buffer is copied first: a destroy callback that deletes the slot being rolled back
// to must not pull the data away under the rollback.
TEST_F(StateRollback, CallbackDeletingTheSlot) {
    run(R"(
        class W extends StateObject </ world_seed = true, fn_destroy_dynamic_objects = "drop" /> {
            </ type = "ref[]" /> units = null;
            function drop() { units = []; Network.delete_state(1); Network.save_state(2, 0); }
        }
        class D extends StateObject { </ type = "uint16" /> hp = 0; }
    )");
    reg().register_class("W");
    reg().register_class("D");
    reg().creating_map();
    run("::t.w <- W();");
    reg().map_created();
    run("::t.w.units = [D(), D()]; ::t.w.units[1].hp = 300;");
    save_state(reg(), 1, 0);
    Bytes saved = save();
    run("::t.w.units[1].hp = 5; ::t.w.units.append(D());");
    rollback(reg(), 1);
    EXPECT_EQ(save(), saved);
    EXPECT_FALSE(reg().slots().is_finished(1));
}

TEST_F(StateRollback, WorldObjectLoadsIntoANewMap) {
    run(R"(
        class W extends StateObject </ world_seed = true /> { </ type = "string" /> title = "none"; }
        class Other extends StateObject </ world_seed = true /> { }
        class S extends StateObject </ static_class = true /> { }
    )");
    for (const char* c : {"W", "Other", "S"}) reg().register_class(c);
    reg().creating_map();
    run("::t.w <- W(); ::t.w.title = \"arena\"; ::t.s <- S();");
    reg().map_created();
    save_state(reg(), 0, 0);
    // A finished buffer cut short inside the world object's title (and without S's type byte).
    Bytes cut = save();
    cut.resize(cut.size() - 4);
    reg().slots().create(2) = finished(cut);
    reg().slots().create(3).write_u16(0);  // never finished
    reg().slots().create(4) = finished({0, 0, 0, 0});

    auto new_map = [&](const char* world) {
        reg().destroying_map();
        run("::t <- {};");
        reg().map_destroyed();
        reg().creating_map();
        run(std::string("::t.w <- ") + world + "();");
    };
    new_map("W");
    const char* kRefused = "Saved buffer at slot index %1 does not match current world type\n";
    auto refused = [&](int slot) { return std::string(format(kRefused, slot).c_str()); };
    struct Case {
        int slot;
        std::string warnings;
    };
    const Case cases[] = {
        {7, "Invalid slot index 7\n"},
        {-1, "Invalid slot index -1\n"},
        {3, "Saved buffer at slot index 3 is not finished\n"},
        {4, "Mismatching world saved in state buffer, it holds no world object\n" + refused(4)},
        {2, "Stream error while reading string data\nFailed to load member title of class W, type string\n"
            "Error restoring state of script object 0 of type W\nFailed to load the world object\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        bool ok = true;
        EXPECT_EQ(warnings_of([&] { ok = load_world_object(reg(), c.slot); }), c.warnings);
        EXPECT_FALSE(ok);
        EXPECT_EQ(run_int("return ::t.w.title == \"none\" ? 1 : 0;"), 1);
    }

    ASSERT_TRUE(load_world_object(reg(), 0));
    EXPECT_EQ(run_int("return ::t.w.title == \"arena\" ? 1 : 0;"), 1);
    EXPECT_EQ(reg().state(), RegistryState::creating_map);

    // The world object must be the only object, of the saved type.
    run("::t.s <- S();");
    EXPECT_EQ(warnings_of([&] { EXPECT_FALSE(load_world_object(reg(), 0)); }),
              "2 state objects exist, but the world object should be the only one created at this point\n" +
                  refused(0));
    new_map("Other");
    EXPECT_EQ(warnings_of([&] { EXPECT_FALSE(load_world_object(reg(), 0)); }),
              "Mismatching world saved in state buffer, saved world object has type 0, while current world object "
              "has type 1\n" +
                  refused(0));
}

// A deferred call record that has run holds neither its function nor its argument, so an
// object passed to an earlier call dies as soon as the scripts drop it.
TEST_F(StateRollback, DeferredCallRecordsLetGoOnceRun) {
    ensure_test_vm();
    ScriptValue saved_app = g_script_host->application_object;
    g_script_host->application_object = run("return {};");
    ScriptValue object = run("::t.obj <- {}; ::t.seen <- ::t.obj.weakref(); return ::t.obj;");
    ScriptValue first = run("return function(x) { ::t.got <- x == ::t.obj; };");
    ScriptValue second = run("return function() { delete ::t.obj; ::t.alive <- ::t.seen != null; };");
    defer_call(first, &object);
    object.reset();
    defer_call(second);
    run_deferred_calls();
    g_script_host->application_object = saved_app;
    EXPECT_TRUE(g_app->deferred_calls.empty());
    EXPECT_EQ(run_int("return ::t.got ? 1 : 0;"), 1);
    EXPECT_EQ(run_int("return ::t.alive ? 1 : 0;"), 0);
}

}  // namespace me
