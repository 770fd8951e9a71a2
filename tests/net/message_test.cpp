// Byte layout of messages: header, limits, value encodings, and the receive path that parses
// bytes coming from a peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "net/message.h"

namespace me {
namespace {

using Bytes = std::vector<uint8_t>;

// finish() must succeed before pending_data() holds the wire bytes. The helper copies header plus
// payload into a vector so tests can compare or resend them.
Bytes finished_bytes(Message& m) {
    EXPECT_TRUE(m.finish());
    return Bytes(m.pending_data(), m.pending_data() + m.pending_size());
}

// Feeds bytes into a fresh incoming message in chunks of `chunk` bytes.
void receive_all(Message& m, const Bytes& bytes, int32_t chunk) {
    // begin_receive resets the message, so the same Message can be reused for the next frame.
    m.begin_receive();
    int32_t at = 0;
    // The loop stops as soon as the message wants no more bytes, even if input remains. This is
    // how a frame stops at its own declared length.
    while (at < int32_t(bytes.size()) && m.receive_wanted() > 0) {
        int32_t n = std::min<int32_t>(chunk, int32_t(bytes.size()) - at);
        // receive returns how many bytes it consumed, which can be fewer than offered. Advancing
        // by that count, not by n, leaves later bytes for the next message.
        at += m.receive(bytes.data() + at, n);
    }
}

// Warnings are printed to stdout, so tests capture stdout to check their wording.
std::string captured_log(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

TEST(MessageType, PackingAndText) {
    struct Case {
        std::string text;
        uint32_t type;
    };
    // Characters fill the uint32 from the lowest byte upward, and short names are padded with
    // spaces. For "AB", 0x41 goes in the low byte, then 0x42, then 0x20 twice, giving 0x20204241.
    const Case cases[] = {
        {"HELO", 0x4F4C4548u},
        {"STAT", 0x54415453u},
        {"AB", 0x20204241u},             // padded with two spaces
        {"", 0x20202020u},
        {"STATE", 0x54415453u},          // only the first four characters count
        {"\xC3\xA9" "ab", 0x6261A9C3u},     // bytes above 0x7F fill only their own byte
    };
    for (const Case& c : cases) {
        // The text is passed with an explicit length, so an empty string is a valid input.
        EXPECT_EQ(message_type_from_string(c.text.data(), int32_t(c.text.size())), c.type) << c.text;
    }
    // message_type_text unpacks from the lowest byte upward, so for 0x0A00417F the bytes come out
    // as 0x7F, 0x41, 0x00, 0x0A; only 0x41 is printable, and each of the others becomes '?'.
    EXPECT_EQ(std::string(message_type_text(kTypeHELO).c_str()), "HELO");
    // A type chosen by a peer cannot put control characters into a log line.
    EXPECT_EQ(std::string(message_type_text(0x0A00417Fu).c_str()), "?A??");
}

// The header is the type, most significant byte first, then two bytes holding the kind in the top
// two bits and the total length in the rest. Requests add a two-byte id, and responses add an id
// and a two-byte code.
TEST(MessageLayout, HeaderExamples) {
    Message stat;
    stat.begin_write(MessageKind::oneshot, kTypeSTAT, 0, 0, 0);
    for (int i = 0; i < 12; ++i) stat.write_uint8(uint32_t(0xA0 + i));
    Bytes b = finished_bytes(stat);
    // 0x0012 is 18, the 6 header bytes plus 12 payload bytes; oneshot leaves the top two bits
    // clear.
    Bytes expected = {0x54, 0x41, 0x54, 0x53, 0x00, 0x12};
    for (int i = 0; i < 12; ++i) expected.push_back(uint8_t(0xA0 + i));
    EXPECT_EQ(b, expected);

    Message request;
    request.begin_write(MessageKind::request, kTypeHELO, 5, 0, 0);
    // 0x40 0x08 is kind 1 with length 8: the 6-byte header plus the id 0x0005.
    EXPECT_EQ(finished_bytes(request), (Bytes{'O', 'L', 'E', 'H', 0x40, 0x08, 0x00, 0x05}));

    Message response;
    response.begin_write(MessageKind::response, kTypeHELO, 0x1234, 3, 0);
    // 0x80 0x0A is kind 2 with length 10; id 0x1234 and code 0x0003 follow, each high byte first.
    EXPECT_EQ(finished_bytes(response), (Bytes{'O', 'L', 'E', 'H', 0x80, 0x0A, 0x12, 0x34, 0x00, 0x03}));
}

TEST(MessageLayout, ValueEncodings) {
    struct Case {
        const char* what;
        std::function<void(Message&)> write;
        Bytes payload;
    };
    // Integers are written high byte first. Varints use 7 bits per byte with 0x80 marking a
    // following byte, so 300 = 0x12C becomes 0xAC then 0x02. A full uint32 needs five bytes.
    // Strings are a varint length followed by raw bytes, which may include a zero.
    const Case cases[] = {
        {"uint8", [](Message& m) { m.write_uint8(0xFE); }, {0xFE}},
        {"uint16", [](Message& m) { m.write_uint16(0xBEEF); }, {0xBE, 0xEF}},
        {"uint32 of -2", [](Message& m) { m.write_uint32(uint32_t(-2)); }, {0xFF, 0xFF, 0xFF, 0xFE}},
        {"varint 0", [](Message& m) { m.write_varint(0); }, {0x00}},
        {"varint 127", [](Message& m) { m.write_varint(127); }, {0x7F}},
        {"varint 300", [](Message& m) { m.write_varint(300); }, {0xAC, 0x02}},
        {"varint max", [](Message& m) { m.write_varint(0xFFFFFFFFu); }, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"string", [](Message& m) { m.write_string("hi\0x", 4); }, {0x04, 'h', 'i', 0x00, 'x'}},
    };
    for (const Case& c : cases) {
        Message m;
        m.begin_write(MessageKind::oneshot, kTypeSTAT, 0, 0, 0);
        c.write(m);
        Bytes b = finished_bytes(m);
        // The first 6 bytes are the oneshot header; only the payload is compared.
        EXPECT_EQ(Bytes(b.begin() + 6, b.end()), c.payload) << c.what;
    }
}

TEST(MessageLimits, PayloadFitsUpTo1024Bytes) {
    struct Case {
        MessageKind kind;
        int32_t payload;
    };
    // Each payload limit is 1024 minus the header: 6 for oneshot, 8 with the request id, 10 with
    // the response id and code.
    const Case cases[] = {{MessageKind::oneshot, 1018}, {MessageKind::request, 1016}, {MessageKind::response, 1014}};
    for (const Case& c : cases) {
        Message m;
        m.begin_write(c.kind, kTypeSTAT, 1, 1, 0);
        for (int32_t i = 0; i < c.payload; ++i) ASSERT_TRUE(m.write_uint8(1)) << i;
        EXPECT_EQ(m.write_remaining(), 0);
        std::string log = captured_log([&] { EXPECT_FALSE(m.write_uint8(1)); });
        EXPECT_EQ(m.state(), MessageState::write_failed);
        // The kind is printed as one digit (oneshot 0, request 1, response 2), which is why '0' +
        // kind builds the expected text.
        EXPECT_NE(log.find(std::string("warning: Buffer overflow while writing uint8 to message of kind ") +
                           char('0' + int(c.kind)) + " and type STAT"),
                  std::string::npos)
            << log;
        // A failed message takes nothing more and cannot be sent.
        EXPECT_FALSE(m.write_uint8(1));
        // After write_failed, finish refuses, so a truncated message never reaches the sending
        // state.
        EXPECT_FALSE(m.finish());
    }

    // Full messages are exactly 1024 bytes long.
    Message full;
    full.begin_write(MessageKind::oneshot, kTypeSTAT, 0, 0, 0);
    std::string payload(1018, 'x');
    EXPECT_TRUE(full.write_bytes(payload.data(), 1018));
    EXPECT_TRUE(full.finish());
    // 6 header bytes plus 1018 payload bytes gives 1024.
    EXPECT_EQ(full.length(), 1024);
}

TEST(MessageLimits, OverflowWarningsNameTheValue) {
    struct Case {
        std::function<bool(Message&)> write;
        const char* warning;
    };
    const Case cases[] = {
        {[](Message& m) { return m.write_uint16(1); }, "Buffer overflow while writing uint16 to message of kind 0"},
        {[](Message& m) { return m.write_uint32(1); }, "Buffer overflow while writing uint32 to message of kind 0"},
        {[](Message& m) { return m.write_bytes("abcd", 4); },
         "Buffer overflow while writing 4 bytes of data to message of kind 0 and type STAT"},
    };
    for (const Case& c : cases) {
        Message m;
        m.begin_write(MessageKind::oneshot, kTypeSTAT, 0, 0, 0);
        // Filling 1017 of 1018 payload bytes leaves one free, so every write here needs more room
        // than is left and must fail.
        std::string fill(1017, 'x');  // one byte left
        ASSERT_TRUE(m.write_bytes(fill.data(), 1017));
        std::string log = captured_log([&] { EXPECT_FALSE(c.write(m)); });
        EXPECT_NE(log.find(c.warning), std::string::npos) << log;
    }
}

TEST(MessageReceive, RoundTripInAnyChunking) {
    Message out;
    // A response is used so that the id and code also pass through the receive path. 4095 checks
    // that the code's two bytes keep their high bits.
    out.begin_write(MessageKind::response, message_type_from_string("PING"), 77, 4095, 0);
    out.write_uint8(200);
    out.write_uint16(65535);
    out.write_uint32(0x80000001u);
    out.write_varint(300);
    out.write_varint(0xFFFFFFFFu);
    out.write_string("hello", 5);
    Bytes wire = finished_bytes(out);

    // A chunk of 1 splits even the header, while 1024 delivers the whole frame in one call. The
    // parse must come out the same each way.
    for (int32_t chunk : {1, 3, 7, 1024}) {
        Message in;
        receive_all(in, wire, chunk);
        ASSERT_TRUE(in.complete()) << chunk;
        EXPECT_EQ(in.kind(), MessageKind::response);
        EXPECT_EQ(in.type(), message_type_from_string("PING"));
        EXPECT_EQ(in.id(), 77);
        EXPECT_EQ(in.code(), 4095);
        // The 10 subtracted is the response header: type, kind/length, id and code.
        EXPECT_EQ(in.read_remaining(), int32_t(wire.size()) - 10);
        EXPECT_EQ(in.read_uint8(), 200);
        EXPECT_EQ(in.read_uint16(), 65535);
        EXPECT_EQ(in.read_uint32(), 0x80000001u);
        EXPECT_EQ(in.read_varint(), 300u);
        EXPECT_EQ(in.read_varint(), 0xFFFFFFFFu);
        String s;
        EXPECT_TRUE(in.read_string(s));
        EXPECT_EQ(std::string(s.c_str()), "hello");
        EXPECT_EQ(in.read_remaining(), 0);
        EXPECT_EQ(in.state(), MessageState::received);
    }
}

TEST(MessageReceive, TwoMessagesBackToBackAreSplitAtTheLength) {
    Message a, b;
    a.begin_write(MessageKind::oneshot, kTypeSTAT, 0, 0, 0);
    a.write_uint8(1);
    b.begin_write(MessageKind::request, kTypeHELO, 9, 0, 0);  // header only
    Bytes wire = finished_bytes(a);
    Bytes second = finished_bytes(b);
    wire.insert(wire.end(), second.begin(), second.end());

    Message in;
    in.begin_receive();
    // Both frames are offered in one call, but receive must take only the first.
    int32_t used = in.receive(wire.data(), int32_t(wire.size()));
    // The first frame is 6 header bytes plus one payload byte.
    EXPECT_EQ(used, 7);
    ASSERT_TRUE(in.complete());
    EXPECT_EQ(in.read_uint8(), 1);
    in.begin_receive();
    // The second frame is 6 header bytes plus the 2-byte id, with no payload.
    EXPECT_EQ(in.receive(wire.data() + used, int32_t(wire.size()) - used), 8);
    ASSERT_TRUE(in.complete());  // empty payload: complete right after the header
    EXPECT_EQ(in.kind(), MessageKind::request);
    EXPECT_EQ(in.id(), 9);
    EXPECT_EQ(in.read_remaining(), 0);
}

TEST(MessageReceive, BadHeadersAreErrors) {
    struct Case {
        const char* what;
        Bytes header;
    };
    // Each header breaks one rule: the length must lie between the kind's header size and 1024,
    // and kind 3 is not allowed. A zero length fails even for oneshot, which needs 6 bytes.
    const Case cases[] = {
        {"length 1025", {'T', 'A', 'T', 'S', 0x04, 0x01}},
        {"kind 3", {'T', 'A', 'T', 'S', 0xC0, 0x06}},
        {"length below the header", {'T', 'A', 'T', 'S', 0x00, 0x05}},
        {"request shorter than its id", {'T', 'A', 'T', 'S', 0x40, 0x07}},
        {"response shorter than its code", {'T', 'A', 'T', 'S', 0x80, 0x09}},
        {"length 0", {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Message in;
        Bytes wire = c.header;
        // Padding to 64 bytes means each failure comes from the header check, not from running out
        // of input. receive_wanted dropping to 0 shows the message takes nothing further.
        wire.resize(64, 0);
        in.begin_receive();
        in.receive(wire.data(), int32_t(wire.size()));
        EXPECT_EQ(in.state(), MessageState::error) << c.what;
        EXPECT_EQ(in.receive_wanted(), 0) << c.what;
    }
    // 1024 is the largest length accepted.
    Message in;
    Bytes ok = {'T', 'A', 'T', 'S', 0x04, 0x00};
    in.begin_receive();
    in.receive(ok.data(), 6);
    EXPECT_EQ(in.state(), MessageState::body);
    // 1024 minus the 6-byte header leaves 1018 body bytes still wanted.
    EXPECT_EQ(in.receive_wanted(), 1018);
}

TEST(MessageReceive, ReadingPastTheEndPoisonsTheMessage) {
    struct Case {
        Bytes payload;
        std::function<void(Message&)> read;
        const char* warning;
    };
    // The varint 0x80 0x80 runs out while fetching a third byte, so it reports a uint8 overflow.
    // Five bytes that each carry the continuation bit go past the uint32 limit and are reported as
    // malformed before the sixth byte is used.
    const Case cases[] = {
        {{0x01}, [](Message& m) { m.read_uint16(); }, "Buffer overflow while reading uint16 from message of kind 0 and type STAT"},
        {{}, [](Message& m) { m.read_uint8(); }, "Buffer overflow while reading uint8 from message"},
        {{1, 2, 3}, [](Message& m) { m.read_uint32(); }, "Buffer overflow while reading uint32 from message"},
        {{0x80, 0x80}, [](Message& m) { m.read_varint(); }, "Buffer overflow while reading uint8 from message"},
        {{0x05, 'a', 'b'}, [](Message& m) { String s; EXPECT_FALSE(m.read_string(s)); },
         "Buffer overflow while reading 5 bytes of string from message of kind 0 and type STAT"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x07}, [](Message& m) { m.read_varint(); },
         "Malformed varint longer than five bytes"},
        {{1, 2}, [](Message& m) { uint8_t b[3]; EXPECT_FALSE(m.read_bytes(b, 3)); },
         "Buffer overflow while reading 3 bytes of data from message of kind 0 and type STAT"},
    };
    for (const Case& c : cases) {
        Message out;
        out.begin_write(MessageKind::oneshot, kTypeSTAT, 0, 0, 0);
        out.write_bytes(c.payload.data(), int32_t(c.payload.size()));
        Message in;
        receive_all(in, finished_bytes(out), 1024);
        ASSERT_TRUE(in.complete());
        std::string log = captured_log([&] { c.read(in); });
        EXPECT_EQ(in.state(), MessageState::read_failed) << c.warning;
        EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        // Every later read fails quietly with a zero value.
        log = captured_log([&] { EXPECT_EQ(in.read_uint8(), 0); });
        EXPECT_EQ(log, "");
    }
}

TEST(MessageWrite, OnlyAWritingMessageCanBeFinished) {
    Message m;
    EXPECT_FALSE(m.finish());  // never started
    m.begin_write(MessageKind::oneshot, kTypeSTAT, 0, 0, 0);
    EXPECT_TRUE(m.finish());
    // After a successful finish the state is sending, so a second finish and any further write are
    // refused.
    EXPECT_FALSE(m.finish());
    EXPECT_FALSE(m.write_uint8(1));
    EXPECT_EQ(m.state(), MessageState::sending);
    // The frame is 6 bytes. Reporting 5 sent still leaves one pending, and only the sixth byte
    // moves the state to sent.
    EXPECT_FALSE(m.advance_sent(5));
    EXPECT_TRUE(m.advance_sent(1));
    EXPECT_EQ(m.state(), MessageState::sent);
}

}  // namespace
}  // namespace me
