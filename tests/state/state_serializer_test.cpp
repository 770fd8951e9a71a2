// The state buffer written from script objects, byte for byte, and restored into them.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "script/raw_member.h"
#include "state_test_support.h"

namespace me {

namespace {

using Bytes = std::vector<uint8_t>;

std::string captured_warnings(const std::string& out) {
    std::string w;
    size_t at = 0;
    while ((at = out.find("warning: ", at)) != std::string::npos) {
        size_t end = out.find('\n', at);
        w += out.substr(at + 9, end - at - 9) + "\n";
        at = end;
    }
    return w;
}

class StateSerializer : public StateTest {
protected:
    // A map of one world-seed object of class W whose only serialized member v has the given
    // declaration; `value` is a script expression (::t.w is the object itself).
    void one_member_world(const std::string& declaration, const std::string& value) {
        run("class W extends StateObject </ world_seed = true /> { </ " + declaration + " /> v = null; }");
        reg().register_class("W");
        reg().creating_map();
        run("::t.w <- W(); ::t.w.v = " + value + ";");
        reg().map_created();
    }
    // The member bytes of a one-object world: after counts, one run and the type byte.
    Bytes member_bytes() {
        Bytes all = save();
        EXPECT_GE(all.size(), 7u);
        return Bytes(all.begin() + 7, all.end());
    }
};

}  // namespace

// Each declared type with a value, the bytes it writes, and a restore of those bytes over a
// changed value that writes them again.
TEST_F(StateSerializer, MemberEncodingsRoundTrip) {
    struct Case {
        const char* declaration;
        const char* value;
        Bytes bytes;
    };
    const Case cases[] = {
        {"type = \"uint8\"", "3.7", {0x03}},
        {"type = \"uint8\"", "255", {0xFF}},
        {"type = \"uint16\"", "65535", {0xFF, 0xFF}},
        {"type = \"uint32\"", "-1", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"type = \"sint8\"", "-128", {0x80}},
        {"type = \"sint8\"", "-1.9", {0xFF}},
        {"type = \"sint16\"", "-2", {0xFF, 0xFE}},
        {"type = \"sint32\"", "0x123456789", {0x23, 0x45, 0x67, 0x89}},
        {"type = \"fixed\"", "-0x18000", {0xFF, 0xFE, 0x80, 0x00}},
        {"type = \"bool\"", "true", {0x01}},
        {"type = \"string\"", "\"ab\"", {0x01, 0x02, 'a', 'b'}},
        {"type = \"string\"", "null", {0x00}},
        {"type = \"string\", nullable = true", "\"\"", {0x01, 0x01, 0x00}},
        {"type = \"string\", nullable = true", "null", {0x00}},
        {"type = \"uint8\", nullable = true", "9", {0x01, 0x09}},
        {"type = \"ref\"", "::t.w", {0x00, 0x01}},
        {"type = \"ref\"", "null", {0x00, 0x00}},
        {"type = \"weakref\"", "::t.w.weakref()", {0x00, 0x01}},
        {"type = \"weakref\"", "null", {0x00, 0x00}},
        {"type = \"uint8[]\"", "[1, 2.5]", {0x00, 0x02, 0x01, 0x02}},
        {"type = \"sint16[]\"", "[-1]", {0x00, 0x01, 0xFF, 0xFF}},
        {"type = \"uint16[]\"", "[]", {0x00, 0x00}},
        {"type = \"uint32[]\"", "[7]", {0x00, 0x01, 0x00, 0x00, 0x00, 0x07}},
        {"type = \"sint8[]\"", "[-128, 127]", {0x00, 0x02, 0x80, 0x7F}},
        {"type = \"sint32[]\"", "[-2]", {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE}},
        {"type = \"fixed[]\"", "[0x10000]", {0x00, 0x01, 0x00, 0x01, 0x00, 0x00}},
        {"type = \"bool[]\"", "[false, true]", {0x00, 0x02, 0x00, 0x01}},
        // The second "ab" writes only its index; the null element writes index 0.
        {"type = \"string[]\"", "[\"ab\", \"ab\", null, \"c\"]",
         {0x00, 0x04, 0x01, 0x02, 'a', 'b', 0x01, 0x00, 0x02, 0x01, 'c'}},
        {"type = \"ref[]\"", "[::t.w, null]", {0x00, 0x02, 0x00, 0x01, 0x00, 0x00}},
        {"type = \"weakref[]\"", "[::t.w.weakref(), null]", {0x00, 0x02, 0x00, 0x01, 0x00, 0x00}},
        {"type = \"ref[]\", nullable = true", "null", {0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.declaration) + " = " + c.value);
        TearDown();
        SetUp();
        one_member_world(c.declaration, c.value);
        Bytes bytes = member_bytes();
        EXPECT_EQ(bytes, c.bytes);

        Bytes whole = save();
        run("::t.w.v = null;");
        StateBuffer b = finished(whole);
        ASSERT_TRUE(restore_state(reg(), b));
        EXPECT_EQ(save(), whole);
    }
}

TEST_F(StateSerializer, RestoredValuesKeepTheirKind) {
    run(R"(
        class W extends StateObject </ world_seed = true /> {
            </ type = "sint8" /> small = -128;
            </ type = "uint32" /> big = -1;
            </ type = "weakref" /> weak = null;
            </ type = "weakref[]" /> weaks = null;
            </ type = "ref[]" /> strong = null;
        }
    )");
    reg().register_class("W");
    reg().creating_map();
    run("::t.w <- W(); ::t.w.weak = ::t.w.weakref(); ::t.w.weaks = [::t.w.weakref()]; ::t.w.strong = [::t.w];");
    reg().map_created();
    StateBuffer b = finished(save());
    run("::t.w.small = 0; ::t.w.big = 0; ::t.w.weak = null; ::t.w.weaks = null; ::t.w.strong = null;");
    ASSERT_TRUE(restore_state(reg(), b));

    EXPECT_EQ(run_int("return ::t.w.small;"), -128);
    EXPECT_EQ(run_int("return ::t.w.big;"), 0xFFFFFFFFll);  // zero-extended, as declared
    const StateClassInfo& cls = *reg().class_at(0);
    auto member = [&](const char* name) {
        for (const StateMemberInfo& m : cls.members)
            if (m.name == String(name)) {
                HSQOBJECT out;
                EXPECT_TRUE(raw_member_get(reg().object_at(0)->instance(), m.handle, out));
                return out;
            }
        ADD_FAILURE() << name;
        return HSQOBJECT{};
    };
    HSQOBJECT weak = member("weak");
    EXPECT_EQ(weak._type, OT_WEAKREF);
    HSQOBJECT target;
    ASSERT_TRUE(raw_weakref_target(weak, target));
    EXPECT_EQ(target._unVal.pInstance, reg().object_at(0)->instance()._unVal.pInstance);
    auto first_element = [&](const char* name) {
        HSQOBJECT element{};
        sq_pushobject(g_vm, member(name));
        EXPECT_TRUE(raw_array_get(g_vm, -1, 0, element));
        sq_pop(g_vm, 1);
        return element._type;
    };
    EXPECT_EQ(first_element("weaks"), OT_WEAKREF);
    EXPECT_EQ(first_element("strong"), OT_INSTANCE);
}

// The bulk member read a save uses gives what the single read gives, from handles spread over
// the table of member descriptions, and stops at a handle that does not fit the instance.
TEST_F(StateSerializer, BulkMemberReadMatchesSingleReads) {
    std::string small, big;
    for (int k = 0; k < 3; ++k) small += "</ type = \"sint32\" /> s" + std::to_string(k) + " = " + std::to_string(k * 7 - 5) + ";\n";
    for (int k = 0; k < 40; ++k) big += "</ type = \"uint8\" /> b" + std::to_string(k) + " = " + std::to_string(k) + ";\n";
    run("class W extends StateObject </ world_seed = true /> {\n" + small + "}\nclass B extends StateObject {\n" + big + "}");
    reg().register_class("W");
    reg().register_class("B");
    reg().creating_map();
    run("::t.w <- W();");
    reg().map_created();
    run("::t.b <- B();");
    const StateClassInfo& w = *reg().class_at(0);
    const StateClassInfo& b = *reg().class_at(1);
    const StateObject& big_object = *reg().object_at(1);
    ASSERT_EQ(b.members.count(), 40);
    HSQOBJECT values[40];
    ASSERT_EQ(raw_members_get(big_object.instance(), &b.members.begin()->handle, sizeof(StateMemberInfo), 40, values), 40);
    uint64_t seen = 0;  // member bK holds K
    for (int k = 0; k < 40; ++k) {
        HSQOBJECT one;
        ASSERT_TRUE(raw_member_get(big_object.instance(), b.members[k].handle, one));
        ASSERT_EQ(values[k]._type, OT_INTEGER);
        EXPECT_EQ(values[k]._unVal.nInteger, one._unVal.nInteger);
        EXPECT_EQ("b" + std::to_string(one._unVal.nInteger), std::string(b.members[k].name.c_str()));
        seen |= uint64_t(1) << (one._unVal.nInteger & 63);
    }
    EXPECT_EQ(seen, (uint64_t(1) << 40) - 1);
    // B's members past W's size do not fit W's instances: the read stops at the first of them.
    const HSQOBJECT& small_instance = reg().object_at(0)->instance();
    int fitting = 0;
    while (fitting < 40 && raw_member_get(small_instance, b.members[fitting].handle, values[0])) ++fitting;
    ASSERT_LT(fitting, 40);
    EXPECT_EQ(raw_members_get(small_instance, &b.members.begin()->handle, sizeof(StateMemberInfo), 40, values), fitting);
    EXPECT_EQ(raw_members_get(big_object.instance(), &w.members.begin()->handle, sizeof(StateMemberInfo), 3, values), 3);
    HSQOBJECT not_instance;
    sq_resetobject(&not_instance);
    EXPECT_EQ(raw_members_get(not_instance, &w.members.begin()->handle, sizeof(StateMemberInfo), 3, values), 0);
}

// A save reads weak reference targets and array elements inline, at offsets worked out once;
// they give what the calls give for every kind of value, arrays that grew (their elements
// moved) and weak references whose target died included.
TEST_F(StateSerializer, InlineReadsMatchTheCalls) {
    const RawLayout& layout = raw_layout(g_vm);
    ASSERT_TRUE(layout.valid);
    run(R"(
        class Thing { x = 0; }
        ::t.dead <- Thing();
        ::t.values <- [null, 1, 2.5, "s", true, Thing(), [], [7], [1, 2, 3, 4, 5], {}, Thing().weakref(),
                       ::t.dead.weakref(), [].weakref()];
        ::t.grown <- [];
        for (local i = 0; i < 100; ++i) ::t.grown.append(i);
        ::t.values.append(::t.grown);
        ::t.values.append(::t.values[5].weakref());
    )");
    run("::t.dead = null;");
    // The elements as stored: a script reading them would get the targets of weak references.
    const ScriptValue values = run("return ::t.values;");
    sq_pushobject(g_vm, values.handle());
    std::vector<ScriptValue> stored;
    HSQOBJECT element;
    for (SQInteger k = 0; raw_array_get(g_vm, -1, k, element); ++k) stored.emplace_back(element);
    sq_pop(g_vm, 1);
    ASSERT_EQ(int64_t(stored.size()), run_int("return ::t.values.len();"));
    for (size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(i);
        const ScriptValue& value = stored[i];
        HSQOBJECT called, inlined;
        sq_resetobject(&called);
        sq_resetobject(&inlined);
        const bool weak = raw_weakref_target(value.handle(), called);
        ASSERT_EQ(raw_weakref_target(value.handle(), layout, inlined), weak);
        if (weak) {
            EXPECT_EQ(inlined._type, called._type);
            EXPECT_EQ(inlined._unVal.raw, called._unVal.raw);
        }
        const HSQOBJECT* elements_called = nullptr;
        const HSQOBJECT* elements_inlined = nullptr;
        SQInteger n_called = -1, n_inlined = -1;
        const bool array = raw_array_elements(value.handle(), elements_called, n_called);
        ASSERT_EQ(raw_array_elements(value.handle(), layout, elements_inlined, n_inlined), array);
        if (array) {
            EXPECT_EQ(n_inlined, n_called);
            if (n_called > 0) {
                EXPECT_EQ(elements_inlined, elements_called);
            }
        }
    }
    // The weak reference to the dead object reads as null, the one to a live object as it.
    HSQOBJECT target;
    ASSERT_TRUE(raw_weakref_target(stored[11].handle(), layout, target));
    EXPECT_EQ(target._type, OT_NULL);
    ASSERT_TRUE(raw_weakref_target(stored[14].handle(), layout, target));
    EXPECT_EQ(target._type, OT_INSTANCE);
    const HSQOBJECT* grown = nullptr;
    SQInteger grown_count = 0;
    ASSERT_TRUE(raw_array_elements(stored[13].handle(), layout, grown, grown_count));
    ASSERT_EQ(grown_count, 100);
    EXPECT_EQ(grown[99]._unVal.nInteger, 99);
}

// The writer reads most objects' members ahead in one gather and the rest member group by
// member group (more members than one read holds, or a class-level member); the text form
// reads them one at a time. Over generated objects of every such class, with references to
// live and destroyed objects, both write the same bytes, and a restore of them saves them again.
TEST_F(StateSerializer, EveryMemberReadPathWritesTheSameBytes) {
    std::string big;
    for (int k = 0; k < 40; ++k) big += "</ type = \"uint8\" /> b" + std::to_string(k) + " = " + std::to_string(k) + ";\n";
    run(R"(
        class W extends StateObject </ world_seed = true /> { </ type = "uint16" /> tick = 0; }
        class A extends StateObject {
            </ type = "uint8" /> k = 0;
            </ type = "string", nullable = true /> name = null;
            </ type = "ref", nullable = true /> other = null;
            </ type = "weakref", nullable = true /> seen = null;
            </ type = "weakref[]" /> marks = null;
        }
        class St extends StateObject {
            </ type = "sint16" /> static level = -3;
            </ type = "weakref" /> seen = null;
            </ type = "fixed" /> x = 0;
        }
        class Big extends StateObject {
)" + big + R"(
            </ type = "weakref" /> seen = null;
            </ type = "ref", nullable = true /> other = null;
        }
        // Strong references point to objects earlier in the list only, so that none forms a cycle.
        function pick(i, n) { return ::t.all[(i * 7919 + n) % ::t.all.len()]; }
        function pick_earlier(i, n) { return i == 0 ? null : ::t.all[(i * 7919 + n) % i]; }
        function fill(seed) {
            foreach (i, o in ::t.all) {
                local r = (seed * 31 + i * 17) % 101;
                if (o instanceof A) {
                    o.k = r % 256; o.name = r % 3 == 0 ? null : "n" + (r % 5);
                    o.other = r % 4 == 0 ? null : pick_earlier(i, r);
                    o.seen = r % 5 == 0 ? null : pick(i, r + 1).weakref();
                    o.marks = [pick(i, r + 2).weakref(), null];
                } else if (o instanceof St) {
                    o.seen = pick(i, r + 3).weakref(); o.x = r * 1000 - 50000;
                } else if (o instanceof Big) {
                    o.b7 = r; o.b39 = 255 - r; o.seen = pick(i, r + 4).weakref();
                    o.other = r % 2 ? pick_earlier(i, r + 5) : null;
                }
            }
        }
    )");
    for (const char* c : {"W", "A", "St", "Big"}) reg().register_class(c);
    reg().creating_map();
    run("::t.all <- [W()];");
    reg().map_created();
    for (int seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        // New objects of each class, values drawn, then some dropped: those no other object
        // holds die, and weak references to them with them.
        run("for (local i = 0; i < " + std::to_string(seed * 3) + "; ++i) ::t.all.append([A, St, Big][(i + " +
            std::to_string(seed) + ") % 3]());"
            "fill(" + std::to_string(seed) + ");"
            "for (local i = ::t.all.len() - 1; i > 0; i -= 4) ::t.all.remove(i);");
        std::string text;
        const Bytes bulk = save();
        EXPECT_EQ(save(&text), bulk);
        StateBuffer b = finished(bulk);
        ASSERT_TRUE(restore_state(reg(), b));
        EXPECT_EQ(save(), bulk);
    }
}

// A save starts with room for the size of the last one, so a state that grows from save to
// save makes the buffer grow while a member is being written, inside arrays too. Over arrays
// of every element width that double in length each round, the writer's bytes are those of
// the text form (which writes field by field), and a restore of them saves them again.
TEST_F(StateSerializer, BufferGrowingInsideArraysKeepsTheBytes) {
    run(R"(
        class W extends StateObject </ world_seed = true /> { }
        class A extends StateObject {
            </ type = "uint8" /> k = 0;
            </ type = "sint8[]" /> small = null;
            </ type = "uint32[]" /> wide = null;
            </ type = "string[]" /> names = null;
            </ type = "bool[]" /> flags = null;
        }
        function fill(n) {
            foreach (i, o in ::t.arrays) {
                o.k = (n + i) % 256;
                o.small = []; o.wide = []; o.names = []; o.flags = [];
                for (local e = 0; e < n + i; ++e) {
                    o.small.append(e % 256 - 128);
                    o.wide.append(e * 40503 + n);
                    o.names.append("s" + (e % 9));
                    o.flags.append(e % 3 == 0);
                }
            }
        }
    )");
    reg().register_class("W");
    reg().register_class("A");
    reg().creating_map();
    run("::t.w <- W();");
    reg().map_created();
    run("::t.arrays <- [A(), A(), A()];");
    for (int n = 1; n <= 4096; n *= 2) {
        SCOPED_TRACE(n);
        run("fill(" + std::to_string(n) + ");");
        const Bytes bulk = save();
        std::string text;
        EXPECT_EQ(save(&text), bulk);
        StateBuffer b = finished(bulk);
        ASSERT_TRUE(restore_state(reg(), b));
        EXPECT_EQ(save(), bulk);
    }
}

TEST_F(StateSerializer, DeadWeakReferenceWritesNull) {
    run(R"(
        class W extends StateObject </ world_seed = true /> { </ type = "weakref[]" /> seen = null; }
        class U extends StateObject { }
    )");
    reg().register_class("W");
    reg().register_class("U");
    reg().creating_map();
    run("::t.w <- W();");
    reg().map_created();
    run("::t.a <- U(); ::t.b <- U(); ::t.w.seen = [::t.a.weakref(), ::t.b.weakref()];");
    // Counts and two runs take 8 bytes, W's type byte one: its member starts at 9.
    Bytes live = save();
    EXPECT_EQ(Bytes(live.begin() + 9, live.begin() + 15), (Bytes{0x00, 0x02, 0x00, 0x02, 0x00, 0x03}))
        << "weak elements name their targets";
    run("delete ::t.a;");
    reg().compact();
    Bytes after = save();
    // b moved into a's index 1; the dead weak reference is null.
    EXPECT_EQ(Bytes(after.begin() + 9, after.begin() + 15), (Bytes{0x00, 0x02, 0x00, 0x00, 0x00, 0x02}));
}

// A nullable weak reference whose target died writes the null flag alone, as a null does and
// as its restored value (a plain null) writes again.
TEST_F(StateSerializer, DeadNullableWeakReferenceWritesTheNullFlag) {
    run(R"(
        class W extends StateObject </ world_seed = true /> { </ type = "weakref", nullable = true /> seen = null; }
        class U extends StateObject { }
    )");
    reg().register_class("W");
    reg().register_class("U");
    reg().creating_map();
    run("::t.w <- W();");
    reg().map_created();
    run("::t.a <- U(); ::t.w.seen = ::t.a.weakref();");
    Bytes live = save();
    EXPECT_EQ(Bytes(live.begin() + 9, live.end()), (Bytes{0x01, 0x00, 0x02, 0x01}));  // then U's type byte
    run("delete ::t.a;");
    reg().compact();
    EXPECT_EQ(member_bytes(), (Bytes{0x00}));
}

// Buffers written before a dead nullable weak reference wrote the null flag hold the flag 1
// and the null reference; they still restore, as null.
TEST_F(StateSerializer, FlagAndNullReferenceRestoreAsNull) {
    for (const char* type : {"weakref", "ref"}) {
        SCOPED_TRACE(type);
        TearDown();
        SetUp();
        one_member_world(std::string("type = \"") + type + "\", nullable = true", "::t.w");
        StateBuffer b = finished({0x00, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00});
        ASSERT_TRUE(restore_state(reg(), b));
        EXPECT_EQ(run("return ::t.w.v;").type(), OT_NULL);
        EXPECT_EQ(member_bytes(), (Bytes{0x00}));
    }
}

TEST_F(StateSerializer, ShortCountsOfStringIndicesAndLengths) {
    // 130 distinct strings: the 128th new one gets index 128 (entry 0 is null).
    run("class W extends StateObject </ world_seed = true /> { </ type = \"string[]\" /> v = null; }");
    reg().register_class("W");
    reg().creating_map();
    run(R"(
        ::t.w <- W();
        local a = [];
        for (local i = 1; i <= 127; ++i) a.append("s" + i);
        local long = "";
        for (local i = 0; i < 300; ++i) long += "x";
        a.append(long);
        a.append(a[0]);
        ::t.w.v = a;
    )");
    reg().map_created();
    Bytes b = member_bytes();
    // Skip the count and the 127 short strings: index (1 byte), length (1 byte), text.
    size_t at = 2;
    for (int i = 1; i <= 127; ++i) {
        ASSERT_EQ(b[at], i);
        at += 2 + b[at + 1];
    }
    EXPECT_EQ(b[at], 0x80);
    EXPECT_EQ(b[at + 1], 0x80);  // index 128
    EXPECT_EQ(b[at + 2], 0x81);
    EXPECT_EQ(b[at + 3], 0x2C);  // length 300
    at += 4 + 300;
    EXPECT_EQ(b[at], 0x01);  // the repeated first string: index only
    EXPECT_EQ(at + 1, b.size());
}

TEST_F(StateSerializer, TypeSectionRunsEndAt255) {
    run(R"(
        class W extends StateObject </ world_seed = true /> { }
        class S extends StateObject </ static_class = true /> { }
    )");
    reg().register_class("W");
    reg().register_class("S");
    reg().creating_map();
    run("::t.w <- W(); ::t.s <- []; for (local i = 0; i < 300; ++i) ::t.s.append(S());");
    reg().map_created();
    Bytes b = save();
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 10), (Bytes{0x01, 0x2D, 0x01, 0x2D, 1, 0, 255, 1, 45, 1}));
    StateBuffer buf = finished(b);
    StateHeader h;
    ASSERT_TRUE(read_state_header(buf, reg().class_count(), h));
    EXPECT_EQ(h.static_count, 301);
    EXPECT_EQ(h.types.count(), 301);
    EXPECT_EQ(h.types[300], 1);
}

