// The desync finder: the first differing object and member of two states (over every member
// type), unreadable inputs, replays read at a tick, and network logs.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "desync/desync_finder.h"
#include "state/replay.h"
#include "state/state_slots.h"
#include "state/state_test_support.h"

namespace me {

namespace {

using Bytes = std::vector<uint8_t>;

// Copies by length rather than up to a NUL, so the expected texts compare the whole String.
std::string text(const String& s) { return std::string(s.data(), size_t(s.length())); }

// A scratch folder for the files a test writes, removed with its files at the end.
class TempDir {
public:
    // mkdtemp replaces the XXXXXX in pattern in place and returns null on failure, in which case
    // files go straight into /tmp.
    TempDir() {
        char pattern[] = "/tmp/desync-test-XXXXXX";
        dir_ = mkdtemp(pattern) ? pattern : "/tmp";
    }
    // Only files written through write are known here; each is removed before the folder itself.
    ~TempDir() {
        for (const std::string& f : files_) std::remove(f.c_str());
        rmdir(dir_.c_str());
    }
    // The returned path is a String because that is what the finder's file functions take.
    String write(const std::string& name, const Bytes& bytes) {
        std::string path = dir_ + "/" + name;
        // The temporary ofstream is closed at the end of this statement, so the file is complete
        // before any test reads it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        files_.push_back(path);
        return String(path.c_str());
    }
    String write(const std::string& name, const std::string& content) { return write(name, Bytes(content.begin(), content.end())); }

private:
    // The folder mkdtemp created, or /tmp.
    std::string dir_;
    // Every path written, kept for the destructor.
    std::vector<std::string> files_;
};

// The members of class D: one of every type, and nullable ones of each kind of value. Object 0
// is the world W; objects 1 and 2 are D objects with the same values, which the cases change.
const char kClasses[] = R"(
class W extends StateObject </ world_seed = true /> {
    </ type = "ref[]" /> all = null;
}
class D extends StateObject {
    </ type = "uint8" /> u8 = null;
    </ type = "uint16" /> u16 = null;
    </ type = "uint32" /> u32 = null;
    </ type = "sint8" /> s8 = null;
    </ type = "sint16" /> s16 = null;
    </ type = "sint32" /> s32 = null;
    </ type = "fixed" /> fx = null;
    </ type = "bool" /> flag = null;
    </ type = "string" /> str = null;
    </ type = "ref" /> target = null;
    </ type = "weakref" /> weak = null;
    </ type = "uint8", nullable = true /> n_u8 = null;
    </ type = "string", nullable = true /> n_str = null;
    </ type = "ref", nullable = true /> n_target = null;
    </ type = "weakref", nullable = true /> n_weak = null;
    </ type = "fixed[]", nullable = true /> n_fxa = null;
    </ type = "uint8[]" /> u8a = null;
    </ type = "uint16[]" /> u16a = null;
    </ type = "uint32[]" /> u32a = null;
    </ type = "sint8[]" /> s8a = null;
    </ type = "sint16[]" /> s16a = null;
    </ type = "sint32[]" /> s32a = null;
    </ type = "fixed[]" /> fxa = null;
    </ type = "bool[]" /> flags = null;
    </ type = "string[]" /> strs = null;
    </ type = "ref[]" /> targets = null;
    </ type = "weakref[]" /> weaks = null;
    // The values every case starts from.
    function reset(w) {
        u8 = 1; u16 = 2; u32 = 3; s8 = -4; s16 = -5; s32 = -6; fx = 0x10000; flag = false; str = "s";
        target = w; weak = w.weakref(); n_u8 = 7; n_str = "n"; n_target = w; n_weak = w.weakref();
        n_fxa = [0x10000];
        u8a = [1, 2]; u16a = [1, 2]; u32a = [1, 2]; s8a = [1, 2]; s16a = [1, 2]; s32a = [1, 2];
        fxa = [0x10000, 0x28000]; flags = [true, false]; strs = ["a", "b"];
        targets = [w]; weaks = [w.weakref()];
    }
}
class E extends StateObject {
    </ type = "uint8" /> e = 0;
}
)";

// W is created between creating_map and map_created, which makes it the one static object the
// reports count ("3 objects (1 static)"); the two D objects come after it, as objects 1 and 2.
class DesyncStates : public StateTest {
protected:
    void SetUp() override {
        StateTest::SetUp();
        run(kClasses);
        reg().register_class("W");
        reg().register_class("D");
        reg().register_class("E");
        reg().creating_map();
        run("::t.w <- W();");
        reg().map_created();
        run("::t.w.all = [D(), D()];");
        // Both D objects start from the same values, so any difference a test sees is the one its
        // change made.
        reset();
    }

