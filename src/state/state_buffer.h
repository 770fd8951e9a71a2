// The byte buffer of one saved game state: big-endian fields appended while writing, a read
// cursor that never crosses into the 4-byte CRC trailer, and an error flag that sticks once a
// read failed or the CRC did not match.
#pragma once

#include <cstdint>

#include "core/array.h"

namespace me {

class StateBuffer {
public:
    static constexpr int32_t kMaxShortCount = 32767;

    // --- writing ---------------------------------------------------------------------------
    void write_u8(uint32_t v) { data_.append(uint8_t(v)); }
    void write_u16(uint32_t v);
    void write_u32(uint32_t v);
    void write_bytes(const void* bytes, int32_t n);
    // 0..127 in one byte; 128..32767 in two, the first with its top bit set.
    void write_short_count(int32_t v);
    // Stores the CRC-32 of the payload and appends it as the trailer.
    void finish();

    // --- receiving -------------------------------------------------------------------------
    // Replaces the content by `n` zero bytes, not finished.
    void reset(int32_t n);
    uint8_t* mutable_data() { return data_.begin(); }
    // Treats the last 4 bytes as the trailer: the buffer becomes finished with the CRC of the
    // rest. False (and the error flag) when it is shorter than 4 bytes or the stored CRC
    // differs; the buffer is finished either way once it has a trailer.
    bool finish_received();

    // --- reading ---------------------------------------------------------------------------
    // Position 0, error flag cleared.
    void begin_read();
    bool read_u8(uint32_t& v);
    bool read_u16(uint32_t& v);
    bool read_u32(uint32_t& v);
    bool read_short_count(int32_t& v);
    // Points at the next `n` payload bytes and moves past them.
    bool read_bytes(const uint8_t*& p, int32_t n);
    // Payload bytes not yet read.
    int32_t remaining() const { return error_ ? 0 : payload_size() - position_; }
    int32_t position() const { return position_; }

    // --- state -----------------------------------------------------------------------------
    const uint8_t* data() const { return data_.begin(); }
    int32_t size() const { return data_.count(); }
    int32_t payload_size() const { return data_.count() - trailer_; }
    bool finished() const { return trailer_ == 4; }
    uint32_t crc() const { return crc_; }
    bool error() const { return error_; }
    void set_error() { error_ = true; }
    void clear_error() { error_ = false; }
    // Set when a received buffer's CRC did not match; unlike the error flag, reading the
    // buffer never clears it, so a corrupt state is never passed on.
    bool crc_failed() const { return crc_failed_; }

private:
    bool take(int32_t n, const uint8_t*& p);

    Array<uint8_t> data_;
    uint32_t crc_ = 0;
    int32_t position_ = 0;
    int32_t trailer_ = 0;
    bool error_ = false;
    bool crc_failed_ = false;
};

uint32_t state_crc32(const uint8_t* data, int32_t n);

}  // namespace me
