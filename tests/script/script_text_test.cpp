// Script values as text: the language's own conversion (null aside) and the exact one of the
// network log, from one routine.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "script/script_host.h"
#include "script/script_text.h"
#include "support/test_vm.h"

namespace me {

namespace {

// Classes and tables whose "_tostring" behaves in each possible way.
const char kFixtures[] = R"(
class Named { function _tostring() { return "named\x00!"; } }
class Plain { x = 1; }
class Counted { function _tostring() { return 5; } }
class Raising { function _tostring() { throw "no text"; } }
::text_table <- {}.setdelegate({ function _tostring() { return "a table"; } });
)";

ScriptValue evaluate(const std::string& expression) {
    bool ok = false;
    ScriptValue v = run_test_script(("return " + expression + ";").c_str(), &ok);
    EXPECT_TRUE(ok) << expression;
    return v;
}

struct Converted {
    bool ok;
    std::string text;
    std::string failed_type;
};

Converted convert(const ScriptValue& value, const ScriptTextStyle& style) {
    HSQUIRRELVM v = g_vm;
    SQInteger top = sq_gettop(v);
    value.push(v);
    String out;
    const char* failed = "";
    Converted c;
    c.ok = append_script_values(v, top + 1, style, out, &failed);
    EXPECT_EQ(sq_gettop(v), top + 1) << "the stack changed";
    sq_settop(v, top);
    c.text = std::string(out.data(), size_t(out.length()));
    c.failed_type = failed;
    return c;
}

// The VM's own text of a value, when its conversion succeeds.
bool vm_text(const ScriptValue& value, std::string& out) {
    HSQUIRRELVM v = g_vm;
    SQInteger top = sq_gettop(v);
    value.push(v);
    bool ok = SQ_SUCCEEDED(sq_tostring(v, -1));
    if (ok) {
        const SQChar* s = nullptr;
        sq_getstring(v, -1, &s);
        out.assign(s, size_t(sq_getsize(v, -1)));
    }
    sq_settop(v, top);
    return ok;
}

std::string address_text(const ScriptValue& value, const char* type) {
    char b[96];
    std::snprintf(b, sizeof b, "(%s : 0x%p)", type, reinterpret_cast<void*>(value.handle()._unVal.raw));
    return b;
}

}  // namespace

TEST(ScriptText, ValuesInBothStyles) {
    ensure_test_vm();
    bool ok = false;
    run_test_script(kFixtures, &ok);
    ASSERT_TRUE(ok);

    // `language` and `exact` are the expected texts; "@type" stands for "(type : 0x<address>)"
    // and an `exact` starting with "!" for a failure naming the type after it.
    using namespace std::string_literals;
    struct Case {
        const char* expression;
        std::string language;
        std::string exact;
    };
    const Case cases[] = {
        {"0.1", "0.1", "0.10000000149012"},
        {"1e20", "1e+20", "1.0000000200409e+20"},
        {"-0.0", "-0", "-0"},
        // Single-precision neighbours that six digits cannot tell apart.
        {"1.0000001", "1", "1.0000001192093"},
        {"1.0000002", "1", "1.0000002384186"},
        {"2.5", "2.5", "2.5"},
        {"2147483647", "2147483647", "2147483647"},
        {"-2147483647 - 1", "-2147483648", "-2147483648"},
        {"4294967296", "4294967296", "4294967296"},
        {"9223372036854775807", "9223372036854775807", "9223372036854775807"},
        {"-9223372036854775807 - 1", "-9223372036854775808", "-9223372036854775808"},
        {"0", "0", "0"},
        {"true", "true", "true"},
        {"false", "false", "false"},
        {"null", "null", "null"},
        {"\"\"", "", ""},
        {"\"text with\\x00zero\"", "text with\0zero"s, "text with\0zero"s},
        {"Named()", "named\0!"s, "named\0!"s},
        {"::text_table", "a table", "a table"},
        {"Plain()", "@instance", "@instance"},
        {"{ a = 1 }", "@table", "@table"},
        {"[1, 2]", "@array", "@array"},
        {"Plain", "@class", "@class"},
        {"Counted()", "@instance", "!integer"},
        {"Raising()", "@instance", "!instance"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        ScriptValue value = evaluate(c.expression);
        auto expected = [&](const std::string& e) { return e[0] == '@' ? address_text(value, e.c_str() + 1) : e; };

        Converted language = convert(value, kScriptTextLanguage);
        EXPECT_TRUE(language.ok);
        EXPECT_EQ(language.text, expected(c.language));
        // Apart from null, this is exactly what the VM itself makes of the value.
        std::string own;
        if (!value.is_null() && vm_text(value, own)) {
            EXPECT_EQ(language.text, own);
        }

        Converted exact = convert(value, kScriptTextExact);
        if (c.exact[0] == '!') {
            EXPECT_FALSE(exact.ok);
            EXPECT_EQ(exact.failed_type, c.exact.substr(1));
        } else {
            EXPECT_TRUE(exact.ok);
            EXPECT_EQ(exact.text, expected(c.exact));
        }
    }
}

// Several values are concatenated without separators; a strict failure stops at the value
// that has no text.
TEST(ScriptText, ArgumentsAreConcatenated) {
    ensure_test_vm();
    bool ok = false;
    run_test_script(kFixtures, &ok);
    ASSERT_TRUE(ok);
    HSQUIRRELVM v = g_vm;
    SQInteger top = sq_gettop(v);
    ScriptValue last;
    for (const char* e : {"\"a\"", "1", "null", "0.5", "Named()", "Counted()"}) {
        last = evaluate(e);
        last.push(v);
    }
    String out;
    EXPECT_TRUE(append_script_values(v, top + 1, kScriptTextLanguage, out));
    EXPECT_EQ(std::string(out.data(), size_t(out.length())),
              std::string("a1null0.5named\0!", 16) + address_text(last, "instance"));
    String exact;
    const char* failed = nullptr;
    EXPECT_FALSE(append_script_values(v, top + 1, kScriptTextExact, exact, &failed));
    EXPECT_STREQ(failed, "integer");
    EXPECT_EQ(sq_gettop(v), top + 6);
    sq_settop(v, top);
}

}  // namespace me