    void reset() {
        // Ends with tick_postgame, as compare_after does after its change, so every save is taken
        // at the same point.
        run("foreach (d in ::t.w.all) d.reset(::t.w);");
        reg().tick_postgame();
    }

    // Encodes the registry's current objects with the same writer the game uses.
    StateBuffer save_buffer() {
        StateBuffer b;
        write_state(reg(), b);
        return b;
    }

    // Saves, runs `change`, saves again, and compares the two.
    DesyncReport compare_after(const std::string& change) {
        // A is always the state before the change and B the one after, so an object the change
        // creates "exists only in B".
        StateBuffer a = save_buffer();
        run(change);
        reg().tick_postgame();
        StateBuffer b = save_buffer();
        return compare_states(reg(), a, b);
    }
};

// member is the expected name; element is -1 for a scalar, else the expected index; a and b are
// the expected value texts on each side.
struct MemberCase {
    const char* change;  // script run between the two saves; d is object 1
    const char* member;
    int32_t element;
    const char* a;
    const char* b;
};

// The a texts are the values reset gives; for example fx starts at 0x10000, which shows as 1:0
// (1).
const MemberCase kMemberCases[] = {
        {"d.u8 = 200", "u8", -1, "1", "200"},
        {"d.u16 = 65535", "u16", -1, "2", "65535"},
        {"d.u32 = 0xFFFFFFFF", "u32", -1, "3", "4294967295"},
        {"d.s8 = -128", "s8", -1, "-4", "-128"},
        {"d.s16 = 32767", "s16", -1, "-5", "32767"},
        {"d.s32 = -0x80000000", "s32", -1, "-6", "-2147483648"},
        {"d.fx = -0x18000", "fx", -1, "1:0 (1)", "-2:32768 (-1.5)"},
        {"d.flag = true", "flag", -1, "false", "true"},
        {"d.str = \"t\\\"\\n\"", "str", -1, "\"s\"", "\"t\\\"\\x0A\""},
        {"d.str = null", "str", -1, "\"s\"", "null"},
        {"d.target = ::t.w.all[1]", "target", -1, "W(0)", "D(2)"},
        {"d.weak = ::t.w.all[1].weakref()", "weak", -1, "W(0)", "D(2)"},
        {"d.weak = null", "weak", -1, "W(0)", "null"},
        {"d.n_u8 = null", "n_u8", -1, "7", "null"},
        {"d.n_str = null", "n_str", -1, "\"n\"", "null"},
        {"d.n_target = null", "n_target", -1, "W(0)", "null"},
        {"d.n_weak = ::t.w.all[1].weakref()", "n_weak", -1, "W(0)", "D(2)"},
        {"d.n_fxa = null", "n_fxa", -1, "[ 1:0 (1) ]", "null"},
        {"d.u8a[1] = 255", "u8a", 1, "2", "255"},
        {"d.u16a[0] = 9", "u16a", 0, "1", "9"},
        {"d.u32a.append(7)", "u32a", 2, "(none: 2 elements)", "7"},
        {"d.s8a[1] = -1", "s8a", 1, "2", "-1"},
        {"d.s16a.remove(1)", "s16a", 1, "2", "(none: 1 elements)"},
        {"d.s32a = []", "s32a", 0, "1", "(none: 0 elements)"},
        {"d.fxa[1] = 0x8000", "fxa", 1, "2:32768 (2.5)", "0:32768 (0.5)"},
        {"d.flags[0] = false", "flags", 0, "true", "false"},
        {"d.strs[1] = \"\"", "strs", 1, "\"b\"", "\"\""},
        {"d.targets[0] = null", "targets", 0, "W(0)", "null"},
        {"d.weaks[0] = ::t.w.all[1].weakref()", "weaks", 0, "W(0)", "D(2)"},
};

// On a member with no case the test fails, but the first case is returned so the loop calling it
// can go on.
const MemberCase& case_of(const std::string& member) {
    for (const MemberCase& c : kMemberCases)
        if (member == c.member) return c;
    // Fires when D gains a member that kMemberCases does not change.
    ADD_FAILURE() << "no case changes " << member;
    return kMemberCases[0];
}

// d is all[0], which is object 1 because W is object 0.
TEST_F(DesyncStates, NamesTheMemberAndBothValuesForEveryType) {
    for (const MemberCase& c : kMemberCases) {
        SCOPED_TRACE(c.change);
        // reset comes first so a change from the case before does not carry over.
        reset();        DesyncReport r = compare_after(std::string("local d = ::t.w.all[0]; ") + c.change + ";");
        ASSERT_EQ(r.outcome, kDesyncDiffer) << text(r.text);
        const StateDifference& d = r.difference;
        EXPECT_EQ(d.object, 1);
        EXPECT_EQ(text(d.class_name), "D");
        EXPECT_EQ(text(d.member), c.member);
        EXPECT_EQ(d.element, c.element);
        EXPECT_EQ(text(d.a), c.a);
        EXPECT_EQ(text(d.b), c.b);
        // The report names an array member with its index, e.g. u8a[1]; a scalar by name alone.
        std::string member = c.element >= 0 ? std::string(c.member) + "[" + std::to_string(c.element) + "]" : c.member;
        EXPECT_NE(text(r.text).find("first difference: object 1 (D), member " + member + " ("), std::string::npos)
            << text(r.text);
        // The report line ends with both values and a newline, so the texts match whole.
        EXPECT_NE(text(r.text).find(std::string("A = ") + c.a + ", B = " + c.b + "\n"), std::string::npos) << text(r.text);
    }
}

TEST_F(DesyncStates, ReportsTheFirstDifferenceInTableAndMemberOrder) {
    // Descriptor order is the VM's member order, not the order of the declaration.
    const StateClassInfo& d = *reg().class_at(1);
    // 27 is one descriptor per member D declares.
    ASSERT_EQ(d.members.count(), 27);
    // Every member of both D objects changes: the first member of object 1 is the finding.
    std::string change = "local d = null;";
    // Each member is changed on object 2 first, then on object 1; the finder walks objects before
    // members, so the finding is object 1 at whichever member comes first in descriptor order.
    for (const StateMemberInfo& m : d.members) {
        const char* c = case_of(text(m.name)).change;
        change += std::string("d = ::t.w.all[1];") + c + "; d = ::t.w.all[0];" + c + ";";
    }
    DesyncReport r = compare_after(change);
    ASSERT_EQ(r.outcome, kDesyncDiffer) << text(r.text);
    EXPECT_EQ(r.difference.object, 1);
    EXPECT_EQ(text(r.difference.member), text(d.members[0].name));
    // Only object 2 changes.
    reset();
    // s16a starts as [1, 2], so element 1 changes from 2 to 0 while object 1 stays as it was.
    r = compare_after("::t.w.all[1].s16a[1] = 0;");
    EXPECT_EQ(r.difference.object, 2);
    EXPECT_EQ(text(r.difference.member), "s16a");
    EXPECT_EQ(r.difference.element, 1);
}

TEST_F(DesyncStates, IdenticalStatesAndObjectsOnlyOneSideHas) {
    // With no change the two saves must be byte for byte equal.
    DesyncReport same = compare_after("");
    EXPECT_EQ(same.outcome, kDesyncSame);
    StateBuffer b = save_buffer();
    char crc[16];
    // Formats the CRC as the finder does: 0x and eight upper-case hex digits.
    std::snprintf(crc, sizeof crc, "0x%08X", b.crc());
    EXPECT_EQ(text(same.text), std::string("states are identical (CRC ") + crc + ", 3 objects)\n");

    // An object that no member of the others references (the script holds it).
    DesyncReport more = compare_after("::t.extra <- D(); ::t.extra.reset(::t.w);");
    ASSERT_EQ(more.outcome, kDesyncDiffer);
    EXPECT_EQ(more.difference.object, 3);
    EXPECT_NE(text(more.text).find("A: CRC "), std::string::npos);
    EXPECT_NE(text(more.text).find("3 objects (1 static)\nB: CRC "), std::string::npos) << text(more.text);
    EXPECT_NE(text(more.text).find("first difference: object 3 (D) exists only in B"), std::string::npos)
        << text(more.text);
}

TEST_F(DesyncStates, ObjectOfAnotherClassAtTheSameIndex) {
    // The first D dies and an E takes its index when the table is compacted.
    DesyncReport r = compare_after("::t.w.all[0] = E();");
    ASSERT_EQ(r.outcome, kDesyncDiffer) << text(r.text);
    EXPECT_EQ(r.difference.object, 1);
    EXPECT_NE(text(r.text).find("first difference: object 1 is of class D in A, of class E in B\n"), std::string::npos)
        << text(r.text);
}

// Buffers that pass their CRC but do not read with the classes, and files that fail it.
TEST_F(DesyncStates, UnreadableStatesAreErrors) {
    // A state that decodes, as the base for the damaged ones.
    StateBuffer good = save_buffer();
    // The payload is the buffer without its CRC trailer.
    const Bytes payload(good.data(), good.data() + good.payload_size());
    struct Case {
        const char* name;
        Bytes payload;
    };
    // extra gains one zero byte at the end; cut loses its last 3 bytes.
    Bytes extra = payload;
    extra.push_back(0);
    Bytes cut(payload.begin(), payload.end() - 3);
    const Case cases[] = {
        {"unknown dynamic class", {0, 0, 0, 1, 1, 7, 7}},
        {"unknown static class", {0, 1, 0, 1, 1, 9, 9}},
        {"reference past the table", {0, 1, 0, 1, 1, 0, 0, 0, 1, 0, 2}},
        {"counts only", {0, 1}},
        {"total below static", {0, 2, 0, 1, 1, 0}},
        {"members cut short", cut},
        {"bytes after the last object", extra},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // finished gives the payload a matching CRC, so the only thing that can fail is decoding
        // with the registered classes.
        StateBuffer bad = finished(c.payload);
        StateBuffer copy = good;
        // A copy of the good state goes on the other side; both orders are tried, so the A message
        // and the B message are each checked.
        DesyncReport r = compare_states(reg(), copy, bad);
        EXPECT_EQ(r.outcome, kDesyncError);
        // rfind with position 0 is a starts-with test.
        EXPECT_EQ(text(r.text).rfind("B cannot be read", 0), 0u) << text(r.text);
        r = compare_states(reg(), bad, copy);
        EXPECT_EQ(r.outcome, kDesyncError);
        EXPECT_EQ(text(r.text).rfind("A cannot be read", 0), 0u) << text(r.text);
    }

    TempDir dir;
    // The file form keeps the CRC trailer after the payload.
    Bytes file(good.data(), good.data() + good.size());
    Bytes flipped = file;
    // One bit flipped inside the file, so the CRC computed over the bytes no longer matches the
    // trailer.
    flipped[5] ^= 0x40;
    struct FileCase {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    const FileCase files[] = {
        {"flipped", flipped, "is damaged or truncated"},
        {"truncated", Bytes(file.begin(), file.end() - 1), "is damaged or truncated"},
        {"tiny", Bytes{1, 2}, "shorter than its CRC"},
        {"empty", Bytes{}, "shorter than its CRC"},
    };
    for (const FileCase& c : files) {
        SCOPED_TRACE(c.name);
        StateBuffer out;
        String error;
        // Each bad file must be refused, with the message for its kind of damage.
        EXPECT_FALSE(read_state_file(dir.write(c.name, c.bytes), out, error));
        EXPECT_NE(text(error).find(c.message), std::string::npos) << text(error);
    }
    StateBuffer out;
    String error;
    // A path that does not exist fails before any CRC check.
    EXPECT_FALSE(read_state_file("/nonexistent/save.bin", out, error));
    EXPECT_NE(text(error).find("cannot read"), std::string::npos);
    // The intact file reads back with the CRC it was written with.
    ASSERT_TRUE(read_state_file(dir.write("good", file), out, error)) << text(error);
    EXPECT_EQ(out.crc(), good.crc());
}

// A replay of saves and one custom element per tick: saves after ticks 0, 2 and 5.
TEST_F(DesyncStates, ReplayStateAtOrBeforeATick) {
    Replay replay;
    replay.create("unused", 1, 1);
    // Saves carry kSave as their tag and plain elements kTick; read_replay_state counts every
    // element whose tag is not the save tag as one tick.
    const uint32_t kSave = 9, kTick = 3;
    // Adds n empty elements, each standing for one tick.
    auto tick = [&](int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(replay.create_element(kTick));
            ASSERT_TRUE(replay.finish_element());
        }
    };
    // Sets object 1's u8 before saving, so the value restored later tells which save was taken.
    auto save = [&](int u8) {
        run("::t.w.all[0].u8 = " + std::to_string(u8) + ";");
        ASSERT_TRUE(replay.add_save(reg(), kSave));
    };
    // Element layout: save at 0, ticks 1–2, save at 3, ticks 4–6, save at 7.
    save(10);  // element 0
    tick(2);
    save(12);  // element 3
    tick(3);
    save(15);  // element 7
    Array<uint8_t> bytes;
    replay.serialize(bytes);
    TempDir dir;
    String path = dir.write("r.replay", Bytes(bytes.begin(), bytes.end()));

    struct Case {
        int64_t tick;
        int64_t save_tag;
        const char* chosen;
        int u8;
    };
    // Tick 1 still gets element 0 because the next save comes after 2 ticks; tick 2 passes the
    // save tag explicitly; tick 1000 runs past the end and keeps the last save.
    const Case cases[] = {
        {0, -1, "element 0, the state after 0 ticks", 10}, {1, -1, "element 0, the state after 0 ticks", 10},
        {2, kSave, "element 3, the state after 2 ticks", 12}, {4, -1, "element 3, the state after 2 ticks", 12},
        {5, -1, "element 7, the state after 5 ticks", 15}, {1000, -1, "element 7, the state after 5 ticks", 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tick);
        StateBuffer out;
        String chosen, error;
        // A save_tag of -1 lets the reader take the tag of element 0, which is a save here.
        ASSERT_TRUE(read_replay_state(reg(), path, c.tick, c.save_tag, out, chosen, error)) << text(error);
        EXPECT_EQ(text(chosen), c.chosen);
        // The state taken is the one saved there: restoring it brings its value back.
        ASSERT_TRUE(restore_state(reg(), out));
        EXPECT_EQ(run_int("return ::t.w.all[0].u8;"), c.u8);
    }
    // The reader adds a slot past the others and removes it again, so the last slot holds no
    // buffer.
    EXPECT_EQ(reg().slots().get(reg().slots().count() - 1), nullptr) << "the borrowed slot is given back";

    StateBuffer out;
    String chosen, error;
    // No element carries this tag, so every element counts as a tick and no save is found.
    EXPECT_FALSE(read_replay_state(reg(), path, 3, kTick + 100, out, chosen, error));
    EXPECT_NE(text(error).find("holds no saved state"), std::string::npos) << text(error);
    Bytes damaged(bytes.begin(), bytes.end());
    // Changing the last byte makes load_bytes reject the file.
    damaged.back() ^= 1;
    EXPECT_FALSE(read_replay_state(reg(), dir.write("bad.replay", damaged), 3, -1, out, chosen, error));
    EXPECT_NE(text(error).find("is not a readable replay"), std::string::npos) << text(error);
}

TEST(DesyncLogs, FirstDifferingLineOrTheShorterLog) {
    // Three lines with frames 1 to 3 in the "<frame> : <text>" form frame_of reads.
    const std::string base = "1 : crc 5 movers 2\n2 : crc 7 movers 3\n3 : crc 9 movers 3\n";
    struct Case {
        const char* name;
        std::string a, b;
        int outcome;
        const char* report;
    };
    // "A shorter" takes the first 19 characters of base, which is exactly its first line with its
    // newline.
    const Case cases[] = {
        {"equal", base, base, kDesyncSame, "network logs agree: 3 lines, frame 1 to frame 3\n"},
        {"both empty", "", "", kDesyncSame, "network logs agree: both are empty\n"},
        {"no last newline", base, base.substr(0, base.size() - 1), kDesyncSame,
         "network logs agree: 3 lines, frame 1 to frame 3\n"},
        {"text differs", base, "1 : crc 5 movers 2\n2 : crc 8 movers 3\n3 : crc 9 movers 3\n", kDesyncDiffer,
         "first difference: line 2 (frame 2)\n  A: 2 : crc 7 movers 3\n  B: 2 : crc 8 movers 3\n"},
        {"frame differs", base, "1 : crc 5 movers 2\n4 : crc 7 movers 3\n", kDesyncDiffer,
         "first difference: line 2 (frame 2 in A, frame 4 in B)\n  A: 2 : crc 7 movers 3\n  B: 4 : crc 7 movers 3\n"},
        {"A shorter", base.substr(0, 19), base, kDesyncDiffer,
         "first difference: line 2 (frame 2): A ends after line 1\n  B: 2 : crc 7 movers 3\n"},
        {"B shorter", base, "", kDesyncDiffer,
         "first difference: line 1 (frame 1): B ends after line 0\n  A: 1 : crc 5 movers 2\n"},
        {"no frame", "garbage\n", "other\n", kDesyncDiffer, "first difference: line 1 (no frame)\n  A: garbage\n  B: other\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's two logs go to their own files, named after the case.
        String a = dir.write(std::string(c.name) + ".a", c.a), b = dir.write(std::string(c.name) + ".b", c.b);
        DesyncReport r = compare_network_logs(a, b);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(text(r.text), c.report);
    }
    // When B cannot be opened the comparison is an error, not a difference.
    DesyncReport missing = compare_network_logs(dir.write("x", base), "/nonexistent/log.txt");
    EXPECT_EQ(missing.outcome, kDesyncError);
    EXPECT_NE(text(missing.text).find("cannot open the network log /nonexistent/log.txt"), std::string::npos);
}

}  // namespace

}  // namespace me
