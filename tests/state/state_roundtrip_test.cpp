// Save → restore → save gives the same bytes, for every member type, over generated object
// graphs in which objects die; and decoding a buffer gives back the values the save wrote.
#include <gtest/gtest.h>

#include "script/raw_member.h"
#include "state_test_support.h"

namespace me {

namespace {

using Bytes = std::vector<uint8_t>;

const char* const kTypes[] = {"uint8",  "uint16",   "uint32",  "sint8",    "sint16",   "sint32",
                              "fixed",  "bool",     "string",  "ref",      "weakref",  "uint8[]",
                              "uint16[]", "uint32[]", "sint8[]", "sint16[]", "sint32[]", "fixed[]",
                              "bool[]", "string[]", "ref[]",   "weakref[]"};

// Script side of the generator: a deterministic random source, a value of any member type,
// and a graph of objects of class N (one member of every type, nullable and not) held by the
// world, some of which are dropped so that they die unless another object holds them.
const char kGenerator[] = R"(
::gen <- {
    seed = 1,
    strings = ["", "a", "shared", "with space", "shared"],
    function next(n) {
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF;
        return (seed >> 4) % n;
    }
    function scalar(type, objects) {
        switch (type) {
            case "uint8": return next(4) == 0 ? next(255) + 0.75 : next(256);
            case "uint16": return next(4) == 0 ? 65535 : next(65536);
            case "sint8": return next(256) - 128;
            case "sint16": return next(65536) - 32768;
            case "bool": return next(2) == 1;
            case "string": return next(6) == 0 ? null : strings[next(strings.len())];
            // Few strong references, so that most dropped objects die.
            case "ref": return next(6) != 0 ? null : objects[next(objects.len())];
            case "weakref": return next(5) == 0 ? null : objects[next(objects.len())].weakref();
        }
        // 32-bit types: limits, values beyond 32 bits and negative ones.
        local pick = [0, -1, 0x7FFFFFFF, -0x80000000, 0xFFFFFFFF, 0x123456789, -0x18000, next(1000000)];
        return pick[next(pick.len())];
    }
    function value(type, nullable, objects) {
        if (nullable && next(4) == 0) return null;
        if (type.slice(-2) != "[]") return scalar(type, objects);
        local a = [], element = type.slice(0, -2);
        for (local n = next(4); n > 0; --n) a.append(scalar(element, objects));
        return a;
    }
    function fill(o, objects, keep_strong) {
        foreach (m in ::members) {
            if (keep_strong && (m.type == "ref" || m.type == "ref[]")) continue;
            o[m.name] = value(m.type, m.nullable, objects);
        }
    }
}
)";

// The readable form of a decoded state, as the writer makes it from the live objects.
std::string decoded_text(const StateRegistry& reg, const DecodedState& d) {
    std::string out = "static_count = " + std::to_string(d.header.static_count) + "\ncount = " +
                      std::to_string(d.header.total_count) + "\n";
    for (int32_t i = 0; i < d.header.total_count;) {
        int32_t run = 1;
        while (run < 255 && i + run < d.header.total_count && d.header.types[i + run] == d.header.types[i]) ++run;
        out += std::string(reg.class_at(d.header.types[i])->name.c_str()) + " = " + std::to_string(run) + "\n";
        i += run;
    }
    auto value = [&](StateMemberType t, const StateValue& v) -> std::string {
        switch (v.kind) {
            case StateValue::Kind::null: return "null";
            case StateValue::Kind::boolean: return v.number ? "true" : "false";
            case StateValue::Kind::string: {
                const String& s = d.strings[int32_t(v.number)];
                return std::string(s.data(), size_t(s.length()));
            }
            case StateValue::Kind::reference:
                return std::string(reg.class_at(d.header.types[int32_t(v.number)])->name.c_str()) + "(" +
                       std::to_string(v.number) + ")";
            case StateValue::Kind::integer: break;
        }
        if (element_type(t) != StateMemberType::fixed) return std::to_string(v.number);
        return std::to_string(int16_t(uint16_t(uint32_t(v.number) >> 16))) + ":" + std::to_string(v.number & 0xFFFF);
    };
    for (int32_t i = 0; i < d.objects.count(); ++i) {
        const StateClassInfo& cls = *reg.class_at(d.objects[i].type_index);
        out += std::string(cls.name.c_str()) + " " + std::to_string(i) + " {\n";
        for (int32_t k = 0; k < cls.members.count(); ++k) {
            const StateMemberValues& m = d.objects[i].members[k];
            out += "  " + std::string(cls.members[k].name.c_str()) + " = ";
            if (m.null) {
                out += "null";
            } else if (!is_array_type(cls.members[k].type)) {
                out += value(cls.members[k].type, m.elements[0]);
            } else {
                out += std::to_string(m.elements.count()) + "[";
                for (const StateValue& e : m.elements) out += " " + value(cls.members[k].type, e);
                out += " ]";
            }
            out += "\n";
        }
        out += "}\n";
    }
    return out;
}

class StateRoundTrip : public StateTest {
protected:
    void SetUp() override {
        StateTest::SetUp();
        std::string members = "::members <- [", fields;
        int k = 0;
        for (const char* type : kTypes) {
            for (bool nullable : {false, true}) {
                std::string name = "m" + std::to_string(k++);
                fields += std::string("</ type = \"") + type + "\"" + (nullable ? ", nullable = true" : "") + " /> " +
                          name + " = null;\n";
                members += "{ name = \"" + name + "\", type = \"" + type + "\", nullable = " +
                           (nullable ? "true" : "false") + " },";
            }
        }
        run(members + "];");
        run(kGenerator);
        run("class W extends StateObject </ world_seed = true /> { </ type = \"ref[]\" /> all = null;\n" + fields +
            "}\nclass N extends StateObject {\n" + fields + "}");
        reg().register_class("W");
        reg().register_class("N");
    }

