#include "script/api_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "script/binding.h"
#include "script/script_host.h"
#include "support/test_vm.h"

namespace me {
namespace {

SQInteger fx_nothing(HSQUIRRELVM) { return 0; }

int g_tag_base, g_tag_thing;

// The fixture's callback descriptions; "apifx_on_pong" and "apifx_on_fixed" (a name with an
// id of the callback block, here the last free one) are raised (they have a ScriptName) but not
// described.
const CallbackDoc fx_ping_doc("application object", "apifx_on_ping", "node", "A node pinged.");
ScriptName fx_pong_name("apifx_on_pong");
ScriptName fx_fixed_name("apifx_on_fixed", ScriptNameTable::kFixedIds - 1);

struct Fixture {
    int beta_line = 0, zap_line = 0, quiet_line = 0;
};

// Registers a table, a class with a base, a root value and constants, some without a
// description, once per process (the VM is shared with the other tests).
const Fixture& fixture() {
    static Fixture f;
    static bool done = false;
    if (done) return f;
    done = true;
    ensure_test_vm();
    ScriptValue tools = get_or_create_root_table("ApiFxTools", "Fixture tools.");
    // Registered out of order: the page sorts. A row of a table reports the line of the
    // table's registration call.
    f.beta_line = __LINE__ + 1;
    register_functions(tools, {
        {"beta", fx_nothing},
    });
    register_functions(tools, {{"alpha", fx_nothing, 3, "tsn|o", "Adds a name and a number."}});
    ScriptValue base = register_class(root_table(), nullptr, "ApiFxBase", &g_tag_base, 0, "The base.");
    register_function(base, "ping", fx_nothing, "Pings.");
    ScriptValue thing = register_class(root_table(), &base, "ApiFxThing", &g_tag_thing, 0, "A thing.");
    f.zap_line = __LINE__ + 1;
    register_functions(thing, {
        {"zap", fx_nothing, 1, "x"},
    });
    register_functions(thing, {{"constructor", fx_nothing, -2, "x", "Makes a thing."}});
    register_class(root_table(), nullptr, "ApiFxQuiet", &g_tag_base, 0);  f.quiet_line = __LINE__;
    sq_pushinteger(g_vm, 7);
    ScriptValue seven = ScriptValue::from_stack(g_vm, -1);
    sq_pop(g_vm, 1);
    register_value(root_table(), "APIFX_LIMIT", seven, "The limit.");
    register_constant("APIFX_KEY_A", 3);
    register_constant("APIFX_KEY_B", 9);
    register_constant("APIFX_KEY_C", -2);
    register_constant("APIFX_LONE", 5);
    describe_constants("APIFX_KEY_", "Fixture keys.");
    return f;
}

std::string site(int line) { return "tests/script/api_reference_test.cpp:" + std::to_string(line); }

TEST(ApiReference, RendersTablesClassesValuesConstantsAndCallbacks) {
    fixture();
    ApiReference ref = build_api_reference({"ApiFx"});
    const std::string& md = ref.markdown;
    // Each expected piece in order of the page.
    const char* pieces[] = {
        "## Global values\n\n| Value | Type | Description |\n|---|---|---|\n| `APIFX_LIMIT` | integer 7 | The limit. |\n",
        "## Constants\n",
        "| `APIFX_KEY_*` | 3 constants, -2 to 9 | Fixture keys. |\n",
        "## Table `ApiFxTools`\n\nFixture tools.\n\n| Function | Parameters | Description |\n|---|---|---|\n"
        "| `alpha` | 2: string, number\\|null | Adds a name and a number. |\n"
        "| `beta` | unchecked | — |\n",
        "## Class `ApiFxBase`\n\nThe base.\n\n| Method | Parameters | Description |\n|---|---|---|\n"
        "| `ping` | unchecked | Pings. |\n",
        "## Class `ApiFxQuiet`\n\nNo functions of its own.\n",
        "## Class `ApiFxThing`\n\nDerives from `ApiFxBase` (and has its methods).\n\nA thing.\n\n"
        "| Method | Parameters | Description |\n|---|---|---|\n"
        "| `constructor` | at least 1: any, … | Makes a thing. |\n"
        "| `zap` | none | — |\n\n",
        "## Callbacks\n",
        "| application object | `apifx_on_ping` | node | A node pinged. |\n",
    };
    size_t at = 0;
    for (const char* piece : pieces) {
        size_t found = md.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order:\n" << piece << "\nin:\n" << md;
        at = found + std::string(piece).size();
    }
    // The base's method is listed once, under the base.
    EXPECT_EQ(md.find("`ping`"), md.rfind("`ping`"));
    // Nothing else of the engine slips through the filter.
    EXPECT_EQ(md.find("System"), std::string::npos);
    EXPECT_EQ(md.find("KEY_ESC"), std::string::npos);
}

TEST(ApiReference, ListsEveryBindingWithoutADescription) {
    const Fixture& f = fixture();
    ApiReference ref = build_api_reference({"ApiFx"});
    const std::vector<std::string> expected = {
        "callback \"apifx_on_fixed\" (a ScriptName) has no CallbackDoc",
        "callback \"apifx_on_pong\" (a ScriptName) has no CallbackDoc",
        "constant APIFX_LONE: no describe_constants() prefix covers it",
        site(f.zap_line) + ": ApiFxThing.zap has no description",
        site(f.beta_line) + ": ApiFxTools.beta has no description",
        site(f.quiet_line) + ": class ApiFxQuiet has no description",
    };
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(ref.missing, sorted);
}

TEST(ApiReference, DescribesParameterChecks) {
    struct Case {
        long long nparams;
        const char* mask;
        const char* text;
    } cases[] = {
        {0, "", "unchecked"},
        {0, "ti", "unchecked count: integer"},
        {1, "x", "none"},
        {2, "", "1: any"},
        {3, "xs|on", "2: string|null, number"},
        {4, "x s", "3: string, any, any"},
        {-1, "", "at least 0"},
        {-2, "", "at least 1: any, …"},
        {-3, "x.s", "at least 2: any, string, …"},
        {-2, "tcbfa", "at least 1: function, bool, float, array, …"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe_parameters(c.nparams, c.mask), c.text) << c.nparams << " " << c.mask;
}

}  // namespace
}  // namespace me