// The types section, read back, is the type of every table entry, over runs of generated
// lengths (short and long, ending anywhere inside the writer's eight-at-a-time scan).
TEST_F(StateSerializer, TypeSectionReadsBackAsTheTable) {
    run(R"(
        class W extends StateObject </ world_seed = true /> { }
        class P extends StateObject { }
        class Q extends StateObject { }
        class R extends StateObject { }
    )");
    for (const char* c : {"W", "P", "Q", "R"}) reg().register_class(c);
    reg().creating_map();
    run("::t.w <- W();");
    reg().map_created();
    run("::t.all <- [];");
    uint32_t r = 99;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        r = r * 1103515245 + 12345;
        const int length = int(r >> 16) % (round % 3 == 0 ? 300 : 17) + 1;
        run("for (local i = 0; i < " + std::to_string(length) + "; ++i) ::t.all.append([P, Q, R][" +
            std::to_string((r >> 8) % 3) + "]());");
        StateBuffer b = finished(save());
        StateHeader h;
        ASSERT_TRUE(read_state_header(b, reg().class_count(), h));
        ASSERT_EQ(h.types.count(), reg().object_count());
        for (int i = 0; i < reg().object_count(); ++i) ASSERT_EQ(h.types[i], reg().object_at(i)->type_index) << i;
    }
}

