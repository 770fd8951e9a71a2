// The resource cache: lookup by kind and name, class choice, caching, reload after death,
// and the definition key readers.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "resources/resource_type.h"
#include "script/binding.h"
#include "script/script_host.h"
#include "support/test_vm.h"

namespace me {

namespace {

// g_loads counts calls to TestCurve::load. g_alive counts live TestCurve objects, so tests can see
// reloads and destruction.
int g_loads = 0;
int g_alive = 0;

// Stand-ins for resource classes: "curve" has one implementation, "model" two.
struct TestCurve : ResourceObject {
    ME_DECLARE_CLASS()
    TestCurve() { ++g_alive; }
    ~TestCurve() override { --g_alive; }
    // Fails when the definition sets broken to true. Any other definition loads.
    bool load() override {
        ++g_loads;
        return !definition_bool(definition, "broken", false);
    }
    static ResourceObject* create() { return new TestCurve(); }
};
struct TestModelA : ResourceObject {
    ME_DECLARE_CLASS()
    static ResourceObject* create() { return new TestModelA(); }
};
struct TestModelB : ResourceObject {
    ME_DECLARE_CLASS()
    static ResourceObject* create() { return new TestModelB(); }
};

}  // namespace

// Each class_info ties a class to one resource kind: curve gets one implementation and model gets
// two.
ClassInfo TestCurve::class_info("TestCurve", "TestCurve", &ResourceObject::class_info, &TestCurve::create,
                                &resource_types::curve);
ClassInfo TestModelA::class_info("TestModelA", "TestModelA", &ResourceObject::class_info, &TestModelA::create,
                                 &resource_types::model);
ClassInfo TestModelB::class_info("TestModelB", "TestModelB", &ResourceObject::class_info, &TestModelB::create,
                                 &resource_types::model);

namespace {

class ResourceCache : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_test_vm();
        // The engine set the kinds up before these test classes could register; redo it.
        setup_resource_types();
        // "curve" stands in for a kind with exactly one implementation: the engine's own Curve
        // class is set aside while these tests run.
        resource_types::curve.implementations.clear();
        resource_types::curve.implementations.append(&TestCurve::class_info);
        // class_info outlives each test, so the class is bound to the script only the first time.
        if (TestCurve::class_info.script_class.is_null()) bind_class(TestCurve::class_info, 0);
        bool ok = false;
        // ease feeds the key readers. raft names a class that does not implement model, and wall
        // is an empty texture definition.
        run_test_script(R"(
            g_curve_defs.ease <- { points = [1, 2.5, "x"], scale = 3, flag = "yes", name = "ease" };
            g_curve_defs.bad <- { broken = true };
            g_model_defs.ship <- {};
            g_model_defs.boat <- { _class = "TestModelB" };
            g_model_defs.raft <- { _class = "Texture" };
            g_texture_defs.wall <- {};
        )", &ok);
        ASSERT_TRUE(ok);
        // Loads triggered during setup are not counted.
        g_loads = 0;
    }
    // Rebuilding the kinds restores the curve implementations that SetUp replaced, for the tests
    // that run later.
    void TearDown() override { setup_resource_types(); }

