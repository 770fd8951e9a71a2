// Byte-level encodings of the state buffer: big-endian fields, short counts, the read cursor
// that stops at the CRC trailer, and CRC checks of received buffers.
#include <gtest/gtest.h>

#include <vector>

#include <zlib.h>

#include "state/state_buffer.h"

namespace me {

namespace {
std::vector<uint8_t> bytes_of(const StateBuffer& b) { return {b.data(), b.data() + b.size()}; }
}  // namespace

TEST(StateBuffer, ShortCountEncodings) {
    struct Case {
        int32_t value;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {0, {0x00}}, {127, {0x7F}}, {128, {0x80, 0x80}}, {300, {0x81, 0x2C}}, {32767, {0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        StateBuffer b;
        b.write_short_count(c.value);
        EXPECT_EQ(bytes_of(b), c.bytes) << c.value;
        int32_t back = -1;
        b.begin_read();
        ASSERT_TRUE(b.read_short_count(back));
        EXPECT_EQ(back, c.value);
        EXPECT_EQ(b.remaining(), 0);
    }
}

TEST(StateBuffer, FinishAppendsBigEndianCrcOfPayload) {
    StateBuffer b;
    b.write_u16(0x1234);
    b.write_u32(0xA1B2C3D4);
    b.write_u8(0x7F);
    b.finish();
    ASSERT_TRUE(b.finished());
    const uint8_t payload[] = {0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4, 0x7F};
    uint32_t crc = uint32_t(crc32(0, payload, sizeof payload));
    EXPECT_EQ(b.crc(), crc);
    std::vector<uint8_t> expected(payload, payload + sizeof payload);
    for (int shift = 24; shift >= 0; shift -= 8) expected.push_back(uint8_t(crc >> shift));
    EXPECT_EQ(bytes_of(b), expected);
    EXPECT_EQ(b.payload_size(), 7);
}

// The CRC has a fast path for runs of 64 bytes and more; every length and alignment around its
// block sizes gives zlib's value.
TEST(StateBuffer, CrcEqualsZlibAtEveryLengthAndAlignment) {
    std::vector<uint8_t> bytes(70000);
    uint32_t r = 12345;
    for (uint8_t& b : bytes) {
        r = r * 1103515245 + 12345;
        b = uint8_t(r >> 16);
    }
    std::vector<int32_t> lengths;
    for (int32_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (int32_t n : {1023, 1024, 1025, 4096 + 15, 65536, 69984}) lengths.push_back(n);
    for (int32_t n : lengths) {
        for (int32_t offset = 0; offset < 16; offset += (n > 300 ? 5 : 1)) {
            const uint8_t* p = bytes.data() + offset;
            ASSERT_EQ(state_crc32(p, n), uint32_t(crc32(0, p, uInt(n)))) << "length " << n << ", offset " << offset;
        }
    }
}

TEST(StateBuffer, ReadsStopAtTheTrailerAndTheErrorSticks) {
    StateBuffer b;
    b.write_u16(0xBEEF);
    b.write_u8(5);
    b.finish();
    b.begin_read();
    uint32_t v = 0;
    ASSERT_TRUE(b.read_u16(v));
    EXPECT_EQ(v, 0xBEEFu);
    // Two bytes would reach into the CRC: refused, and every later read fails too.
    EXPECT_FALSE(b.read_u16(v));
    EXPECT_TRUE(b.error());
    EXPECT_FALSE(b.read_u8(v));
    EXPECT_EQ(b.remaining(), 0);
    b.begin_read();
    EXPECT_FALSE(b.error());
    const uint8_t* p = nullptr;
    EXPECT_FALSE(b.read_bytes(p, 4));
    b.begin_read();
    int32_t count = 0;
    // A two-byte short count cut off by the end of the payload.
    ASSERT_TRUE(b.read_u16(v));
    ASSERT_TRUE(b.read_u8(v));
    EXPECT_FALSE(b.read_short_count(count));
}

TEST(StateBuffer, ReceivedBufferIsCheckedAgainstItsTrailer) {
    StateBuffer sent;
    for (int i = 0; i < 100; ++i) sent.write_u8(uint32_t(i * 7));
    sent.finish();

    StateBuffer good;
    good.reset(sent.size());
    std::copy(sent.data(), sent.data() + sent.size(), good.mutable_data());
    EXPECT_FALSE(good.finished());
    EXPECT_TRUE(good.finish_received());
    EXPECT_TRUE(good.finished());
    EXPECT_FALSE(good.error());
    EXPECT_EQ(good.crc(), sent.crc());

    StateBuffer bad;
    bad.reset(sent.size());
    std::copy(sent.data(), sent.data() + sent.size(), bad.mutable_data());
    bad.mutable_data()[sent.size() - 1] ^= 1;
    EXPECT_FALSE(bad.finish_received());
    EXPECT_TRUE(bad.finished());
    EXPECT_TRUE(bad.error());
    EXPECT_EQ(bad.crc(), sent.crc());  // the CRC of what arrived, not of the damaged trailer

    StateBuffer tiny;
    tiny.reset(3);
    EXPECT_FALSE(tiny.finish_received());
    EXPECT_FALSE(tiny.finished());
}

}  // namespace me
