/*
 * Checks the console-variable registry: leading-number parsing, how a CVar keeps its text, integer
 * and floating fields in step for each CVarType, how load_config_text turns lines into trimmed
 * key/value pairs, and how config_text writes back only saved values. Each test builds its own
 * CVarRegistry, so no state passes between tests. The helpers only adapt String and string_view to
 * std::string. In the Flags and CVarSave tests the order of calls matters: registration, a normal
 * load and a boot-mode load each change whether kSaved is set.
 */
#include "script/cvars.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

namespace {

using me::CVar;
using me::CVarRegistry;
using me::CVarType;
using me::String;

// Copies by the explicit length rather than up to a terminator, so embedded zeros and unterminated
// data survive the comparison.
std::string str(const String& s) { return std::string(s.data(), size_t(s.length())); }

// boot_mode defaults to false, so most tests load a user configuration; Flags and CVarSave pass
// true to check that boot-mode loads leave kSaved off.
void load(CVarRegistry& reg, std::string_view text, bool boot_mode = false) {
    reg.load_config_text(text.data(), text.size(), boot_mode);
}

// Returns "<missing>" when find gives null, so a failed lookup shows up as a text mismatch instead
// of a null dereference.
std::string text_of(const CVarRegistry& reg, const char* name) {
    const CVar* c = reg.find(name);
    return c ? str(c->text) : "<missing>";
}

// --- Conversions -----------------------------------------------------------------------------

TEST(CVarParse, LeadingNumbers) {
    struct Case {
        const char* text;
        int64_t integer;
        double floating;
    };
    // The integer reading stops at the first non-digit and so truncates toward zero: "3.9" gives 3
    // and "-2.7" gives -2. The float reading takes a fraction and an exponent, so "1e3" is 1 as an
    // integer but 1000.0 as a float. Text with no leading number, including empty text, gives
    // zero, and "9000000000" checks that the integer result is 64-bit.
    const Case cases[] = {
        {"42", 42, 42.0},        {"42abc", 42, 42.0}, {"-8", -8, -8.0},     {"3.9", 3, 3.9},
        {"-2.7", -2, -2.7},      {"abc", 0, 0.0},     {"", 0, 0.0},         {".5", 0, 0.5},
        {"1e3", 1, 1000.0},      {"007", 7, 7.0},     {"2.5x", 2, 2.5},     {"x1", 0, 0.0},
        {"9000000000", 9000000000, 9e9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(me::parse_leading_integer(c.text), c.integer);
        EXPECT_DOUBLE_EQ(me::parse_leading_float(c.text), c.floating);
    }
    // A null pointer is accepted and reads as zero instead of crashing.
    EXPECT_EQ(me::parse_leading_integer(nullptr), 0);
    EXPECT_EQ(me::parse_leading_float(nullptr), 0.0);
}

// Holds the three views a CVar keeps of one value; every case checks all three together.
struct Expected {
    const char* text;
    int32_t integer;
    float floating;
};

// EXPECT_FLOAT_EQ allows a few ULPs, so values such as 0.1f that have no exact binary form still
// match.
void expect_value(const CVar& c, const Expected& e) {
    EXPECT_EQ(str(c.text), e.text);
    EXPECT_EQ(c.integer, e.integer);
    EXPECT_FLOAT_EQ(c.floating, e.floating);
}

TEST(CVarValue, SetFromTextByType) {
    struct Case {
        CVarType type;
        const char* input;
        Expected expected;
    };
    // The type decides the stored text. String keeps the input verbatim and only derives the
    // numbers. Boolean stores "1" when the leading integer is non-zero and "0" otherwise, so "0.9"
    // and "true" give 0 while "-1" gives 1. Integer rewrites the text from the truncated integer,
    // so "007" becomes "7". Floating rewrites it from the parsed float in short form, so "2.50"
    // becomes "2.5" and "1e3" becomes "1000".
    const Case cases[] = {
        {CVarType::string, "12abc", {"12abc", 12, 12.0f}},
        {CVarType::string, "2.75", {"2.75", 2, 2.75f}},
        {CVarType::string, "hello", {"hello", 0, 0.0f}},
        {CVarType::string, "", {"", 0, 0.0f}},
        {CVarType::boolean, "1", {"1", 1, 1.0f}},
        {CVarType::boolean, "0", {"0", 0, 0.0f}},
        {CVarType::boolean, "2", {"1", 1, 1.0f}},
        {CVarType::boolean, "-1", {"1", 1, 1.0f}},
        {CVarType::boolean, "yes", {"0", 0, 0.0f}},
        {CVarType::boolean, "true", {"0", 0, 0.0f}},
        {CVarType::boolean, "0.9", {"0", 0, 0.0f}},
        {CVarType::boolean, "1.5", {"1", 1, 1.0f}},
        {CVarType::integer, "2.5", {"2", 2, 2.0f}},
        {CVarType::integer, "-3x", {"-3", -3, -3.0f}},
        {CVarType::integer, "007", {"7", 7, 7.0f}},
        {CVarType::integer, "abc", {"0", 0, 0.0f}},
        {CVarType::floating, "2.50", {"2.5", 2, 2.5f}},
        {CVarType::floating, "-2.7", {"-2.7", -2, -2.7f}},
        {CVarType::floating, "0.1", {"0.1", 0, 0.1f}},
        {CVarType::floating, "1e3", {"1000", 1000, 1000.0f}},
        {CVarType::floating, "100", {"100", 100, 100.0f}},
        {CVarType::floating, "nope", {"0", 0, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << ", text \"" << c.input << "\"");
        // A fresh CVar is made for each case and typed before set_from_text, because the
        // conversion uses the type at the time of the call.
        CVar v;
        v.type = c.type;
        v.set_from_text(c.input);
        expect_value(v, c.expected);
    }
}

TEST(CVarValue, SetIntegerAndFloatKeepAllThreeInStep) {
    struct Case {
        CVarType type;
        bool use_float;
        float value;
        Expected expected;
    };
    // Setting a number rewrites the text and both numbers by the same type rules as text input.
    // Integer truncates 2.9 and -2.9 toward zero, boolean collapses 5 and 2.5 to 1, and a string
    // CVar set to 2.5 gets the text "2.5" and the integer 2.
    const Case cases[] = {
        {CVarType::string, false, 5, {"5", 5, 5.0f}},
        {CVarType::string, true, 2.5f, {"2.5", 2, 2.5f}},
        {CVarType::boolean, false, 5, {"1", 1, 1.0f}},
        {CVarType::boolean, false, 0, {"0", 0, 0.0f}},
        {CVarType::boolean, true, 2.5f, {"1", 1, 1.0f}},
        {CVarType::integer, false, -12, {"-12", -12, -12.0f}},
        {CVarType::integer, true, 2.9f, {"2", 2, 2.0f}},
        {CVarType::integer, true, -2.9f, {"-2", -2, -2.0f}},
        {CVarType::floating, false, -3, {"-3", -3, -3.0f}},
        {CVarType::floating, true, 0.25f, {"0.25", 0, 0.25f}},
        {CVarType::floating, true, -7.5f, {"-7.5", -7, -7.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << (c.use_float ? ", set_float " : ", set_integer ")
                                        << c.value);
        CVar v;
        v.type = c.type;
        // Seeding every field with 999 shows that no field keeps a stale value after the setter
        // runs.
        v.set_from_text("999");
        if (c.use_float) v.set_float(c.value);
        else v.set_integer(int32_t(c.value));
        expect_value(v, c.expected);
    }
}

// --- Configuration text ----------------------------------------------------------------------

TEST(CVarConfigText, LinesKeysAndValues) {
    struct Case {
        std::string text;
        std::map<std::string, std::string> expected;  // every CVar the text creates
    };
    // Lines end at \n, \r or \r\n, and empty lines are skipped. A line with no '=' or an empty
    // trimmed key is ignored. Key and value are trimmed of spaces and tabs but keep inner spaces,
    // and the first '=' splits the line, so "k==" gives the value "=". One outer pair of quotes is
    // removed only when a value of two or more characters starts and ends with a quote, so a lone
    // or unbalanced quote stays. A repeated key keeps its last value.
    const Case cases[] = {
        {"a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
        {"a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
        {"a=1\rb=2\r", {{"a", "1"}, {"b", "2"}}},
        {"a=1\n\r\nb=2", {{"a", "1"}, {"b", "2"}}},
        {"a=1\r\r\nb=2\n\n", {{"a", "1"}, {"b", "2"}}},
        {"junk line\na=1\n", {{"a", "1"}}},
        {"   = 5\na=1", {{"a", "1"}}},
        {"=\n = \n", {}},
        {" \t key name \t = \t spaced value \t ", {{"key name", "spaced value"}}},
        {"!k! = !v!", {{"!k!", "!v!"}}},
        {"\xC3\xA9k = v\xC3\xA9", {{"\xC3\xA9k", "v\xC3\xA9"}}},
        {"k = a=b", {{"k", "a=b"}}},
        {"k==", {{"k", "="}}},
        {"k =", {{"k", ""}}},
        {"k = \"a\"b\"", {{"k", "a\"b"}}},
        {"k = \"\"", {{"k", ""}}},
        {"k = \"", {{"k", "\""}}},
        {"k = \"abc", {{"k", "\"abc"}}},
        {"k = abc\"", {{"k", "abc\""}}},
        {"k = \" padded \" ", {{"k", " padded "}}},
        {"k = \"\"\"\"", {{"k", "\"\""}}},
        {"k = 1\nk = 2", {{"k", "2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        CVarRegistry reg;
        load(reg, c.text);
        std::map<std::string, std::string> got;
        // The map compares names and texts regardless of creation order; the count check after it
        // catches duplicate entries that the map would merge.
        for (const me::Ref<CVar>& v : reg.all()) got[str(v->name)] = str(v->text);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(reg.all().count(), int32_t(c.expected.size()));
    }
}

TEST(CVarConfigText, ReadsOnlyTheGivenSize) {
    CVarRegistry reg;
    const char text[] = "a=12\nb=3";
    // A size of 3 stops the read inside "a=12", so only "1" is seen and "b" is never created; this
    // shows the loader reads no further than the given size.
    reg.load_config_text(text, 3, false);
    EXPECT_EQ(text_of(reg, "a"), "1");
    EXPECT_EQ(reg.find("b"), nullptr);
}

TEST(CVarConfigText, Flags) {
    CVarRegistry reg;
    // kChanged is set by hand before each load to show that loading clears it.
    CVar* registered = reg.register_cvar("registered", CVarType::integer, "0");
    registered->flags |= CVar::kChanged;
    load(reg, "registered = 4\nplain = x\n");
    // A normal load keeps kRegistered, adds kHasValue and kSaved, clears kChanged and converts the
    // text by the registered integer type.
    EXPECT_EQ(registered->flags, CVar::kRegistered | CVar::kHasValue | CVar::kSaved);
    EXPECT_EQ(registered->integer, 4);
    EXPECT_EQ(reg.find("plain")->flags, CVar::kHasValue | CVar::kSaved);

    CVar* plain = reg.find("plain");
    plain->flags |= CVar::kChanged;
    // A boot-mode load clears kChanged and also kSaved, so a value replaced from boot text is not
    // written back, and a CVar it creates never gets kSaved.
    load(reg, "plain = y\nboot_only = 1\n", true);
    EXPECT_EQ(plain->flags, CVar::kHasValue);
    EXPECT_EQ(str(plain->text), "y");
    EXPECT_EQ(reg.find("boot_only")->flags, CVar::kHasValue);
}

// --- Registration ----------------------------------------------------------------------------

TEST(CVarRegister, FreshNameTakesTheDefault) {
    CVarRegistry reg;
    // Registering an unknown name applies the default by the type's rules, so "2.50" becomes
    // "2.5". It sets kRegistered but not kSaved, so defaults stay out of the user configuration.
    CVar* c = reg.register_cvar("speed", CVarType::floating, "2.50");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(reg.find("speed"), c);
    EXPECT_EQ(c->type, CVarType::floating);
    EXPECT_TRUE(c->flags & CVar::kRegistered);
    EXPECT_FALSE(c->flags & CVar::kSaved);
    expect_value(*c, {"2.5", 2, 2.5f});
}

TEST(CVarRegister, LoadedValueIsConvertedToTheRegisteredType) {
    struct Case {
        const char* loaded;
        CVarType type;
        Expected expected;
    };
    // A value loaded before registration wins over the default "12345" and is then reconverted by
    // the registered type; for example, "7.9" as integer becomes "7" and an empty value becomes
    // "0".
    const Case cases[] = {
        {"7.9", CVarType::integer, {"7", 7, 7.0f}},
        {"7.9", CVarType::floating, {"7.9", 7, 7.9f}},
        {"7.9", CVarType::string, {"7.9", 7, 7.9f}},
        {"yes", CVarType::boolean, {"0", 0, 0.0f}},
        {"3", CVarType::boolean, {"1", 1, 1.0f}},
        {"", CVarType::integer, {"0", 0, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "loaded \"" << c.loaded << "\" as type " << int(c.type));
        CVarRegistry reg;
        load(reg, std::string("x = ") + c.loaded);
        CVar* v = reg.register_cvar("x", c.type, "12345");
        ASSERT_EQ(v, reg.find("x"));
        EXPECT_EQ(v->type, c.type);
        expect_value(*v, c.expected);
        // Registration reuses the CVar the load created instead of adding a second one.
        EXPECT_EQ(reg.all().count(), 1);
    }
}

TEST(CVarRegister, SecondRegistrationIsAnErrorAndChangesNothing) {
    CVarRegistry reg;
    CVar* first = reg.register_cvar("x", CVarType::integer, "3");
    // The duplicate-registration error goes to stdout, which the capture collects for the check
    // below.
    testing::internal::CaptureStdout();
    CVar* second = reg.register_cvar("x", CVarType::string, "hello");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("error: CVar 'x' already registered!\n"), std::string::npos) << log;
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->type, CVarType::integer);
    expect_value(*first, {"3", 3, 3.0f});
    EXPECT_EQ(reg.all().count(), 1);
}

// --- Writing the user configuration ----------------------------------------------------------

TEST(CVarSave, ListsSavedValuesInCreationOrder) {
    CVarRegistry reg;
    reg.register_cvar("registered_only", CVarType::integer, "1");
    reg.register_cvar("b", CVarType::string, "default");
    // Only CVars with kSaved appear, in creation order, so "b" comes before "a" because its
    // registration created it earlier. registered_only and late were never loaded, boot_only came
    // from a boot load, and "n", registered as floating after loading "2.50", is written as "2.5".
    // Every value is quoted, each line ends in \r\n, and '%' passes through unchanged.
    load(reg, "a = 1\nb = two\nodd%1name = %2 value\nn = 2.50\n");
    load(reg, "boot_only = 5\n", true);
    reg.register_cvar("n", CVarType::floating, "0");
    reg.register_cvar("late", CVarType::integer, "9");
    // find_or_create accepts an empty name. The text is assigned directly, without set_from_text,
    // and the output shows the unnamed CVar is left out even with kSaved.
    CVar* unnamed = reg.find_or_create("");
    unnamed->text = "hidden";
    unnamed->flags |= CVar::kSaved;

    EXPECT_EQ(str(reg.config_text()),
              "b = \"two\"\r\n"
              "a = \"1\"\r\n"
              "odd%1name = \"%2 value\"\r\n"
              "n = \"2.5\"\r\n");
}

TEST(CVarSave, BootValueReplacingASavedOneIsNotWritten) {
    CVarRegistry reg;
    load(reg, "volume = 0.5\nother = 1\n");
    // The boot load clears kSaved on volume, so only "other" remains in the output.
    load(reg, "volume = 1\n", true);
    EXPECT_EQ(str(reg.config_text()), "other = \"1\"\r\n");
}

TEST(CVarSave, ConfigTextReadsBackUnchanged) {
    CVarRegistry reg;
    // The writer always quotes values, and the reader strips exactly one outer pair. So values
    // with edge quotes or edge spaces read back unchanged, and the second config_text matches the
    // first byte for byte.
    load(reg, "quote = \"a\"b\"\nspaces = \" x \"\nempty = \"\"\nlone = \"\nplain = text\n");
    const String saved = reg.config_text();

    CVarRegistry again;
    load(again, saved.view());
    EXPECT_EQ(text_of(again, "quote"), "a\"b");
    EXPECT_EQ(text_of(again, "spaces"), " x ");
    EXPECT_EQ(text_of(again, "empty"), "");
    EXPECT_EQ(text_of(again, "lone"), "\"");
    EXPECT_EQ(text_of(again, "plain"), "text");
    EXPECT_EQ(str(again.config_text()), str(saved));
}

TEST(CVarSave, RegisteredDefaultsAreNotWritten) {
    CVarRegistry reg;
    // register_engine_cvars only registers defaults, so no CVar has kSaved and the written text is
    // empty.
    reg.register_engine_cvars();
    EXPECT_EQ(reg.config_text().length(), 0);
    EXPECT_EQ(str(reg.engine(me::CVAR_SAVE_DIR)->text), "Quillmoth Engine");
    EXPECT_EQ(reg.engine(me::CVAR_NETWORK_PORT)->integer, 22335);
}

}  // namespace
