// The byte buffer of one saved game state: big-endian fields appended while writing, a read
// cursor that never crosses into the 4-byte CRC trailer, and an error flag that sticks once a
// read failed or the CRC did not match.
#pragma once

#include <cstdint>
#include <cstring>

namespace me {

class StateBuffer {
public:
    static constexpr int32_t kMaxShortCount = 32767;

    StateBuffer() = default;
    StateBuffer(const StateBuffer& other);
    StateBuffer(StateBuffer&& other) noexcept { swap(other); }
    StateBuffer& operator=(StateBuffer other) noexcept {
        swap(other);
        return *this;
    }
    ~StateBuffer();

    // --- writing ---------------------------------------------------------------------------
    // Room for `n` more bytes at the end, which the caller fills; growth is by half again.
    uint8_t* append_space(int32_t n) {
        if (capacity_ - size_ < n) grow(n);
        uint8_t* p = bytes_ + size_;
        size_ += n;
        return p;
    }
    // Where the next bytes go, with room for `n` of them; a writer that fills several fields
    // at once writes there and hands the end of what it wrote to commit_tail().
    uint8_t* tail(int32_t n) {
        if (capacity_ - size_ < n) grow(n);
        return bytes_ + size_;
    }
    void commit_tail(const uint8_t* end) { size_ = int32_t(end - bytes_); }
    // The bytes there is room for from `p` (a place inside the buffer) to the end of its capacity.
    int32_t room_after(const uint8_t* p) const { return int32_t(bytes_ + capacity_ - p); }
    // Capacity for `n` bytes in all, so that a writer that knows the size grows it once.
    void reserve(int32_t n);
    void write_u8(uint32_t v) { *append_space(1) = uint8_t(v); }
    void write_u16(uint32_t v) {
        uint8_t* p = append_space(2);
        p[0] = uint8_t(v >> 8);
        p[1] = uint8_t(v);
    }
    void write_u32(uint32_t v) {
        uint8_t* p = append_space(4);
        p[0] = uint8_t(v >> 24);
        p[1] = uint8_t(v >> 16);
        p[2] = uint8_t(v >> 8);
        p[3] = uint8_t(v);
    }
    void write_bytes(const void* bytes, int32_t n) {
        if (n > 0) std::memcpy(append_space(n), bytes, size_t(n));
    }
    // 0..127 in one byte; 128..32767 in two, the first with its top bit set.
    void write_short_count(int32_t v) {
        if (v < 128) {
            write_u8(uint32_t(v));
        } else {
            uint8_t* p = append_space(2);
            p[0] = uint8_t((v >> 8) | 0x80);
            p[1] = uint8_t(v);
        }
    }
    // Stores the CRC-32 of the payload and appends it as the trailer.
    void finish();

    // --- receiving -------------------------------------------------------------------------
    // Replaces the content by `n` zero bytes, not finished.
    void reset(int32_t n);
    uint8_t* mutable_data() { return bytes_; }
    // Treats the last 4 bytes as the trailer: the buffer becomes finished with the CRC of the
    // rest. False (and the error flag) when it is shorter than 4 bytes or the stored CRC
    // differs; the buffer is finished either way once it has a trailer.
    bool finish_received();

    // --- reading ---------------------------------------------------------------------------
    // Position 0, error flag cleared.
    void begin_read();
    bool read_u8(uint32_t& v) {
        const uint8_t* p;
        if (!take(1, p)) return false;
        v = p[0];
        return true;
    }
    bool read_u16(uint32_t& v) {
        const uint8_t* p;
        if (!take(2, p)) return false;
        v = uint32_t(p[0]) << 8 | p[1];
        return true;
    }
    bool read_u32(uint32_t& v) {
        const uint8_t* p;
        if (!take(4, p)) return false;
        v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        return true;
    }
    bool read_short_count(int32_t& v) {
        uint32_t first;
        if (!read_u8(first)) return false;
        if (!(first & 0x80)) {
            v = int32_t(first);
            return true;
        }
        uint32_t low;
        if (!read_u8(low)) return false;
        v = int32_t((first & 0x7F) << 8 | low);
        return true;
    }
    // Points at the next `n` payload bytes and moves past them.
    bool read_bytes(const uint8_t*& p, int32_t n) { return take(n, p); }
    // Payload bytes not yet read.
    int32_t remaining() const { return error_ ? 0 : payload_size() - position_; }
    int32_t position() const { return position_; }

    // --- state -----------------------------------------------------------------------------
    const uint8_t* data() const { return bytes_; }
    int32_t size() const { return size_; }
    int32_t payload_size() const { return size_ - trailer_; }
    bool finished() const { return trailer_ == 4; }
    uint32_t crc() const { return crc_; }
    bool error() const { return error_; }
    void set_error() { error_ = true; }
    void clear_error() { error_ = false; }
    // Set when a received buffer's CRC did not match; unlike the error flag, reading the
    // buffer never clears it, so a corrupt state is never passed on.
    bool crc_failed() const { return crc_failed_; }

    // Moves the read position to `position` (one that an earlier read reached).
    void seek(int32_t position) { position_ = position; }

private:
    bool take(int32_t n, const uint8_t*& p) {
        if (error_ || n < 0 || n > payload_size() - position_) {
            error_ = true;
            return false;
        }
        p = bytes_ + position_;
        position_ += n;
        return true;
    }
    void grow(int32_t more);
    void swap(StateBuffer& other) noexcept;

    uint8_t* bytes_ = nullptr;
    int32_t size_ = 0;
    int32_t capacity_ = 0;
    uint32_t crc_ = 0;
    int32_t position_ = 0;
    int32_t trailer_ = 0;
    bool error_ = false;
    bool crc_failed_ = false;
};

uint32_t state_crc32(const uint8_t* data, int32_t n);

}  // namespace me
