/*
 * Tests the String and WString classes and the UTF-8 conversions. Copies share one buffer until a
 * write through append, push_back, resize or mutable_data gives the writer its own copy. The last
 * remaining holder writes in place. Capacity follows fixed rules: zero for empty strings,
 * max(length + 1, 16) on construction, and max(n + 1, 16) * 3 / 2 when append grows. Comparison is
 * unsigned and byte- or unit-wise. append_utf8 turns each malformed sequence into '?' without
 * checking for overlong forms, and to_utf8 replaces lone surrogates.
 */
#include "core/string.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using me::String;
using me::WString;

// Both helpers copy exactly length() units, keeping embedded zeros.
std::string str(const String& s) { return std::string(s.data(), size_t(s.length())); }
std::u16string str(const WString& s) { return std::u16string(s.data(), size_t(s.length())); }

// compare only promises a sign, so results are reduced to -1, 0 or 1 before comparing.
int sign(int v) { return (v > 0) - (v < 0); }

// --- Copy-on-write ---------------------------------------------------------------------------

TEST(StringCopyOnWrite, WritingToACopyLeavesTheOriginalAlone) {
    struct Case {
        const char* name;
        std::function<void(String&)> change;
        const char* expected_copy;
    };
    // Every case, even "resize same length", must unshare the copy before writing.
    const std::vector<Case> cases = {
        {"append", [](String& s) { s.append(" and more", 9); }, "hello world and more"},
        {"append String", [](String& s) { s += String("!"); }, "hello world!"},
        {"push_back", [](String& s) { s.push_back('?'); }, "hello world?"},
        {"mutable_data", [](String& s) { s.mutable_data()[0] = 'J'; }, "Jello world"},
        {"resize shorter", [](String& s) { s.resize(5, false); }, "hello"},
        {"resize same length", [](String& s) { s.resize(11, false); s.mutable_data()[10] = 'D'; }, "hello worlD"},
        {"resize longer", [](String& s) { s.resize(12, true); s.mutable_data()[11] = '#'; }, "hello world#"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        String original("hello world");
        String copy = original;
        // Straight after the copy both objects point at the same characters.
        EXPECT_TRUE(copy.shares_buffer_with(original));
        EXPECT_EQ(copy.data(), original.data());

        c.change(copy);

        EXPECT_EQ(str(original), "hello world");
        EXPECT_EQ(original.length(), 11);
        // The original must still end with its terminator, proving that the write went to a
        // separate buffer.
        EXPECT_EQ(original.c_str()[11], '\0');
        EXPECT_EQ(str(copy), c.expected_copy);
        EXPECT_EQ(copy.c_str()[copy.length()], '\0');
        EXPECT_FALSE(copy.shares_buffer_with(original));
    }
}

TEST(StringCopyOnWrite, WritingToTheOriginalLeavesTheCopyAlone) {
    String original("abc");
    String copy(original);
    original.mutable_data()[1] = 'X';
    original.append("def");
    EXPECT_EQ(str(original), "aXcdef");
    EXPECT_EQ(str(copy), "abc");
}

TEST(StringCopyOnWrite, LastHolderWritesInPlace) {
    String s("abc");
    const char* before = s.data();
    {
        String copy = s;
    }
    // The copy was destroyed, so s is the sole holder and mutable_data writes without
    // reallocating.
    s.mutable_data()[0] = 'z';
    EXPECT_EQ(s.data(), before);
    EXPECT_EQ(str(s), "zbc");
}

TEST(StringCopyOnWrite, AssignmentAndMove) {
    String a("first");
    String b("second");
    a = b;
    EXPECT_TRUE(a.shares_buffer_with(b));
    EXPECT_EQ(str(a), "second");

    String moved = std::move(a);
    EXPECT_EQ(str(moved), "second");
    // A moved-from String is left empty with no buffer, and c_str still gives "".
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.capacity(), 0);
    EXPECT_STREQ(a.c_str(), "");

    // Reassigning b drops its share of the buffer; moved still holds a reference and is
    // unaffected.
    b = String();
    EXPECT_EQ(str(moved), "second");
}

TEST(StringCopyOnWrite, SelfAssignmentKeepsTheText) {
    String unique("alone");
    String& alias = unique;
    // Self-assignment on an unshared string must not free the buffer it is copying from.
    unique = alias;
    EXPECT_EQ(str(unique), "alone");

    String shared("shared");
    String other = shared;
    String& shared_alias = shared;
    shared = shared_alias;
    EXPECT_EQ(str(shared), "shared");
    // Self-assignment of a shared string keeps it sharing with the other copy.
    EXPECT_TRUE(shared.shares_buffer_with(other));
}

TEST(StringCopyOnWrite, AppendingItselfOrItsOwnTail) {
    String s("abc");
    // Appending a string to itself must read the source before the growth reallocates it.
    s.append(s);
    EXPECT_EQ(str(s), "abcabc");

    String t("0123456789abcde");  // capacity 16, full: the append must reallocate
    // The source pointer lies inside t's own buffer, which the reallocation replaces.
    t.append(t.data() + 10, 5);
    EXPECT_EQ(str(t), "0123456789abcdeabcde");
}