TEST_F(StateSerializer, TextForm) {
    run(R"(
        class W extends StateObject </ world_seed = true /> { </ type = "string", nullable = true /> title = "hi"; }
        class S extends StateObject </ static_class = true /> { </ type = "fixed" /> x = -0x18000; }
        class U extends StateObject { </ type = "weakref[]" /> seen = null; }
        class V extends StateObject { </ type = "ref", nullable = true /> home = null; }
    )");
    for (const char* c : {"W", "S", "U", "V"}) reg().register_class(c);
    reg().creating_map();
    run("::t.w <- W(); ::t.s <- S();");
    reg().map_created();
    run("::t.u <- U(); ::t.v <- V(); ::t.v.home = ::t.s; ::t.u.seen = [::t.v.weakref(), null, ::t.w.weakref()];"
        "::t.w.title = null;");
    std::string text;
    save(&text);
    EXPECT_EQ(text,
              "static_count = 2\n"
              "count = 4\n"
              "W = 1\n"
              "S = 1\n"
              "U = 1\n"
              "V = 1\n"
              "W 0 {\n"
              "  title = null\n"
              "}\n"
              "S 1 {\n"
              "  x = -2:32768\n"
              "}\n"
              "U 2 {\n"
              "  seen = 3[ V(3) null W(0) ]\n"
              "}\n"
              "V 3 {\n"
              "  home = S(1)\n"
              "}\n");
}