    std::string logged(const std::function<void()>& f) {
        testing::internal::CaptureStdout();
        f();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(ResourceCache, SameNameSharesOneObjectAndReloadsAfterDeath) {
    Ref<ResourceObject> a = get_resource(resource_types::curve, "ease");
    Ref<ResourceObject> b = get_resource(resource_types::curve, "ease");
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(g_loads, 1);
    EXPECT_NE(cast<TestCurve>(a.get()), nullptr);
    int alive = g_alive;
    // Releasing both Refs destroys the one shared object, and the next request loads it again.
    a.reset();
    b.reset();
    EXPECT_EQ(g_alive, alive - 1);
    Ref<ResourceObject> c = get_resource(resource_types::curve, "ease");
    ASSERT_TRUE(c);
    EXPECT_EQ(g_loads, 2);
}

TEST_F(ResourceCache, ScriptReferenceKeepsCachedResource) {
    Ref<ResourceObject> a = get_resource(resource_types::curve, "ease");
    // Pushing the object creates its script instance. Storing that instance as held_curve in the
    // root table keeps the resource cached after the native Ref is gone.
    push_native_object(g_vm, a.get());
    sq_pop(g_vm, 1);
    register_value(root_table(), "held_curve", ScriptValue(a->instance()));
    a.reset();
    Ref<ResourceObject> again = get_resource(resource_types::curve, "ease");
    EXPECT_EQ(g_loads, 1);  // still cached: the script held it
    again.reset();
    // Deleting the script hold frees the object, so the next request reloads it.
    run_test_script("delete ::held_curve;");
    get_resource(resource_types::curve, "ease");
    EXPECT_EQ(g_loads, 2);
}

TEST_F(ResourceCache, FailuresAreLoggedAndNotCached) {
    struct Case {
        ResourceType* kind;
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {&resource_types::curve, "missing", "error: Can't load curve 'missing', def not found."},
        {&resource_types::model, "ship",
         "error: Can't load model 'ship', class can be omit if there is only one implementation class. Please "
         "contant the programmer."},
        {&resource_types::model, "raft",
         "error: Can't load model 'raft', class 'Texture' implementing this resource was not found."},
        {&resource_types::texture, "wall", "error: Can't load texture 'wall'."},
        {&resource_types::curve, "bad", "error: TestCurve 'bad' failed to load.\nerror: Can't load curve 'bad'."},
    };
    for (const Case& c : cases) {
        Ref<ResourceObject> r;
        std::string out = logged([&] { r = get_resource(*c.kind, c.name); });
        EXPECT_FALSE(r) << c.name;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    // A failed load is retried on the next request.
    get_resource(resource_types::curve, "bad");
    // The retry counts as the second load, after the one in the loop.
    EXPECT_EQ(g_loads, 2);
    // _class picks TestModelB out of model's two implementations.
    Ref<ResourceObject> boat = get_resource(resource_types::model, "boat");
    EXPECT_NE(cast<TestModelB>(boat.get()), nullptr);
}

TEST_F(ResourceCache, CacheResourceKeepsItForTheRun) {
    // Kind names are matched exactly, so the plural "curves" is unknown.
    std::string out = logged([] { cache_resource("curves", "ease"); });
    EXPECT_NE(out.find("error: Can't cache resource 'ease', unknown resource type 'curves'."), std::string::npos);
    cache_resource("curve", "ease");
    EXPECT_EQ(g_loads, 1);
    Ref<ResourceObject> r = get_resource(resource_types::curve, "ease");
    r.reset();
    get_resource(resource_types::curve, "ease");
    // The resource kept by cache_resource survives its last Ref, so no second load happens.
    EXPECT_EQ(g_loads, 1);
}

TEST_F(ResourceCache, AddDefinitionReplacesWithWarning) {
    ScriptValue def = add_definition(resource_types::curve, "fresh");
    // A new definition carries its own name under _name. Adding the same name again logs an
    // override warning.
    EXPECT_STREQ(definition_string(def, "_name"), "fresh");
    std::string out = logged([] { add_definition(resource_types::curve, "fresh"); });
    EXPECT_NE(out.find("warning: Overriding curve def 'fresh'."), std::string::npos) << out;
}

TEST_F(ResourceCache, DefinitionKeyReaders) {
    bool ok;
    ScriptValue def = run_test_script("return g_curve_defs.ease;", &ok);
    EXPECT_EQ(definition_number(def, "scale", 1), 3.0f);
    // A value that is not a number gives the default, just as an absent key does.
    EXPECT_EQ(definition_number(def, "name", 4), 4.0f);   // not a number
    EXPECT_EQ(definition_number(def, "absent", 5), 5.0f);
    EXPECT_TRUE(definition_bool(def, "flag", false));     // a string is true
    EXPECT_FALSE(definition_bool(def, "absent", false));
    float points[4] = {9, 9, 9, 9};
    // Up to four numbers are read from the array. Non-numbers and slots past the array's end keep
    // what the caller put there.
    EXPECT_TRUE(definition_numbers(def, "points", points, 4));
    EXPECT_EQ(points[0], 1.0f);
    EXPECT_EQ(points[1], 2.5f);
    EXPECT_EQ(points[2], 9.0f);  // "x" keeps the default
    EXPECT_EQ(points[3], 9.0f);  // beyond the array
    // A key whose value is not an array is refused.
    EXPECT_FALSE(definition_numbers(def, "scale", points, 1));
}

}  // namespace
}  // namespace me
