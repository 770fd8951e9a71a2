// Curve resources from their definitions: the stored layout, the time scale, unsorted keys and
// every message of a refused definition.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resources/curve.h"
#include "resources/resource_type.h"
#include "support/test_vm.h"

namespace me {

namespace {

struct CurveFixture : testing::Test {
    void SetUp() override { ensure_test_vm(); }
    // Defines curve `name` (the class named, as tests may add other curve classes) and asks
    // the cache for it; the log is kept.
    Ref<Curve> load(const std::string& keys) {
        // A static counter gives every load a new name, so no load is ever served from an earlier
        // cached curve.
        name = "c" + std::to_string(counter++);
        bool ok = false;
        // The keys text starts with a comma so that it follows the _class entry inside the table.
        run_test_script(("g_curve_defs[\"" + name + "\"] <- { _class = \"Curve\" " + keys + " }; return 0;").c_str(), &ok);
        EXPECT_TRUE(ok) << keys;
        testing::internal::CaptureStdout();
        Ref<ResourceObject> r = get_resource(resource_types::curve, name.c_str());
        log = testing::internal::GetCapturedStdout();
        return Ref<Curve>(cast<Curve>(r.get()));
    }
    std::vector<float> times(const Curve& c) {
        std::vector<float> t;
        // The times are read back through key_time for each of the key_count keys.
        for (int32_t k = 0; k < c.key_count; ++k) t.push_back(c.key_time(k));
        return t;
    }
    static int counter;
    std::string name, log;
};
int CurveFixture::counter = 0;

using Floats = std::vector<float>;

TEST_F(CurveFixture, StoresScaledTimesThenValuesKeyByKey) {
    // Six data values over three keys give two values per key. The data lists each value series in
    // turn, and storage puts all times first, then each key's values together. Key 0 gets 10 and
    // 1, key 1 gets 20 and 2, key 2 gets 30 and 3.
    Ref<Curve> c = load(", keys = [0, 1, 2], data = [10, 20, 30, 1, 2, 3]");
    ASSERT_TRUE(c) << log;
    EXPECT_EQ(c->key_count, 3);
    EXPECT_EQ(c->value_count, 2);
    ASSERT_EQ(c->values.count(), 9);
    EXPECT_EQ(Floats(c->values.begin(), c->values.end()), (Floats{0, 1, 2, 10, 1, 20, 2, 30, 3}));
    EXPECT_EQ(c->key_values(2)[0], 30);
    EXPECT_EQ(c->key_values(2)[1], 3);

    struct Case {
        const char* keys;
        Floats times;
        bool unsorted;
    } cases[] = {
        {", keys = [0, 1, 1.5], data = [5, 6, 7], time_scale = 2", {0, 2, 3}, false},
        {", keys = [0, 1, 1], data = [5, 6, 7]", {0, 1, 1}, false},  // equal times are fine
        {", keys = [3, 1, 2], data = [5, 6, 7], time_scale = -1", {0, 0, 0}, false},
        {", keys = [1, 2], data = [5, 6], time_scale = \"x\"", {1, 2}, false},
        {", keys = [0, \"a\", 4], data = [5, 6, 7]", {0, 0, 4}, false},  // not a number: 0
        // The keys after the first one out of order repeat the last good time.
        {", keys = [0, 2, 1, 5], data = [5, 6, 7, 8]", {0, 2, 2, 2}, true},
        {", keys = [4, 3], data = [5, 6], time_scale = 0.5", {2, 2}, true},
    };
    for (const Case& k : cases) {
        c = load(k.keys);
        ASSERT_TRUE(c) << k.keys << "\n" << log;
        EXPECT_EQ(times(*c), k.times) << k.keys;
        const bool said = log.find("error: Curve '" + name + "': keys are not sorted.") != std::string::npos;
        EXPECT_EQ(said, k.unsorted) << k.keys << "\n" << log;
        // Unsorted keys are only reported. The curve still loads without an "Unable" line.
        EXPECT_EQ(log.find("Unable"), std::string::npos) << log;
    }
}

TEST_F(CurveFixture, RefusedDefinitionsSayWhy) {
    struct Case {
        const char* keys;
        const char* message;
    } cases[] = {
        {", data = [1]", "Curve '%1': Invalid keys."},
        {", keys = null, data = [1]", "Curve '%1': Invalid keys."},
        {", keys = [], data = [1]", "Curve '%1': invalid number of keys."},
        {", keys = 5, data = [1]", "Curve '%1': invalid number of keys."},
        {", keys = [0]", "Curve '%1': Invalid data."},
        {", keys = [0, 1, 2], data = [1, 2, 3, 4]", "Curve '%1': Invalid number of data values."},
        {", keys = [0], data = []", "Curve '%1': Invalid number of data values."},
        {", keys = [0], data = 7", "Curve '%1': Invalid number of data values."},
    };
    for (const Case& k : cases) {
        EXPECT_FALSE(load(k.keys)) << k.keys;
        std::string message = k.message;
        // %1 in each message is replaced by the curve's generated name.
        message.replace(message.find("%1"), 2, name);
        // The reason must be followed directly by the general "Unable to load" line.
        const std::string expected = "error: " + message + "\nerror: Unable to load curve '" + name + "'.";
        EXPECT_NE(log.find(expected), std::string::npos) << k.keys << "\n" << log;
    }
}

}  // namespace

}  // namespace me
