// Replay files byte for byte, read back value by value, refused when damaged, and every call
// that the replay's state does not allow.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "state/replay.h"
#include "state/state_slots.h"
#include "state_test_support.h"

namespace me {

namespace {

using Bytes = std::vector<uint8_t>;

// Serializes the replay into an engine Array and copies it into a vector, so tests can compare
// whole files with EXPECT_EQ; an element still open at that moment is left out of the bytes.
Bytes file_of(const Replay& r) {
    Array<uint8_t> out;
    r.serialize(out);
    return Bytes(out.begin(), out.end());
}

// Appends v low byte first, so 7 becomes 07 00 00 00; the file header and element headers use this
// order, while values inside an element are big-endian.
void put_le(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// An element with its header and CRC trailer, as the file holds it.
void put_element(Bytes& file, uint32_t tag, const Bytes& payload) {
    put_le(file, tag);
    // The size field counts the payload plus its 4-byte CRC, so a 2-byte payload gives 6, as in
    // FileLayout.
    put_le(file, uint32_t(payload.size() + 4));
    file.insert(file.end(), payload.begin(), payload.end());
    // The CRC covers the payload only, not the tag or size, and is appended high byte first,
    // unlike the header fields.
    uint32_t crc = state_crc32(payload.data(), int32_t(payload.size()));
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(uint8_t(crc >> shift));
}

}  // namespace

TEST(Replay, FileLayout) {
    Replay r;
    // The header is tag, version and element count, each 4 little-endian bytes: 7, 2 and 0 give
    // the 12 bytes expected.
    r.create("x.rep", 7, 2);
    EXPECT_EQ(file_of(r), (Bytes{7, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));

    // Tag 0x01020304 shows up in the element header as 04 03 02 01, little-endian like the file
    // header.
    ASSERT_TRUE(r.create_element(0x01020304));
    // 258 is 0x0102 and is written big-endian as 01 02, the two payload bytes whose CRC follows in
    // the expected file.
    ASSERT_TRUE(r.write_uint16(258));
    EXPECT_EQ(file_of(r).size(), 12u) << "an unfinished element is not part of the file";
    ASSERT_TRUE(r.finish_element());
    EXPECT_EQ(file_of(r), (Bytes{7, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0,  // header, one element
                                 4, 3, 2, 1, 6, 0, 0, 0,              // tag, size
                                 0x01, 0x02, 0xB6, 0xCC, 0x42, 0x92}));  // value, CRC-32 of it

    // Every kind of value, big-endian; strings with a short count length.
    r.create("x.rep", 0xFFFFFFFF, 0);
    // 200 bytes is above 127, so its short count takes two bytes: 0x80 with the high bits, then
    // 200, as the payload below shows.
    std::string long_text(200, 'q');
    ASSERT_TRUE(r.create_element(9));
    EXPECT_TRUE(r.write_uint8(255));
    // -1 is stored as FF FF FF FF, and 0x123456789 on the next line keeps only 23 45 67 89.
    EXPECT_TRUE(r.write_uint32(-1));
    EXPECT_TRUE(r.write_uint32(0x123456789));  // the low 32 bits
    // -0x18000 in two's complement is 0xFFFE8000, written as FF FE 80 00.
    EXPECT_TRUE(r.write_fixed(-0x18000));
    EXPECT_TRUE(r.write_string("ab", 2));
    EXPECT_TRUE(r.write_string(long_text.data(), 200));
    // An empty string is a lone count byte of 0.
    EXPECT_TRUE(r.write_string("", 0));
    ASSERT_TRUE(r.finish_element());
    Bytes payload = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x23, 0x45, 0x67, 0x89, 0xFF, 0xFE, 0x80, 0x00, 2, 'a', 'b', 0x80, 200};
    payload.insert(payload.end(), long_text.begin(), long_text.end());
    payload.push_back(0);
    // Calling create again replaced the earlier file: the header holds the new tag 0xFFFFFFFF,
    // version 0 and a single element.
    Bytes expected = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1, 0, 0, 0};
    put_element(expected, 9, payload);
    EXPECT_EQ(file_of(r), expected);
}

TEST(Replay, ReadsBackWhatWasWritten) {
    Replay w;
    w.create("x.rep", 0xFEEDF00D, 3);
    w.create_element(1);
    w.write_uint8(7);
    w.write_uint16(65535);
    w.write_uint32(-1);
    w.write_fixed(-0x18000);
    w.write_string("hello", 5);
    w.finish_element();
    w.create_element(2);
    // Bytes 05 01 read as a string give a count of 5 with only one byte after it, which the
    // read-past-the-end checks below rely on.
    w.write_uint16(0x0501);  // as a string: 5 bytes long, but only one follows
    w.finish_element();
    Bytes file = file_of(w);

    Replay r;
    // A loaded replay is in reading mode and never asks to be saved.
    ASSERT_TRUE(r.load_bytes(file.data(), file.size(), "x.rep"));
    EXPECT_TRUE(r.reading());
    EXPECT_FALSE(r.should_save());
    int64_t v = 0;
    ASSERT_TRUE(r.tag(v));
    // The tag is read into an int64 without sign extension, so 0xFEEDF00D stays positive.
    EXPECT_EQ(v, 0xFEEDF00Dll);  // zero-extended
    ASSERT_TRUE(r.version(v));
    EXPECT_EQ(v, 3);
    ASSERT_TRUE(r.element_count(v));
    EXPECT_EQ(v, 2);

    // Values are read only from an opened element, in the order they were written.
    ASSERT_TRUE(r.open_element(0));
    ASSERT_TRUE(r.element_tag(v));
    EXPECT_EQ(v, 1);
    ASSERT_TRUE(r.read_uint8(v));
    EXPECT_EQ(v, 7);
    ASSERT_TRUE(r.read_uint16(v));
    EXPECT_EQ(v, 65535);
    ASSERT_TRUE(r.read_uint32(v));
    EXPECT_EQ(v, 0xFFFFFFFFll);
    ASSERT_TRUE(r.read_fixed(v));
    EXPECT_EQ(v, -0x18000) << "fixed point values are signed";
    const uint8_t* text = nullptr;
    int32_t length = 0;
    // The string comes back as a pointer and a separate length, so the test builds its std::string
    // from both.
    ASSERT_TRUE(r.read_string(text, length));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), size_t(length)), "hello");
    ASSERT_TRUE(r.close_element());

    // A read past the end fails and leaves the element as it was: its two bytes still read.
    ASSERT_TRUE(r.open_element(1));
    // A uint32 needs 4 bytes and the element holds 2, so the read fails with the warning and
    // consumes nothing.
    EXPECT_EQ(warnings_of([&] { EXPECT_FALSE(r.read_uint32(v)); }),
              "Failed to read a uint32 from replay element - tried to read past the element's size?\n");
    // The count byte 05 asks for 5 bytes where only 1 follows; the uint16 read after this still
    // gets 0x0501, so the cursor went back to the start of the count.
    EXPECT_EQ(warnings_of([&] { EXPECT_FALSE(r.read_string(text, length)); }),
              "Failed to read a string from replay element - tried to read past the element's size?\n");
    ASSERT_TRUE(r.read_uint16(v));
    EXPECT_EQ(v, 0x0501);
    // Both bytes are consumed now, so even a single byte cannot be read.
    EXPECT_FALSE(r.read_uint8(v));
    // Opening an element again starts it from the beginning.
    ASSERT_TRUE(r.close_element());
    // Reopening resets the cursor, so the first two bytes read again as 0x0501.
    ASSERT_TRUE(r.open_element(1));
    ASSERT_TRUE(r.read_uint16(v));
    EXPECT_EQ(v, 0x0501);
}

