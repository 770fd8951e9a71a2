/*
 * Tests me::format and me::format_hex, which fill placeholders of the form % plus one digit. Each
 * argument in turn replaces the first occurrence of the lowest digit still present. "%%" is
 * skipped over, and the expected results keep it unchanged rather than collapsing it to "%".
 * Arguments may be strings, String objects, integers of every width, floats, or hex-formatted
 * unsigned values.
 */
#include "core/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using me::format;
using me::String;

std::string str(const String& s) { return std::string(s.data(), size_t(s.length())); }

TEST(Format, MessageTemplates) {
    // With "%1" used twice, "sprite" fills the first occurrence and "hero" the second.
    EXPECT_EQ(str(format("Overriding %1 def '%1'.", "sprite", "hero")), "Overriding sprite def 'hero'.");
    EXPECT_EQ(str(format("Can't load %1 '%2', class '%3' implementing this resource was not found.", "sound",
                         "boom.wav", "WavSound")),
              "Can't load sound 'boom.wav', class 'WavSound' implementing this resource was not found.");
    // An argument missing for a placeholder leaves that placeholder in the output as written.
    EXPECT_EQ(str(format("Sound device %1: %2", "none")), "Sound device none: %2");
    EXPECT_EQ(str(format("100%", "x")), "100%");
    EXPECT_EQ(str(format("%2 then %1", "a", "b")), "b then a");
    EXPECT_EQ(str(format("%1 has %2 items (%3)", String("bag"), 3, 1.5)), "bag has 3 items (1.5)");
    EXPECT_EQ(str(format("plain text")), "plain text");
}

TEST(Format, PlaceholderScan) {
    // One argument "X" each; only the chosen placeholder changes.
    struct Case {
        const char* text;
        const char* expected;
    };
    // "%%1" stays unchanged because "%%" is consumed as a pair before the "1" is seen. "%10" reads
    // only one digit, giving "X0".
    const Case cases[] = {
        {"%1", "X"},
        {"a%0b%1", "aXb%1"},
        {"%9 %3 %5", "%9 X %5"},
        {"%1%1", "X%1"},
        {"%1%", "X%"},
        {"%%1", "%%1"},
        {"%%%1", "%%X"},
        {"%%%%2", "%%%%2"},
        {"%x%1", "%xX"},
        {"%a1 %2", "%a1 X"},
        {"50%% of %4 and %%3", "50%% of X and %%3"},
        {"100%", "100%"},
        {"%", "%"},
        {"", ""},
        {"no placeholders", "no placeholders"},
        {"%10", "X0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(str(format(c.text, "X")), c.expected);
    }
}

TEST(Format, ArgumentsFillInDigitOrder) {
    // Tracing it: "a" fills the first %1, "b" the second %1, "c" fills %2 and "d" fills %3, giving
    // "d-a-c-b".
    EXPECT_EQ(str(format("%3-%1-%2-%1", "a", "b", "c", "d")), "d-a-c-b");
    EXPECT_EQ(str(format("%5", "a", "b")), "a");  // the second argument finds no placeholder
    EXPECT_EQ(str(format("[%1]", "")), "[]");
    // A null char pointer is formatted as an empty string.
    EXPECT_EQ(str(format("[%1]", static_cast<const char*>(nullptr))), "[]");
}

TEST(Format, Numbers) {
    struct Case {
        String result;
        const char* expected;
    };
    const Case cases[] = {
        {format("%1", 0), "0"},
        {format("%1", -42), "-42"},
        {format("%1", INT32_MIN), "-2147483648"},
        {format("%1", int64_t(-9000000000)), "-9000000000"},
        {format("%1", INT64_MIN), "-9223372036854775808"},
        {format("%1", uint32_t(4000000000u)), "4000000000"},
        {format("%1", UINT64_MAX), "18446744073709551615"},
        {format("%1", 7LL), "7"},
        {format("%1", 0.1), "0.1"},
        {format("%1", 2.5f), "2.5"},
        {format("%1", 1234567.0), "1.23457e+06"},
        {format("%1", 1e-5), "1e-05"},
        {format("%1", -0.0), "-0"},
        {me::format_hex("0x%1", 0xDEADBEEFull), "0xdeadbeef"},
        {me::format_hex("%1", 0), "0"},
        {me::format_hex("%1", UINT64_MAX), "ffffffffffffffff"},
    };
    for (const Case& c : cases) EXPECT_EQ(str(c.result), c.expected);
}

}  // namespace
