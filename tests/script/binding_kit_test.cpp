// The typed binding kit: what each argument type takes and refuses (with the texts scripts
// see), field and member rows, `this` checks, thrown errors, results, and the argument types
// it records for the API reference.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "math/vector_args.h"
#include "script/binding_kit.h"
#include "script/binding_registry.h"
#include "script/script_host.h"
#include "support/test_vm.h"

namespace me {

// An engine object whose fields have several types, all reached through member rows. count starts
// at 3, which is the value kit_probe and kit_nullable echo for a fresh probe.
struct KitProbe : EngineObject {
    ME_DECLARE_CLASS()
    int32_t count = 3;
    bool on = false;
    float speed = 1.5f;
    Vec2 where;
    KitProbe* friend_ = nullptr;

    int32_t twice_count() const { return count * 2; }
    void set_where(Vec2 p) { where = p; }
};
// Registered with EngineObject as its base class; "KitProbe" is also the name scripts use and the
// name in its error texts.
ClassInfo KitProbe::class_info("KitProbe", "KitProbe", &EngineObject::class_info);

// A class whose scripts see their own text for a wrong `this`, and a class derived from it,
// which keeps the usual text.
struct KitOdd : EngineObject {
    ME_DECLARE_CLASS()
    int value = 1;
};
ClassInfo KitOdd::class_info("KitOdd", "KitOdd", &EngineObject::class_info);
// A class derived from KitOdd; its rows are built with the count-checked Bind variant below.
struct KitOdder : KitOdd {
    ME_DECLARE_CLASS()
};
ClassInfo KitOdder::class_info("KitOdder", "KitOdder", &KitOdd::class_info);
// This supplies the wrong-`this` text for KitOdd itself. The tests show rows bound for KitOdder
// still say "Expecting KitOdder", so the custom text does not pass to the derived class.
template <>
struct ExpectingText<KitOdd> {
    static const char* custom() { return "Expecting an odd probe"; }
};

namespace {

// Converts any script value to text the way the script's tostring would: it pushes the value, then
// its string form, reads the string, and pops both. If the string cannot be read, the result is
// empty.
std::string describe(ScriptValue& r) {
    HSQUIRRELVM v = g_vm;
    r.push(v);
    sq_tostring(v, -1);
    const SQChar* s = "";
    sq_getstring(v, -1, &s);
    std::string out = s;
    sq_pop(v, 2);
    return out;
}

// Each function echoes what it read as a string, so one table checks readers and texts.
std::string echo_integer(SQInteger i) { return std::to_string(i); }
// The value is narrowed to 32 bits: 4294967301 is 2^32 + 5, so the function echoes 5.
std::string echo_int32(int32_t i) { return std::to_string(i); }
// Returns a float rather than a string, so the script receives a number; describe prints 3.0f as
// "3".
float echo_float(float f) { return f; }
// Flag accepts bools and numbers, with zero as false (0.0 → false, 2 → true). Its refusal text is
// the float text, as the table shows for "yes".
std::string echo_flag(Flag f) { return f ? "true" : "false"; }
// ExactInteger refuses floats even when they are whole (2.0), whereas the plain SQInteger reader
// truncates -2.9 to -2.
std::string echo_exact(ExactInteger i) { return std::to_string(i.value); }
std::string echo_bool(bool b) { return b ? "true" : "false"; }
// The length includes an embedded NUL, so "a\x00b" gives c_str() "a" but length 3: "a/3".
std::string echo_string(const String& s) { return std::string(s.c_str()) + "/" + std::to_string(s.length()); }
// Null is accepted and arrives as a null name pointer, but a missing argument is refused.
std::string echo_name(ResourceName n) { return n.name ? n.name : "null"; }
std::string echo_vec2(Vec2 p) { return std::to_string(int(p.x)) + "," + std::to_string(int(p.y)); }
// The result folds the channels into one number: [0.5, 1, 1, 1] gives 0.5 × 10 + 1 + 1 + 1 = 8.
std::string echo_color(Color c) { return std::to_string(int(c.r * 10 + c.g + c.b + c.a)); }
// A Vec2 argument takes either an array or two numbers. So kit_pair(1, 2, 3) reads (1, 2) as the
// point and 3 as the float, while kit_pair(1, 2) has nothing left for the float.
std::string echo_pair(Vec2 a, float f) { return echo_vec2(a) + ";" + std::to_string(int(f)); }
std::string echo_probe(KitProbe* p) { return std::to_string(p->count); }
std::string echo_nullable(Nullable<KitProbe> p) { return p ? std::to_string(p->count) : "null"; }
std::string echo_optional(Optional<SQInteger> i) { return i.present ? std::to_string(i.value) : "absent"; }
// Fixed-point arguments accept integers only; 1.0 is refused with the fixed-point text.
std::string echo_fixed(Fixed f) { return std::to_string(f.value); }
std::string echo_fixed2(Fixed2 f) { return std::to_string(f.x) + "," + std::to_string(f.y); }

// For a negative input, the script sees the thrown text "Negative input." as its error.
float checked_root(float x) {
    if (x < 0) script_error("Negative input.");
    return std::sqrt(x);
}
// The function pushes its own result and returns Pushed{1} to report one pushed value; the script
// receives a + 1.
Pushed two_results(HSQUIRRELVM v, SQInteger a) {
    sq_pushinteger(v, a + 1);
    return {1};
}
// Free functions whose first parameter is KitProbe& or KitOdd& are bound as methods, and the kit
// checks `this` against that class before reading any arguments.
void probe_add(KitProbe& p, int32_t n) { p.count += n; }
void probe_set_friend(KitProbe& p, Nullable<KitProbe> f) { p.friend_ = f; }
KitProbe* probe_friend(KitProbe& p) { return p.friend_; }
int odd_value(KitOdd& o) { return o.value; }
// For move([1, 2], 3) on a fresh object: 1 + 1 + 2 × 3 = 8.
float odder_move(KitOdder& o, Vec2 p, float speed) { return float(o.value) + p.x + p.y * speed; }

// Registration runs once per process, because the VM is shared with the other tests; every test
// calls this function, through run or directly, before it uses the rows.
void register_kit_probes() {
    static bool done = false;
    if (done) return;
    done = true;
    ensure_test_vm();
    ScriptValue probe = bind_class(KitProbe::class_info, 0);
    register_function(probe, "constructor", construct_engine_object<KitProbe>);
    using K = Bind<KitProbe>;
    register_functions(probe, {
        K::get<&KitProbe::count>("get_count", "() → integer"),
        K::set<&KitProbe::count>("set_count", "(n)"),
        K::get<&KitProbe::on>("is_on", "() → bool"),
        K::set<&KitProbe::on, Flag>("set_on", "(flag)"),
        K::get<&KitProbe::speed>("get_speed", "() → float"),
        K::get<&KitProbe::where>("get_where", "() → vec2"),
        K::call<&KitProbe::set_where>("set_where", "(point)"),
        K::call<&KitProbe::twice_count>("twice_count", "() → integer"),
        K::call<probe_add>("add", "(n)"),
        K::call<probe_set_friend>("set_friend", "(probe or null)"),
        K::call<probe_friend>("get_friend", "() → probe or null"),
    });
    ScriptValue odd = bind_class(KitOdd::class_info, 0);
    register_function(odd, "constructor", construct_engine_object<KitOdd>);
    register_functions(odd, {Bind<KitOdd>::call<odd_value>("value", "() → integer")});
    ScriptValue odder = bind_class(KitOdder::class_info, 0);
    register_function(odder, "constructor", construct_engine_object<KitOdder>);
    using C = Bind<KitOdder, ArgumentCount::checked_first>;
    register_functions(odder, {
        C::call<odder_move>("move", "(point, speed) → float"),
        C::set<&KitOdd::value, int32_t>("set_value", "(value)"),
        C::call<odd_value>("odd_value", "() → integer"),
    });
    // Each root function is named after the reader it exercises, so a failure text identifies the
    // argument type that refused the value.
    register_functions(root_table(), {
        bind_function<echo_integer>("kit_integer", "test"),
        bind_function<echo_exact>("kit_exact", "test"),
        bind_function<echo_int32>("kit_int32", "test"),
        bind_function<echo_float>("kit_float", "test"),
        bind_function<echo_flag>("kit_flag", "test"),
        bind_function<echo_bool>("kit_bool", "test"),
        bind_function<echo_string>("kit_string", "test"),
        bind_function<echo_name>("kit_name", "test"),
        bind_function<echo_vec2>("kit_vec2", "test"),
        bind_function<echo_color>("kit_color", "test"),
        bind_function<echo_pair>("kit_pair", "test"),
        bind_function<echo_probe>("kit_probe", "test"),
        bind_function<echo_nullable>("kit_nullable", "test"),
        bind_function<echo_optional>("kit_optional", "test"),
        bind_function<echo_fixed>("kit_fixed", "test"),
        bind_function<echo_fixed2>("kit_fixed2", "test"),
        bind_function<checked_root>("kit_root", "test"),
        bind_function<two_results>("kit_pushed", "test"),
    });
}

struct Outcome {
    bool ok;
    std::string text;
};

// ok starts true and run_test_script sets it. On failure the returned value carries the error
// text, which is why cases compare the text for both outcomes.
Outcome run(const char* source) {
    register_kit_probes();
    bool ok = true;
    ScriptValue r = run_test_script(source, &ok);
    return {ok, describe(r)};
}

}  // namespace

// Each case gives a script, whether it succeeds, and either the echoed value or the exact error
// text the script sees.
TEST(BindingKit, ArgumentsTakenAndRefused) {
    struct Case {
        const char* source;
        bool ok;
        const char* text;
    };
    const Case cases[] = {
        {"return kit_integer(7);", true, "7"},
        {"return kit_integer(-2.9);", true, "-2"},
        {"return kit_integer(\"7\");", false, "Expecting integer."},
        {"return kit_integer();", false, "Expecting integer."},
        {"return kit_exact(-7);", true, "-7"},
        {"return kit_exact(2.0);", false, "Expecting integer."},
        {"return kit_exact();", false, "Expecting integer."},
        {"return kit_int32(4294967301);", true, "5"},
        {"return kit_float(3);", true, "3"},
        {"return kit_float(null);", false, "Expecting float."},
        {"return kit_flag(true);", true, "true"},
        {"return kit_flag(0.0);", true, "false"},
        {"return kit_flag(2);", true, "true"},
        {"return kit_flag(\"yes\");", false, "Expecting float."},
        {"return kit_bool(false);", true, "false"},
        {"return kit_bool(1);", false, "Expecting bool."},
        {"return kit_bool();", false, "Expecting bool."},
        {"return kit_string(\"a\\x00b\");", true, "a/3"},
        {"return kit_string(1);", false, "Expecting string."},
        {"return kit_name(\"moth\");", true, "moth"},
        {"return kit_name(null);", true, "null"},
        {"return kit_name();", false, "Expecting resource name or null."},
        {"return kit_name(3);", false, "Expecting resource name or null."},
        {"return kit_vec2([1, 2]);", true, "1,2"},
        {"return kit_vec2(3, 4.5);", true, "3,4"},
        {"return kit_vec2([1]);", false, "Vector array doesn't have right size."},
        {"return kit_vec2(1);", false, "Expecting numeric."},
        {"return kit_color([0.5, 1, 1, 1]);", true, "8"},
        {"return kit_pair([1, 2], 3);", true, "1,2;3"},
        {"return kit_pair(1, 2, 3);", true, "1,2;3"},
        {"return kit_pair(1, 2);", false, "Expecting float."},
        {"return kit_probe(KitProbe());", true, "3"},
        {"return kit_probe(null);", false, "Expecting KitProbe"},
        {"return kit_probe(KitOdd());", false, "Expecting KitProbe"},
        {"return kit_nullable(null);", true, "null"},
        {"return kit_nullable(KitProbe());", true, "3"},
        {"return kit_nullable({});", false, "Expecting KitProbe or null."},
        {"return kit_optional();", true, "absent"},
        {"return kit_optional(9);", true, "9"},
        {"return kit_optional(\"9\");", false, "Expecting integer."},
        {"return kit_fixed(65536);", true, "65536"},
        {"return kit_fixed(1.0);", false, "Expecting integer (fixed-point)."},
        {"return kit_fixed2([65536, -1]);", true, "65536,-1"},
        {"return kit_fixed2(3, 4);", true, "3,4"},
        {"return kit_fixed2([1, 2.5]);", false, "Vector array element is not integer (fixed-point)."},
        {"return kit_fixed2(3);", false, "Expecting integer (fixed-point)."},
        {"return kit_root(16);", true, "4"},
        {"return kit_root(-1);", false, "Negative input."},
        {"return kit_pushed(1);", true, "2"},
    };
    for (const Case& c : cases) {
        Outcome o = run(c.source);
        EXPECT_EQ(o.ok, c.ok) << c.source << " → " << o.text;
        EXPECT_EQ(o.text, c.text) << c.source;
    }
}

TEST(BindingKit, MemberRowsReadAndWriteTheObject) {
    struct Case {
        const char* source;
        const char* text;
    };
    const Case cases[] = {
        {"local p = KitProbe(); p.set_count(41); return p.get_count();", "41"},
        {"local p = KitProbe(); p.set_count(5); return p.twice_count();", "10"},
        {"local p = KitProbe(); p.add(4); p.add(-1); return p.get_count();", "6"},
        {"local p = KitProbe(); p.set_on(1); return p.is_on();", "true"},
        {"local p = KitProbe(); p.set_on(true); p.set_on(0); return p.is_on();", "false"},
        {"local p = KitProbe(); p.set_where(3, 4); local w = p.get_where(); return w[0] + w[1] * 10;", "43"},
        {"local p = KitProbe(); return p.get_speed();", "1.5"},
        {"local p = KitProbe(); local q = KitProbe(); q.set_count(8); p.set_friend(q); return p.get_friend() == q;",
         "true"},
        {"local p = KitProbe(); p.set_friend(KitProbe()); p.set_friend(null); return p.get_friend() == null;",
         "true"},
        {"return KitOdd().value();", "1"},
    };
    for (const Case& c : cases) {
        Outcome o = run(c.source);
        EXPECT_TRUE(o.ok) << c.source << " → " << o.text;
        EXPECT_EQ(o.text, c.text) << c.source;
    }
}

// `this` is checked first. set_count called on a KitOdd with the string "bad" reports the wrong
// class, not the bad integer; with a right `this`, the argument's own text appears.
TEST(BindingKit, WrongThisIsRefusedBeforeTheArguments) {
    struct Case {
        const char* source;
        const char* text;
    };
    const Case cases[] = {
        {"return KitProbe.get_count.call({});", "Expecting KitProbe"},
        {"return KitProbe.set_count.call(KitOdd(), \"bad\");", "Expecting KitProbe"},
        {"return KitProbe.add.call(null, 1);", "Expecting KitProbe"},
        {"return KitProbe.twice_count.call(KitOdd());", "Expecting KitProbe"},
        {"return KitOdd.value.call(KitProbe());", "Expecting an odd probe"},
        {"return KitOdder.move.call(KitOdd(), [1, 2], 3);", "Expecting KitOdder"},
        {"return KitOdder.odd_value.call(KitOdd());", "Expecting KitOdder"},
        {"return KitProbe().set_count(\"bad\");", "Expecting integer."},
        {"return KitProbe().set_on();", "Expecting float."},
    };
    for (const Case& c : cases) {
        Outcome o = run(c.source);
        EXPECT_FALSE(o.ok) << c.source;
        EXPECT_EQ(o.text, c.text) << c.source;
    }
}

// The refusal text depends on the call. move("x") has too few arguments and fails the count, but
// move("x", 1) passes the count and then fails reading "x" as a point.
TEST(BindingKit, CountCheckedRowsRefuseTooFewArgumentsBeforeReadingThem) {
    struct Case {
        const char* source;
        bool ok;
        const char* text;
    };
    const char* const kCount = "Wrong number of parameters: more parameters expected.";
    const Case cases[] = {
        {"return KitOdder().move([1, 2], 3);", true, "8"},
        {"return KitOdder().move([1, 2]);", false, kCount},
        {"return KitOdder().move(\"x\");", false, kCount},
        {"return KitOdder().move();", false, kCount},
        // The count is of arguments, not stack slots: two numbers pass it as a point and a speed.
        {"return KitOdder().move(1, 2);", false, "Expecting float."},
        {"return KitOdder().move(\"x\", 1);", false, "Expecting numeric."},
        {"local o = KitOdder(); o.set_value(5); return o.odd_value();", true, "5"},
        {"return KitOdder().set_value();", false, kCount},
        {"return KitOdder().set_value(null);", false, "Expecting integer."},
        // Rows without the check refuse a missing argument by its own text.
        {"return KitProbe().add();", false, "Expecting integer."},
    };
    for (const Case& c : cases) {
        Outcome o = run(c.source);
        EXPECT_EQ(o.ok, c.ok) << c.source << " → " << o.text;
        EXPECT_EQ(o.text, c.text) << c.source;
    }
}

// The registry keeps a signature text for each typed row. get_count takes no arguments, so its
// signature is empty. kit_pushed records only its SQInteger parameter, "integer", and not the VM
// handle.
TEST(BindingKit, RowsRecordTheirArgumentTypes) {
    register_kit_probes();
    struct Case {
        const char* name;
        const char* signature;
    };
    const Case cases[] = {
        {"kit_pair", "vec2, float"},       {"kit_nullable", "KitProbe or null"}, {"kit_optional", "optional integer"},
        {"kit_pushed", "integer"},         {"kit_name", "string or null"},       {"get_count", ""},
        {"set_on", "flag"},                {"set_count", "int32"},               {"add", "int32"},
        {"set_where", "vec2"},             {"kit_fixed", "fixed"},               {"kit_color", "color"},
    };
    for (const Case& c : cases) {
        bool found = false;
        // The whole registry is scanned, and a row is matched by both its name and the file where
        // it was registered.
        for (const auto& [key, record] : binding_registry().functions) {
            // Only the rows registered here: engine classes have functions of the same names.
            if (record.name != c.name || record.where.find("binding_kit_test.cpp") == std::string::npos) continue;
            found = true;
            EXPECT_TRUE(record.typed) << c.name;
            EXPECT_EQ(record.signature, c.signature) << c.name;
        }
        EXPECT_TRUE(found) << c.name;
    }
}

}  // namespace me