TEST(Replay, DamagedFilesAreRefused) {
    // 12 header bytes plus element 5 (8 + 3 + 4 = 15 bytes) and element 6 (8 + 0 + 4 = 12 bytes)
    // make the 39-byte file the warnings quote; b[8] is the count, b[16..19] the size of element
    // 0, b[20..22] its payload and b[23..26] its CRC.
    Bytes good = {1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};
    put_element(good, 5, {1, 2, 3});
    put_element(good, 6, {});
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
        const char* warning;
    };
    // A count of 3 fails while 2 passes: at 12 bytes of header and CRC per element, 12 + 3 × 12 =
    // 48 exceeds 39 and 12 + 2 × 12 = 36 does not; 0xFF in b[11] turns the count into 0xFF000002 =
    // 4278190082.
    const Case cases[] = {
        {"header cut", [](Bytes& b) { b.resize(11); }, "Replay file f.rep is too short to hold its header\n"},
        {"count beyond the file", [](Bytes& b) { b[8] = 3; },
         "Replay file f.rep claims 3 elements, more than its 39 bytes can hold\n"},
        {"huge count", [](Bytes& b) { b[11] = 0xFF; },
         "Replay file f.rep claims 4278190082 elements, more than its 39 bytes can hold\n"},
        {"size beyond the file", [](Bytes& b) { b[16] = 0xFF; b[17] = 0xFF; b[18] = 0xFF; b[19] = 0xFF; },
         "Replay file f.rep is truncated: element 0 claims 4294967295 bytes, 19 bytes are left\n"},
        {"last element cut", [](Bytes& b) { b.pop_back(); },
         "Replay file f.rep is truncated: element 1 claims 4 bytes, 3 bytes are left\n"},
        // Element 0 grown to 20 bytes, so that the count still fits the file.
        {"element header cut",
         [](Bytes& b) {
             // 12 + 28 + 5 = 45 bytes let a count of 2 through, but element 1 then has only 5 of
             // its 8 header bytes.
             b.resize(12);
             put_element(b, 5, Bytes(16, 7));
             b.insert(b.end(), {6, 0, 0, 0, 4});
         },
         "Replay file f.rep is truncated in the header of element 1\n"},
        {"element without CRC",
         [](Bytes& b) {
             b.resize(12);
             // Element 0 claims size 0, below the 4 bytes a CRC needs, and is refused before the
             // following element is looked at.
             b.insert(b.end(), {5, 0, 0, 0, 0, 0, 0, 0});
             put_element(b, 6, Bytes(16, 7));
         },
         "Element 0 of replay file f.rep has 0 bytes, too few to hold its CRC\n"},
        {"data altered", [](Bytes& b) { b[21] ^= 0x40; }, "Element 0 of replay file f.rep does not match its CRC\n"},
        {"CRC altered", [](Bytes& b) { b[26] ^= 1; }, "Element 0 of replay file f.rep does not match its CRC\n"},
        {"bytes after the last element", [](Bytes& b) { b.push_back(0); },
         "Replay file f.rep has 1 bytes of unused data after the last element\n"},
    };
    // Each case damages its own copy of the good file, and the load must fail with exactly that
    // case's warning.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = good;
        c.change(file);
        Replay r;
        // The replay is writing before the load, so the checks below show that a refused load
        // drops the writer too.
        r.create("w.rep", 1, 1);  // a failed load still leaves the replay idle
        EXPECT_EQ(warnings_of([&] { EXPECT_FALSE(r.load_bytes(file.data(), file.size(), "f.rep")); }), c.warning);
        EXPECT_FALSE(r.reading());
        EXPECT_FALSE(r.writing());
    }
    Replay r;
    // The untouched file loads, so each refusal above comes from its change alone.
    ASSERT_TRUE(r.load_bytes(good.data(), good.size(), "f.rep"));
}