// --- Capacity --------------------------------------------------------------------------------

TEST(StringCapacity, EmptyStringsHaveNoBuffer) {
    EXPECT_EQ(String().capacity(), 0);
    EXPECT_EQ(String("").capacity(), 0);
    // A zero length makes the string empty whatever the pointer, so no buffer is allocated.
    EXPECT_EQ(String("abc", 0).capacity(), 0);
    EXPECT_STREQ(String().c_str(), "");

    String s("abc");
    // Shrinking to length zero frees the buffer instead of keeping it.
    s.resize(0, false);
    EXPECT_EQ(s.capacity(), 0);
    EXPECT_TRUE(s.empty());
    EXPECT_STREQ(s.c_str(), "");
}

TEST(StringCapacity, ConstructionUsesLengthPlusOneAtLeast16) {
    EXPECT_EQ(String("a").capacity(), 16);
    EXPECT_EQ(String("abc").capacity(), 16);
    EXPECT_EQ(String("0123456789abcde").capacity(), 16);   // 15 chars + zero
    EXPECT_EQ(String("0123456789abcdef").capacity(), 17);  // 16 chars + zero
    EXPECT_EQ(String(std::string(40, 'x').c_str()).capacity(), 41);
}

TEST(StringCapacity, AppendGrowsByHalfAgain) {
    // Each reallocation by append takes max(n + 1, 16) * 3 / 2.
    struct Step {
        int length;
        int capacity;
    };
    // Worked steps: length 1 takes 16 * 3 / 2 = 24; length 24 takes (24 + 1) * 3 / 2 = 37; length
    // 37 takes 57; length 57 takes 87. Between steps the capacity stays put.
    const Step steps[] = {{1, 24}, {23, 24}, {24, 37}, {36, 37}, {37, 57}, {56, 57}, {57, 87}};
    String s;
    int length = 0;
    for (const Step& step : steps) {
        while (length < step.length) {
            s.push_back(char('a' + length % 26));
            ++length;
        }
        EXPECT_EQ(s.capacity(), step.capacity) << "at length " << step.length;
    }
    // The contents must survive every reallocation.
    for (int i = 0; i < length; ++i) ASSERT_EQ(s[i], char('a' + i % 26));

    String t("abc");
    t.append(std::string(20, 'y').c_str());
    EXPECT_EQ(t.capacity(), 36);  // (23 + 1) * 3 / 2
}

TEST(StringCapacity, ResizeWithinCapacityKeepsTheBuffer) {
    String s("abc");
    const char* before = s.data();
    // Growing from 3 to 10 fits within capacity 16, so the buffer stays and a terminator is
    // written at index 10.
    s.resize(10, false);
    EXPECT_EQ(s.data(), before);
    EXPECT_EQ(s.capacity(), 16);
    EXPECT_EQ(s.length(), 10);
    EXPECT_EQ(s.c_str()[10], '\0');
    EXPECT_EQ(std::string(s.data(), 3), "abc");
}

// --- Comparison and substrings ---------------------------------------------------------------

TEST(StringCompare, ByteWiseUnsignedWithPrefixFirst) {
    struct Case {
        std::string a, b;
        int expected;
    };
    // Bytes compare as unsigned, so "\x80" sorts after "a". A proper prefix comes first, and
    // embedded zeros count as ordinary bytes.
    const Case cases[] = {
        {"a", "b", -1},
        {"b", "a", 1},
        {"abc", "abc", 0},
        {"ab", "abc", -1},
        {"abc", "ab", 1},
        {"", "a", -1},
        {"", "", 0},
        {"\x80", "a", 1},
        {"a\xff", "a\x01", 1},
        {"Z", "a", -1},
        {std::string("a\0b", 3), std::string("a\0c", 3), -1},
        {std::string("a\0", 2), "a", 1},
    };
    for (const Case& c : cases) {
        String a(c.a.data(), int32_t(c.a.size()));
        String b(c.b.data(), int32_t(c.b.size()));
        SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b));
        // operator< and operator== must agree with compare's sign.
        EXPECT_EQ(sign(a.compare(b)), c.expected);
        EXPECT_EQ(a < b, c.expected < 0);
        EXPECT_EQ(a == b, c.expected == 0);
    }
}

TEST(StringCompare, WideStringsCompareUnitsUnsigned) {
    const char16_t high[] = {0xFFFF, 0};
    // 0xFFFF must sort above 'a', so units are compared as unsigned.
    EXPECT_GT(WString(high).compare(WString(u"a")), 0);
    EXPECT_LT(WString(u"ab").compare(WString(u"abc")), 0);
}