    // Builds the graph of one seed: new objects whose members are filled at random (references
    // into the whole graph, the world included), then a random part of them dropped by the
    // world. The previous seed's objects die with them.
    void build(int seed) {
        if (reg().state() == RegistryState::menu) {
            reg().creating_map();
            run("::t.w <- W();");
            reg().map_created();
        }
        run("::gen.seed = " + std::to_string(seed) + R"(;
            local objects = [::t.w];
            for (local n = ::gen.next(12); n > 0; --n) objects.append(N());
            foreach (o in objects) ::gen.fill(o, objects, false);
            ::t.w.all = objects.slice(1);
            ::t.made <- objects.map(@(o) o.weakref());  // elements read as their targets, null once dead
            for (local n = ::gen.next(::t.w.all.len() + 1); n > 0; --n) ::t.w.all.remove(::gen.next(::t.w.all.len()));
        )");
        sq_collectgarbage(g_vm);  // objects that only hold each other die too
        reg().tick_postgame();    // compacts the table
    }

    // Adds the weak references of the live objects whose targets died: members that are not
    // nullable, nullable members, and array elements.
    void count_dead_weak_references(int& plain, int& nullable, int& elements) {
        for (int i = 0; i < reg().object_count(); ++i) {
            for (const StateMemberInfo& m : reg().class_of(reg().object_at(i))->members) {
                HSQOBJECT value, target;
                ASSERT_TRUE(raw_member_get(reg().object_at(i)->instance(), m.handle, value));
                if (m.type == StateMemberType::weakref && raw_weakref_target(value, target) && target._type == OT_NULL)
                    ++(m.nullable ? nullable : plain);
                if (m.type == StateMemberType::weakref_array && value._type == OT_ARRAY) {
                    sq_pushobject(g_vm, value);
                    HSQOBJECT element;
                    for (SQInteger k = 0; raw_array_get(g_vm, -1, k, element); ++k)
                        if (raw_weakref_target(element, target) && target._type == OT_NULL) ++elements;
                    sq_pop(g_vm, 1);
                }
            }
        }
    }
};

}  // namespace

TEST_F(StateRoundTrip, GeneratedGraphsResaveByteForByte) {
    int dead_weak = 0, dead_nullable_weak = 0, dead_weak_elements = 0;
    for (int seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        build(seed);
        count_dead_weak_references(dead_weak, dead_nullable_weak, dead_weak_elements);
        std::string text_before;
        Bytes before = save(&text_before);
        ASSERT_EQ(save(), before) << "the save with the readable form writes other bytes";
        StateBuffer saved = finished(before);
        DecodedState decoded;
        ASSERT_TRUE(decode_state(reg(), saved, decoded));
        EXPECT_EQ(decoded_text(reg(), decoded), text_before);
        // Every value but the strong references (which would change the set of live objects)
        // is drawn again, so that the restore has to bring each one back.
        run("foreach (o in ::t.made) if (o != null) ::gen.fill(o, [::t.w], true);");
        StateBuffer b = finished(before);
        ASSERT_TRUE(restore_state(reg(), b));
        std::string text_after;
        Bytes after = save(&text_after);
        EXPECT_EQ(text_after, text_before);
        ASSERT_EQ(after, before);
    }
    // The graphs hold what the test is about.
    EXPECT_GT(dead_weak, 50);
    EXPECT_GT(dead_nullable_weak, 50);
    EXPECT_GT(dead_weak_elements, 50);
}

}  // namespace me