// Every call the replay's state does not allow: a warning, a refused result, nothing changed.
TEST(Replay, CallsOutOfStateWarnAndChangeNothing) {
    enum Setup { idle, writing, writing_element, reading, reading_element };
    // One element with tag 3 and a one-byte payload {9}, which the reading setups open and the
    // checks at the end read back.
    Bytes file = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    put_element(file, 3, {9});
    // The registry serves only the save-slot calls; the final check shows that none of the refused
    // calls created a slot.
    StateRegistry registry;
    struct Case {
        Setup setup;
        std::function<bool(Replay&)> call;
        const char* warning;
    };
    // Output arguments for the read calls, captured by reference into the lambdas and never
    // checked.
    int64_t v;
    const uint8_t* s;
    int32_t n;
    const Case cases[] = {
        {reading, [&](Replay& r) { return r.add_save(registry, 1); },
         "Tried to save state to replay while not writing a replay"},
        {idle, [](Replay& r) { return r.create_element(1); },
         "Tried to add custom replay element while not writing a replay"},
        {writing_element, [](Replay& r) { return r.create_element(1); },
         "Tried to create new replay element while another element is already active"},
        {reading_element, [](Replay& r) { return r.write_uint8(1); },
         "Tried to write to a replay element while not writing a replay"},
        {writing, [](Replay& r) { return r.write_uint16(1); },
         "Tried to write to a replay element while no element is active"},
        {writing, [](Replay& r) { return r.write_string("a", 1); },
         "Tried to write to a replay element while no element is active"},
        {writing_element, [](Replay& r) { return r.write_uint8(256); },
         "Tried to write out of range value 256 as uint8 to replay element"},
        {writing_element, [](Replay& r) { return r.write_uint8(-1); },
         "Tried to write out of range value -1 as uint8 to replay element"},
        {writing_element, [](Replay& r) { return r.write_uint16(65536); },
         "Tried to write out of range value 65536 as uint16 to replay element"},
        {writing_element, [](Replay& r) { return r.write_string(std::string(32768, 'x').data(), 32768); },
         "Tried to write a string of 32768 bytes to replay element, the limit is 32767 bytes"},
        {idle, [](Replay& r) { return r.finish_element(); },
         "Tried to finish a replay element while not writing a replay"},
        {writing, [](Replay& r) { return r.finish_element(); },
         "Tried to finish a replay element while no element is active"},
        {reading, [](Replay& r) { return r.save(); }, "Tried to save replay while not writing a replay"},
        {writing, [&](Replay& r) { return r.tag(v); }, "Tried to get replay tag while not reading a replay"},
        {writing, [&](Replay& r) { return r.version(v); }, "Tried to get replay version while not reading a replay"},
        {idle, [&](Replay& r) { return r.element_count(v); }, "Tried to get element count while not reading a replay"},
        {writing, [](Replay& r) { return r.open_element(0); },
         "Tried to open replay element while not reading a replay"},
        {reading_element, [](Replay& r) { return r.open_element(0); },
         "Tried to open replay element while another element is already active"},
        {reading, [](Replay& r) { return r.open_element(1); },
         "Tried to get replay element at index 1 while there are 1 elements in the replay"},
        {reading, [](Replay& r) { return r.open_element(-1); },
         "Tried to get replay element at index -1 while there are 1 elements in the replay"},
        {idle, [&](Replay& r) { return r.element_tag(v); },
         "Tried to get replay element tag while not reading a replay"},
        {reading, [&](Replay& r) { return r.element_tag(v); },
         "Tried to get replay element tag while there is no element active"},
        {writing_element, [&](Replay& r) { return r.copy_to_save_slot(registry, 0); },
         "Tried to copy replay element into a save slot while not reading a replay"},
        {reading, [&](Replay& r) { return r.copy_to_save_slot(registry, 0); },
         "Tried to copy replay element into a save slot while there is no element active"},
        {reading_element, [&](Replay& r) { return r.copy_to_save_slot(registry, -1); }, "Invalid save slot index -1"},
        {reading_element, [&](Replay& r) { return r.copy_to_save_slot(registry, kMaxSaveSlots); },
         "Invalid save slot index 65536"},
        {writing_element, [&](Replay& r) { return r.read_uint8(v); },
         "Tried to read a uint8 from replay element while not reading a replay"},
        {reading, [&](Replay& r) { return r.read_uint16(v); },
         "Tried to read a uint16 from replay element while there is no element active"},
        {idle, [&](Replay& r) { return r.read_uint32(v); },
         "Tried to read a uint32 from replay element while not reading a replay"},
        {reading, [&](Replay& r) { return r.read_fixed(v); },
         "Tried to read a fixed point from replay element while there is no element active"},
        {writing, [&](Replay& r) { return r.read_string(s, n); },
         "Tried to read a string from replay element while not reading a replay"},
        {reading, [&](Replay& r) { return r.read_string(s, n); },
         "Tried to read a string from replay element while there is no element active"},
        {reading_element, [&](Replay& r) { return r.read_uint16(v); },
         "Failed to read a uint16 from replay element - tried to read past the element's size?"},
        {reading_element, [&](Replay& r) { return r.read_fixed(v); },
         "Failed to read a fixed point from replay element - tried to read past the element's size?"},
        {writing_element, [](Replay& r) { return r.close_element(); },
         "Tried to close replay element while not reading a replay"},
        {reading, [](Replay& r) { return r.close_element(); },
         "Tried to close replay element while there is no element active"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        Replay r;
        // Builds the setup each case names: create for writing, an open element with tag 4 on top
        // of that, a loaded file for reading, an opened element 0 on top of that.
        if (c.setup == writing || c.setup == writing_element) r.create("w.rep", 1, 1);
        if (c.setup == writing_element) r.create_element(4);
        if (c.setup == reading || c.setup == reading_element) {
            ASSERT_TRUE(r.load_bytes(file.data(), file.size(), "r"));
        }
        if (c.setup == reading_element) {
            ASSERT_TRUE(r.open_element(0));
        }
        // The bytes before the call, compared afterwards to show that a refused call wrote
        // nothing.
        Bytes before = file_of(r);
        bool ok = true;
        // Each warning ends in a newline, which the table leaves out.
        EXPECT_EQ(warnings_of([&] { ok = c.call(r); }), std::string(c.warning) + "\n");
        EXPECT_FALSE(ok);
        EXPECT_EQ(file_of(r), before);
        EXPECT_EQ(r.writing(), c.setup == writing || c.setup == writing_element);
        EXPECT_EQ(r.reading(), c.setup == reading || c.setup == reading_element);
        // The state is the same: what the setup opened is still open.
        if (c.setup == writing_element) {
            // Finishing succeeds only if the refused call left the element open.
            EXPECT_TRUE(r.finish_element());
        }
        if (c.setup == reading_element) {
            // Reading the 9 shows the element is still open and its cursor still at the start,
            // even after a failed uint16 or fixed read on its one byte.
            EXPECT_TRUE(r.read_uint8(v));
            EXPECT_EQ(v, 9);
        }
    }
    EXPECT_EQ(registry.slots().count(), 0);
}

TEST(Replay, CopiesAnElementIntoASaveSlot) {
    Replay w;
    w.create("x.rep", 1, 1);
    w.create_element(1);
    // A 4-byte payload, so the element's payload and CRC are the last 8 bytes of the file.
    w.write_uint32(0xCAFEF00D);
    w.finish_element();
    Bytes file = file_of(w);
    Replay r;
    ASSERT_TRUE(r.load_bytes(file.data(), file.size(), "x.rep"));
    ASSERT_TRUE(r.open_element(0));
    int64_t v;
    // The read moves the cursor by two bytes, which the copy ignores.
    ASSERT_TRUE(r.read_uint16(v));  // the copy starts from the beginning regardless
    StateRegistry registry;
    // Slot 2 already holds an unfinished buffer with one byte; the copy replaces it.
    registry.slots().create(2).write_u8(1);
    ASSERT_TRUE(r.copy_to_save_slot(registry, 2));
    const StateBuffer* slot = registry.slots().get(2);
    ASSERT_TRUE(slot && slot->finished());
    // The slot holds the payload and its CRC trailer exactly as the file stores them.
    EXPECT_EQ(Bytes(slot->data(), slot->data() + slot->size()), Bytes(file.end() - 8, file.end()));
    // The slot's CRC is that of the 4 payload bytes only.
    EXPECT_EQ(registry.slots().crc(2), state_crc32(file.data() + file.size() - 8, 4));
    EXPECT_EQ(slot->position(), 0);
    // Copying to slot 5 grows the table to 6 slots; slot 4 in between is never written and stays
    // unfinished.
    ASSERT_TRUE(r.copy_to_save_slot(registry, 5));
    EXPECT_EQ(registry.slots().count(), 6);
    EXPECT_FALSE(registry.slots().is_finished(4));
}

// A replay never grows beyond what can be loaded again, and nothing larger is loaded (the
// engine's limit is that of read_whole_file; a small one keeps the test small).
TEST(Replay, SizeIsCapped) {
    // The cap of 100 bytes counts the whole file, headers and CRC included.
    Replay r(100);
    r.create("big.rep", 1, 1);
    ASSERT_TRUE(r.create_element(1));
    // 24 bytes of headers and CRC leave 76 for the payload: six strings of 11 bytes.
    int strings = 0;
    // Each string costs 1 count byte plus 10 bytes: six take 66 of the 76 bytes, and the seventh
    // would need 11 with 10 left.
    std::string warnings = warnings_of([&] {
        while (r.write_string("0123456789", 10)) ++strings;
    });
    EXPECT_EQ(strings, 6);
    EXPECT_EQ(warnings, "Tried to write to a replay element beyond the maximum replay size of 100 bytes\n");
    // 67 payload bytes now: 12 + 8 + 67 + 4 = 91, the size checked below.
    EXPECT_TRUE(r.write_uint8(1)) << "what still fits is written";
    ASSERT_TRUE(r.finish_element());
    Bytes file = file_of(r);
    EXPECT_EQ(file.size(), 91u);
    // An empty element with its 8-byte header and 4-byte CRC would bring the file to 103 bytes,
    // past the cap.
    EXPECT_EQ(warnings_of([&] { EXPECT_FALSE(r.create_element(2)); }),
              "Tried to add custom replay element beyond the maximum replay size of 100 bytes\n");

    Replay small(90);
    // 91 bytes exceed a load limit of 90, so the file is refused before its contents are checked.
    EXPECT_EQ(warnings_of([&] { EXPECT_FALSE(small.load_bytes(file.data(), file.size(), "big.rep")); }),
              "Replay file big.rep is larger than 90 bytes\n");
    Replay fits(100);
    EXPECT_TRUE(fits.load_bytes(file.data(), file.size(), "big.rep"));
}

}  // namespace me