TEST(StringSubstring, ClampsStartAndCount) {
    struct Case {
        int32_t start, count;
        const char* expected;
    };
    // Start and count are clamped: a start of -2 becomes 0 with the count kept, so the result is
    // "he". A start at or past the end, or a count of zero or less, yields "".
    const Case cases[] = {
        {1, 3, "ell"}, {0, INT32_MAX, "hello"}, {3, INT32_MAX, "lo"}, {2, 100, "llo"}, {5, 1, ""},
        {9, 1, ""},    {-2, 2, "he"},           {2, 0, ""},           {2, -1, ""},   {4, 1, "o"},
    };
    const String s("hello");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "substring(" << c.start << ", " << c.count << ")");
        String sub = s.substring(c.start, c.count);
        EXPECT_EQ(str(sub), c.expected);
        EXPECT_EQ(sub.c_str()[sub.length()], '\0');
    }
    // Leaving out the count takes everything to the end.
    EXPECT_EQ(str(s.substring(2)), "llo");
}

TEST(StringSubstring, ChangingASubstringLeavesTheSourceAlone) {
    const String s("hello");
    String whole = s.substring(0);
    // A substring covering the whole source may share it, but writing must still leave the source
    // alone.
    whole.mutable_data()[0] = 'j';
    String part = s.substring(1, 2);
    part.append("!");
    EXPECT_EQ(str(s), "hello");
    EXPECT_EQ(str(whole), "jello");
    EXPECT_EQ(str(part), "el!");
}

// --- UTF-8 decoding --------------------------------------------------------------------------

TEST(AppendUtf8, DecodesToUtf16) {
    struct Case {
        std::string bytes;
        std::u16string expected;
    };
    // A lead byte fixes the sequence length, and that many bytes are consumed even if a
    // continuation is bad. So "\xC3\xC3\xA9" gives "?" for the first two bytes, then "?" for the
    // lone \xA9. Code points above U+10FFFF become '?', and those above U+FFFF become surrogate
    // pairs.
    const Case cases[] = {
        {"", u""},
        {"A", u"A"},
        {"\x7f", u"\x7f"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"a\xC3\xA9" "b", u"a\u00E9b"},
        {"\xF0\x90\x80\x80", {0xD800, 0xDC00}},
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
        {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
        // Beyond U+10FFFF.
        {"\xF4\x90\x80\x80", u"?"},
        {"\xF7\xBF\xBF\xBF", u"?"},
        // Lead bytes that start nothing: one '?' per byte, the next byte decoded normally.
        {"\x80", u"?"},
        {"\xBF", u"?"},
        {"\xF8", u"?"},
        {"\xFE\xFF", u"??"},
        {"\x80" "A", u"?A"},
        {"\xF8\x88\x80\x80\x80", u"?????"},
        // A bad continuation byte is swallowed with the sequence.
        {"\xC3" "A", u"?"},
        {"\xE2\x82" "AB", u"?B"},
        {"\xC3\xC3\xA9", u"??"},
        {"\xF0\x9F\x98" "xy", u"?y"},
        // Cut short by the end of the input.
        {"\xC3", u"?"},
        {"\xE2\x82", u"?"},
        {"A\xF0\x9F\x98", u"A?"},
        // Overlong forms and surrogates pass unchecked.
        {"\xC1\xBF", u"\x7f"},
        {"\xE0\x80\xAF", u"/"},
        {"\xED\xA0\x80", {0xD800}},
        {"\xC0\x80", std::u16string(1, u'\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        WString out;
        // append_utf8 appends to out; it does not replace what is already there.
        me::append_utf8(out, c.bytes.data(), int32_t(c.bytes.size()));
        EXPECT_EQ(str(out), c.expected);
    }
}

TEST(AppendUtf8, LengthAndTermination) {
    WString out(u"x");
    me::append_utf8(out, "\xC3\xA9z");  // -1: up to the zero byte
    EXPECT_EQ(str(out), u"x\u00E9z");

    WString cut;
    // A length of 1 cuts the two-byte sequence short, giving '?'.
    me::append_utf8(cut, "\xC3\xA9", 1);
    EXPECT_EQ(str(cut), u"?");

    WString with_zero;
    // An explicit length lets a zero byte through as a zero unit.
    me::append_utf8(with_zero, "a\0b", 3);
    EXPECT_EQ(str(with_zero), std::u16string(u"a\0b", 3));

    WString none;
    // A zero length appends nothing.
    me::append_utf8(none, "abc", 0);
    EXPECT_TRUE(none.empty());
}

TEST(ToUtf8, RoundTripsAndReplacesLoneSurrogates) {
    // Covers one-, two-, three- and four-byte sequences, so the round trip exercises each encoding
    // length.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
    WString wide;
    me::append_utf8(wide, text.data(), int32_t(text.size()));
    EXPECT_EQ(str(me::to_utf8(wide)), text);

    // 0xD800 with no low half and 0xDC00 with no high half are lone surrogates, each written as
    // '?'.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
    EXPECT_EQ(str(me::to_utf8(WString(lone))), "a?b?");
}

}  // namespace
