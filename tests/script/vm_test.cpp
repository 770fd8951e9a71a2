// Native objects bound to script instances, the name table and the raw array read, exercised
// through a real VM (no window).
#include <gtest/gtest.h>

#include "app/application.h"
#include "app/engine.h"
#include "input/input.h"
#include "script/binding.h"
#include "script/cvars.h"
#include "script/script_host.h"
#include "support/test_vm.h"

namespace me {

// Counts live instances in alive, so tests can see exactly when the native object is destroyed;
// value gives probe_value a fixed number to return.
struct Probe : EngineObject {
    ME_DECLARE_CLASS()
    static int alive;
    Probe() { ++alive; }
    ~Probe() override { --alive; }
    int value = 7;
};
int Probe::alive = 0;
// The parent is EngineObject's class info, so script Probe instances also get set_owner and
// get_owner, which SetUp never registers itself.
ClassInfo Probe::class_info("Probe", "Probe", &EngineObject::class_info);

struct GameProbe : GameObject {
    ME_DECLARE_CLASS()
    static int alive;
    GameProbe() { ++alive; }
    ~GameProbe() override { --alive; }
};
int GameProbe::alive = 0;
ClassInfo GameProbe::class_info("GameProbe", "GameProbe", &GameObject::class_info);

namespace {

// Holds the single native reference that hold keeps. It outlives any script call, so tests drop it
// again with hold(null).
Probe* g_held = nullptr;

// get_self returns null when the call's self is not a Probe. Returning SQ_ERROR then fails the
// call, and the tests expect the message "Expecting Probe".
SQInteger probe_value(HSQUIRRELVM v) {
    Probe* self = get_self<Probe>(v);
    if (!self) return SQ_ERROR;
    sq_pushinteger(v, self->value);
    return 1;
}

// Argument 2 is the first script argument after the environment. get_integer fails on strings and
// null, and twice(2.9) returning 4 shows that a float is truncated to 2 first.
SQInteger probe_twice(HSQUIRRELVM v) {
    SQInteger i;
    if (!get_integer(v, 2, i)) return SQ_ERROR;
    sq_pushinteger(v, i * 2);
    return 1;
}

// Keeps a native reference to the Probe passed in (or drops it when given null).
SQInteger hold(HSQUIRRELVM v) {
    // The old reference is released before the new one is taken, so repeated calls never pile up
    // counts; a null argument leaves g_held null.
    if (g_held) g_held->release();
    g_held = cast<Probe>(native_object_at(v, 2));
    if (g_held) g_held->add_ref();
    return 0;
}

class VmEnvironment : public ::testing::Environment {
public:
    // Runs once before all tests. The bindings are VM-wide state shared by every test here, so
    // each test must leave the VM usable.
    void SetUp() override {
        ensure_test_vm();
        ScriptValue probe = bind_class(Probe::class_info, 0);
        register_function(probe, "constructor", construct_engine_object<Probe>);
        register_function(probe, "value", probe_value);
        // GameProbe is bound with its own size and constructed with construct_game_object, while
        // Probe passes 0. GameObjectLivesInItsInstance relies on that object living and dying with
        // its script instance.
        ScriptValue game_probe = bind_class(GameProbe::class_info, sizeof(GameProbe));
        register_function(game_probe, "constructor", construct_game_object<GameProbe>);
        register_function(root_table(), "twice", probe_twice);
        register_function(root_table(), "hold", hold);
    }
};
// Registering during static initialisation makes SetUp run before any TEST below; gtest takes
// ownership of the environment.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new VmEnvironment);

ScriptValue run(const char* source, bool* ok = nullptr) { return run_test_script(source, ok); }

std::string text(const ScriptValue& v) { return v.is_string() ? v.string() : "<not a string>"; }

// Forces a collection, so objects no longer reachable from script are freed before alive is
// checked.
void collect() { sq_collectgarbage(g_vm); }

}  // namespace

TEST(NameTable, FixedAndRunTimeIds) {
    // These names map to fixed ids, independent of what was interned before.
    EXPECT_EQ(g_names->intern("update"), 41);
    EXPECT_EQ(g_names->intern("handle_xbutton"), 54);
    EXPECT_EQ(g_names->intern("color"), 4);
    // Run-time ids start at 155 (the engine itself may have interned a few names already) and
    // are handed out in order.
    int first = g_names->intern("a_name_nobody_used");
    EXPECT_GE(first, 155);
    EXPECT_EQ(g_names->intern("a_name_nobody_used"), first);
    EXPECT_EQ(g_names->intern("another_new_name"), first + 1);
    EXPECT_EQ(text(g_names->name_object(first)), "a_name_nobody_used");
    // An id out of range in either direction gives a null value, and interning a null value gives
    // -1.
    EXPECT_TRUE(g_names->name_object(10000).is_null());
    EXPECT_TRUE(g_names->name_object(-1).is_null());
    EXPECT_EQ(g_names->intern(ScriptValue()), -1);
}

TEST(Binding, EngineObjectDiesWithItsLastScriptReference) {
    // Comparing against the count taken at the start keeps the check valid even if other tests
    // left Probes alive.
    int before = Probe::alive;
    // The local p is the only reference, so once the script returns the Probe is destroyed and
    // alive is back to before.
    ScriptValue r = run("local p = Probe(); return p.value();");
    EXPECT_EQ(sq_objtointeger(&r.handle()), 7);
    EXPECT_EQ(Probe::alive, before);
}

TEST(Binding, NativeHolderKeepsInstanceAlive) {
    int before = Probe::alive;
    // The table key and the local are both gone by the end of the script, so only hold's add_ref
    // keeps the Probe.
    run("::kept <- {}; local p = Probe(); ::kept[p] <- 5; hold(p); ::kept = null;");
    ASSERT_NE(g_held, nullptr);
    EXPECT_EQ(Probe::alive, before + 1);
    // The script instance survives while the native reference exists: pushing the object
    // yields the same instance every time.
    push_native_object(g_vm, g_held);
    // Both pushes yield the same pInstance, which shows the native object reuses its script
    // instance instead of creating a new one.
    HSQOBJECT a;
    sq_getstackobj(g_vm, -1, &a);
    push_native_object(g_vm, g_held);
    HSQOBJECT b;
    sq_getstackobj(g_vm, -1, &b);
    EXPECT_EQ(a._unVal.pInstance, b._unVal.pInstance);
    sq_pop(g_vm, 2);
    // hold(null) releases the last reference, which must destroy the Probe.
    run("hold(null);");
    EXPECT_EQ(g_held, nullptr);
    EXPECT_EQ(Probe::alive, before);
}

TEST(Binding, NativeObjectPushedLaterGetsOneInstance) {
    int before = Probe::alive;
    // The object is created natively, with its own reference, before any script instance exists;
    // the first push creates the instance, as has_instance then shows.
    Probe* p = new Probe();
    p->add_ref();
    push_native_object(g_vm, p);
    ScriptValue inst = ScriptValue::from_stack(g_vm, -1);
    sq_pop(g_vm, 1);
    EXPECT_TRUE(p->has_instance());
    ScriptValue fn = run("return function(p) { return p.value(); };");
    ScriptValue result;
    ASSERT_TRUE(script_call(&result, nullptr, fn, {inst}));
    EXPECT_EQ(sq_objtointeger(&result.handle()), 7);
    // Dropping the script instance does not free the Probe while the native reference remains; the
    // release below then frees it.
    inst.reset();
    EXPECT_EQ(Probe::alive, before + 1);  // still held natively
    p->release();
    EXPECT_EQ(Probe::alive, before);
}

TEST(Binding, OwnedObjectHeldByScriptSurvivesItsOwner) {
    int before = Probe::alive;
    // The owner and the orphan are held only by locals, so they die when the script returns.
    // ::child keeps the child alive, and its get_owner later yields null.
    ScriptValue r = run(R"(
        local owner = Probe();
        local child = Probe();
        local orphan = Probe();
        child.set_owner(owner);
        child.set_owner(owner);
        orphan.set_owner(owner);
        ::child <- child;
        return child.get_owner() == owner;
    )");
    EXPECT_TRUE(sq_objtobool(&r.handle()));
    // The owner died with the script's locals; the orphan died with it; the child lives.
    EXPECT_EQ(Probe::alive, before + 1);
    // Deleting the global releases the last reference to the child; the script returns v only if
    // the owner reads as null.
    r = run("local v = ::child.value(); local o = ::child.get_owner(); delete ::child; return o == null ? v : -1;");
    EXPECT_EQ(sq_objtointeger(&r.handle()), 7);
    EXPECT_EQ(Probe::alive, before);
}

TEST(Binding, GameObjectLivesInItsInstance) {
    int before = GameProbe::alive;
    // b is dropped from the locals, but its owner a, kept through ::unit_owner, still holds it, so
    // both GameProbes stay alive.
    ScriptValue r = run(R"(
        class Unit extends GameProbe {
            hp = 3;
            constructor() { base.constructor(); hp = 5; }
        }
        local a = Unit();
        local b = Unit();
        b.set_owner(a);
        local ok = b.get_owner() == a;
        b = null;
        ::unit_owner <- a;
        return ok;
    )");
    EXPECT_TRUE(sq_objtobool(&r.handle()));
    EXPECT_EQ(GameProbe::alive, before + 2);  // b is kept by its owner
    // Clearing the global leaves a and b unreachable, but they are only freed after the explicit
    // collection, so the count check comes after collect.
    run("::unit_owner = null;");
    collect();
    EXPECT_EQ(GameProbe::alive, before);
}

TEST(Binding, GameObjectWithoutConstructorHasNoNativeObject) {
    bool ok = true;
    // A subclass constructor that skips base.constructor leaves the instance with no native
    // object, so set_owner reports "Expecting GameObject".
    ScriptValue r = run(R"(
        class Lazy extends GameProbe { constructor() {} }
        return Lazy().set_owner(null);
    )", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(text(r), "Expecting GameObject");
}

TEST(Binding, ArgumentAndSelfErrors) {
    struct Case {
        const char* source;
        const char* expected;
    };
    // Each row calls a method with a wrong self or argument type and checks the exact error text
    // the script receives.
    const Case cases[] = {
        {"return twice(\"x\");", "Expecting integer."},
        {"return twice(null);", "Expecting integer."},
        {"return Probe.value.call({});", "Expecting Probe"},
        {"return Probe.value.call(File());", "Expecting Probe"},
        {"return File.read_line.call(Probe());", "Expecting File"},
        {"return GameProbe.constructor.call(Probe());", "Expecting GameProbe"},
        {"return EngineObject.set_owner.call(GameProbe(), null);", "Expecting T"},
    };
    for (const Case& c : cases) {
        bool ok = true;
        ScriptValue r = run(c.source, &ok);
        EXPECT_FALSE(ok) << c.source;
        EXPECT_EQ(text(r), c.expected) << c.source;
    }
    ScriptValue r = run("return twice(2.9);");
    EXPECT_EQ(sq_objtointeger(&r.handle()), 4);
}

TEST(Binding, RawArrayReadKeepsWeakReferences) {
    // Index 0 holds a weak reference. raw_array_get returns the stored object without resolving it
    // and fails for out-of-range indices on either side.
    ScriptValue arr = run("::target <- [1]; return [::target.weakref(), 5];");
    arr.push(g_vm);
    HSQOBJECT raw;
    ASSERT_TRUE(raw_array_get(g_vm, -1, 0, raw));
    EXPECT_EQ(raw._type, OT_WEAKREF);
    ASSERT_TRUE(raw_array_get(g_vm, -1, 1, raw));
    EXPECT_EQ(raw._type, OT_INTEGER);
    EXPECT_FALSE(raw_array_get(g_vm, -1, 2, raw));
    EXPECT_FALSE(raw_array_get(g_vm, -1, -1, raw));
    // The ordinary read resolves the weak reference.
    sq_pushinteger(g_vm, 0);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(g_vm, -2)));
    EXPECT_EQ(sq_gettype(g_vm, -1), OT_ARRAY);
    sq_pop(g_vm, 2);
}