// The readable form of each declared type: the member's line in a one-object world, and the
// same bytes as a save without text.
TEST_F(StateSerializer, TextFormOfEachType) {
    struct Case {
        const char* declaration;
        const char* value;
        const char* line;
    };
    const Case cases[] = {
        {"type = \"uint8\"", "3.7", "v = 3"},
        {"type = \"uint16\"", "65535", "v = 65535"},
        {"type = \"uint32\"", "-1", "v = 4294967295"},
        {"type = \"sint8\"", "-1.9", "v = -1"},
        {"type = \"sint16\"", "-2", "v = -2"},
        {"type = \"sint32\"", "0x123456789", "v = 591751049"},
        {"type = \"sint32\"", "-2", "v = -2"},
        {"type = \"fixed\"", "-0x18000", "v = -2:32768"},
        {"type = \"bool\"", "true", "v = true"},
        {"type = \"string\"", "\"ab\"", "v = ab"},
        {"type = \"string\"", "null", "v = null"},
        {"type = \"string\", nullable = true", "null", "v = null"},
        {"type = \"uint8\", nullable = true", "9", "v = 9"},
        {"type = \"ref\"", "::t.w", "v = W(0)"},
        {"type = \"weakref\"", "::t.w.weakref()", "v = W(0)"},
        {"type = \"weakref\"", "null", "v = null"},
        {"type = \"uint8[]\"", "[1, 2.5]", "v = 2[ 1 2 ]"},
        {"type = \"uint16[]\"", "[]", "v = 0[ ]"},
        {"type = \"uint32[]\"", "[-1]", "v = 1[ 4294967295 ]"},
        {"type = \"sint32[]\"", "[-2]", "v = 1[ -2 ]"},
        {"type = \"fixed[]\"", "[0x10000]", "v = 1[ 1:0 ]"},
        {"type = \"bool[]\"", "[false, true]", "v = 2[ false true ]"},
        // The second "ab" is written as an index only; the text shows it again.
        {"type = \"string[]\"", "[\"ab\", \"ab\", null, \"c\"]", "v = 4[ ab ab null c ]"},
        {"type = \"ref[]\"", "[::t.w, null]", "v = 2[ W(0) null ]"},
        {"type = \"ref[]\", nullable = true", "null", "v = null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.declaration) + " = " + c.value);
        TearDown();
        SetUp();
        one_member_world(c.declaration, c.value);
        std::string text;
        Bytes with_text = save(&text);
        EXPECT_EQ(text, std::string("static_count = 1\ncount = 1\nW = 1\nW 0 {\n  ") + c.line + "\n}\n");
        EXPECT_EQ(with_text, save());
    }
}

TEST_F(StateSerializer, CorruptHeadersAreRefused) {
    struct Case {
        Bytes payload;
        bool world_load;
        const char* warning;
    };
    const Case cases[] = {
        {{0x00, 0x01, 0x00}, false, "Invalid state buffer, error while reading object counts"},
        {{0x00, 0x02, 0x00, 0x01}, false, "Invalid state buffer, total count 1 < static count 2"},
        {{0x00, 0x01, 0x00, 0x01, 0x00, 0x00}, false, "Invalid state buffer, error while reading static object types"},
        {{0x00, 0x01, 0x00, 0x01, 0x01}, false, "Invalid state buffer, error while reading static object types"},
        {{0x00, 0x01, 0x00, 0x02, 0x02, 0x00}, false,
         "Invalid state buffer, 1 RLE-compressed types left at the end of the static type section"},
        {{0x00, 0x01, 0x00, 0x02, 0x02, 0x00}, true,
         "Invalid state buffer, 1 RLE-compressed types left at the end of the type section"},
        {{0x00, 0x00, 0x00, 0x01, 0x01, 0x02}, false, "Invalid state buffer, error while reading dynamic object types"},
        {{0x00, 0x00, 0x00, 0x02, 0x01, 0x00}, false, "Invalid state buffer, error while reading dynamic object types"},
        {{0x00, 0x00, 0x00, 0x01, 0x00, 0x00}, false, "Invalid state buffer, error while reading dynamic object types"},
        {{0x00, 0x00, 0x00, 0x01, 0x03, 0x00}, false, "Invalid state buffer, error while reading dynamic object types"},
    };
    for (const Case& c : cases) {
        StateBuffer b = finished(c.payload);
        StateHeader h;
        testing::internal::CaptureStdout();
        bool ok = read_state_header(b, 2, h, c.world_load);
        std::string warnings = captured_warnings(testing::internal::GetCapturedStdout());
        EXPECT_FALSE(ok) << c.warning;
        EXPECT_EQ(warnings, std::string(c.warning) + "\n");
    }
}

// A world of two classes with every kind of member, and buffers that must not restore.
class StateRestore : public StateSerializer {
protected:
    void SetUp() override {
        StateSerializer::SetUp();
        run(R"(
            class W extends StateObject </ world_seed = true /> { </ type = "ref[]" /> units = null; }
            class U extends StateObject {
                </ type = "uint16" /> hp = 0;
                </ type = "weakref", nullable = true /> target = null;
                </ type = "string[]" /> tags = null;
            }
            class X extends StateObject { }
        )");
        for (const char* c : {"W", "U", "X"}) reg().register_class(c);
        reg().creating_map();
        run("::t.w <- W();");
        reg().map_created();
        run(R"(
            ::t.w.units = [U(), U()];
            ::t.w.units[0].hp = 300; ::t.w.units[0].tags = ["a", "b"];
            ::t.w.units[1].hp = 7;   ::t.w.units[1].tags = ["b"];
            ::t.w.units[1].target = ::t.w.units[0].weakref();
        )");
        good_ = save();
        // The live state differs from the buffer everywhere.
        run(R"(
            ::t.w.units[0].hp = 1; ::t.w.units[0].tags = [];
            ::t.w.units[1].hp = 2; ::t.w.units[1].tags = []; ::t.w.units[1].target = null;
        )");
        changed_ = save();
    }
    // Restores the payload; on failure the live state must be untouched.
    bool restore(const Bytes& payload, std::string* warnings = nullptr) {
        StateBuffer b = finished(payload);
        testing::internal::CaptureStdout();
        bool ok = restore_state(reg(), b);
        std::string out = testing::internal::GetCapturedStdout();
        if (warnings) *warnings = captured_warnings(out);
        if (!ok) {
            EXPECT_EQ(save(), changed_) << "a failed restore changed the objects";
        }
        return ok;
    }
    Bytes good_, changed_;
};

TEST_F(StateRestore, WholeBufferRestoresEveryObject) {
    std::string warnings;
    ASSERT_TRUE(restore(good_, &warnings)) << warnings;
    EXPECT_EQ(save(), good_);
    EXPECT_EQ(run_int("return ::t.w.units[1].target.hp;"), 300);
}

TEST_F(StateRestore, EveryTruncationFailsWithoutChangingAnything) {
    for (size_t n = 0; n < good_.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(restore(Bytes(good_.begin(), good_.begin() + long(n))));
    }
}

TEST_F(StateRestore, CorruptObjectDataIsRefused) {
    // good_: counts 00 01 00 03, runs 01 00 02 01, then W: type byte (8), units count (9, 10),
    // references 00 02 (11, 12) and 00 03 (13, 14), then the two U objects.
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        const char* warnings;
    };
    const Case cases[] = {
        {"type byte", [](Bytes& b) { b[8] = 1; },
         "Sync error while loading state of object 0. The object has type 0, but serialized stream says 1\n"},
        {"array longer than the buffer", [](Bytes& b) { b[9] = b[10] = 0xFF; },
         "Stream error while reading array size\nFailed to load member units of class W, type ref[]\n"
         "Error restoring state of script object 0 of type W\n"},
        {"trailing bytes", [](Bytes& b) { b.insert(b.end(), {1, 2, 3}); },
         "3 bytes of unused data still remaining in state buffer after all objects have been restored\n"},
        {"object count", [](Bytes& b) { b[3] = 4, b[6] = 3; }, "State buffer holds 4 objects, but 3 objects exist\n"},
        {"static type", [](Bytes& b) { b[5] = 2; },
         "Mismatching world saved in state buffer, saved object at index 0 has type 2, while current world's object at "
         "that index has type 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = good_;
        c.damage(b);
        std::string warnings;
        EXPECT_FALSE(restore(b, &warnings));
        EXPECT_EQ(warnings, c.warnings);
    }
}

// Member data that cannot be read, in a world of one object with one member.
TEST_F(StateSerializer, CorruptMemberDataIsRefused) {
    struct Case {
        const char* declaration;
        const char* value;  // a valid value to start from
        Bytes member;
        const char* warnings;
    };
    const Case cases[] = {
        {"type = \"uint32\"", "5", {0x00, 0x01}, "Stream error while reading integer value\n"},
        {"type = \"bool\"", "true", {}, "Stream error while reading bool value\n"},
        {"type = \"uint8\", nullable = true", "5", {}, "Error while reading the null flag of member v of class W\n"},
        {"type = \"string\"", "\"s\"", {0x02}, "Stream error while reading string index\n"},
        {"type = \"string\"", "\"s\"", {0x81}, "Stream error while reading string index\n"},
        {"type = \"string\"", "\"s\"", {0x01, 0x05, 'a'}, "Stream error while reading string data\n"},
        {"type = \"ref\"", "null", {0x00}, "Stream error while reading object index\n"},
        {"type = \"ref\"", "null", {0x00, 0x02},
         "Invalid object index 2 read from buffer while loading reference value, there are only 1 objects\n"},
        {"type = \"uint8[]\"", "[5]", {0x00}, "Stream error while reading array size\n"},
        {"type = \"sint16[]\"", "[5]", {0x00, 0x01, 0x01}, "Stream error while reading array size\n"},
        {"type = \"string[]\"", "[\"s\"]", {0x00, 0x01, 0x02},
         "Stream error while reading string index\nFailed to load element 0 of array v of class W\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declaration);
        TearDown();
        SetUp();
        one_member_world(c.declaration, c.value);
        Bytes before = save();
        Bytes payload = {0x00, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00};
        payload.insert(payload.end(), c.member.begin(), c.member.end());
        StateBuffer b = finished(payload);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(restore_state(reg(), b));
        std::string warnings = captured_warnings(testing::internal::GetCapturedStdout());
        std::string type = state_member_type_name(reg().class_at(0)->members[0].type);
        EXPECT_EQ(warnings, std::string(c.warnings) + "Failed to load member v of class W, type " + type +
                                "\nError restoring state of script object 0 of type W\n");
        EXPECT_EQ(save(), before);
    }
}

// Members whose values take a fixed number of bytes are checked as one run. A buffer cut
// anywhere in the members fails to restore, changes nothing, and names the member the cut
// falls in, inside a run too.
TEST_F(StateSerializer, CutInsideARunOfFixedMembersNamesTheMember) {
    run(R"(
        class W extends StateObject </ world_seed = true /> {
            </ type = "uint8" /> a = 1;
            </ type = "sint16" /> b = -2;
            </ type = "fixed" /> c = 3;
            </ type = "bool" /> d = true;
            </ type = "uint32" /> e = 5;
            </ type = "sint8" /> f = -6;
            </ type = "uint8", nullable = true /> g = 7;
            </ type = "uint16[]" /> h = [8, 9];
        }
    )");
    reg().register_class("W");
    reg().creating_map();
    run("::t.w <- W();");
    reg().map_created();
    const Bytes good = save();
    // Where each member's bytes end, in the order they are written (after counts, one run and
    // the type byte).
    const std::map<std::string, size_t> sizes = {{"a", 1}, {"b", 2}, {"c", 4}, {"d", 1},
                                                 {"e", 4}, {"f", 1}, {"g", 2}, {"h", 6}};
    std::vector<std::pair<size_t, std::string>> ends;
    size_t at = 7;
    for (const StateMemberInfo& m : reg().class_at(0)->members) {
        at += sizes.at(m.name.c_str());
        ends.emplace_back(at, m.name.c_str());
    }
    ASSERT_EQ(at, good.size());
    run("::t.w.a = 10; ::t.w.e = 11; ::t.w.h = [];");
    const Bytes changed = save();
    for (size_t n = 7; n < good.size(); ++n) {
        SCOPED_TRACE(n);
        std::string member;
        for (const auto& [end, name] : ends) {
            if (n < end) {
                member = name;
                break;
            }
        }
        StateBuffer b = finished(Bytes(good.begin(), good.begin() + long(n)));
        testing::internal::CaptureStdout();
        EXPECT_FALSE(restore_state(reg(), b));
        const std::string warnings = captured_warnings(testing::internal::GetCapturedStdout());
        EXPECT_NE(warnings.find("Failed to load member " + member + " of class W,"), std::string::npos) << warnings;
        EXPECT_EQ(save(), changed);
    }
    StateBuffer b = finished(good);
    ASSERT_TRUE(restore_state(reg(), b));
    EXPECT_EQ(save(), good);
}

TEST_F(StateRestore, SyncErrorWhenATableEntryHasAnotherType) {
    // Replace unit 1 by an X: same count, another type at index 2.
    run("::t.w.units.pop(); ::t.x <- X();");
    reg().compact();
    ASSERT_EQ(reg().object_at(2)->type_index, 2);
    StateBuffer b = finished(good_);
    StateHeader h;
    ASSERT_TRUE(read_state_header(b, reg().class_count(), h));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(restore_objects(reg(), b, true));
    std::string warnings = captured_warnings(testing::internal::GetCapturedStdout());
    EXPECT_EQ(warnings,
              "Sync error while loading state of object 2. The object has type 2, but serialized stream says 1\n");
}

}  // namespace me