TEST(ScriptHost, CallBoolOnMissingSlotIsFalseWithWarning) {
    static ScriptName handle_nothing("handle_nothing"), yes("yes");
    // call_bool looks the name up on application_object. The table only has yes, so handle_nothing
    // gives false with a warning on stdout.
    g_script_host->application_object = run("return { yes = function() { return 1; } };");
    testing::internal::CaptureStdout();
    bool missing = call_bool(handle_nothing);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(missing);
    EXPECT_NE(out.find("warning: Failed to call script function handle_nothing, behaving as if it returned false"),
              std::string::npos);
    EXPECT_TRUE(call_bool(yes));
    // The reset keeps this table from staying the application object for later tests.
    g_script_host->application_object.reset();
}

TEST(ScriptHost, EndlessRecursionIsAnErrorThatCatchReceives) {
    struct Case {
        const char* source;
        const char* error;
    };
    const Case cases[] = {
        {"local f; f = function(n) { return f(n + 1) + 1; };"
         "try { f(0); } catch (e) { return e; } return \"no error\";",
         "Stack overflow: more than 10000 nested calls"},
        {"class C { function down(n) { return this.down(n + 1) + 1; } }"
         "try { C().down(0); } catch (e) { return e; } return \"no error\";",
         "Stack overflow: more than 10000 nested calls"},
        {"local a, b; a = function(n) { return b(n) + 1; }; b = function(n) { return a(n + 1) + 1; };"
         "try { a(0); } catch (e) { return e; } return \"no error\";",
         "Stack overflow: more than 10000 nested calls"},
        // Recursion through native calls, or through new threads, nests on the C stack and
        // ends earlier, at the VM's limit for those.
        {"local f; f = function(n) { return [n].map(@(x) f(x + 1))[0]; };"
         "try { f(0); } catch (e) { return e; } return \"no error\";",
         "Native stack overflow"},
        {"local f; f = function(n) { return ::newthread(f).call(n + 1); };"
         "try { f(0); } catch (e) { return e; } return \"no error\";",
         "Native stack overflow"},
    };
    for (const Case& c : cases) {
        // Twice: the VM is whole again after the first overflow.
        for (int round = 0; round < 2; ++round) {
            bool ok = false;
            ScriptValue result = run(c.source, &ok);
            EXPECT_TRUE(ok) << c.source;
            EXPECT_EQ(text(result), c.error) << c.source;
        }
    }
    // Deep but finite recursion, well beyond what a game does, still works after overflows.
    bool ok = false;
    // 9000 nested script calls stay under the 10000-call limit named in the error text, so this
    // must succeed even after the overflows above.
    ScriptValue depth = run("local g; g = function(n) { return n == 0 ? 0 : g(n - 1) + 1; }; return g(9000);", &ok);
    ASSERT_TRUE(ok) << text(depth);
    SQInteger n = 0;
    depth.push(g_vm);
    sq_getinteger(g_vm, -1, &n);
    sq_pop(g_vm, 1);
    EXPECT_EQ(n, 9000);
}

}  // namespace me
