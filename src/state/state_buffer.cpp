#include "state/state_buffer.h"

#include <cstring>

#include <zlib.h>

namespace me {

uint32_t state_crc32(const uint8_t* data, int32_t n) {
    return uint32_t(crc32(0L, n > 0 ? data : Z_NULL, uInt(n > 0 ? n : 0)));
}

void StateBuffer::write_u16(uint32_t v) {
    uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    write_bytes(b, 2);
}

void StateBuffer::write_u32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    write_bytes(b, 4);
}

void StateBuffer::write_bytes(const void* bytes, int32_t n) {
    if (n <= 0) return;
    int32_t at = data_.count();
    data_.resize(at + n, true);
    std::memcpy(data_.begin() + at, bytes, size_t(n));
}

void StateBuffer::write_short_count(int32_t v) {
    if (v < 128) {
        write_u8(uint32_t(v));
    } else {
        uint8_t b[2] = {uint8_t((v >> 8) | 0x80), uint8_t(v)};
        write_bytes(b, 2);
    }
}

void StateBuffer::finish() {
    crc_ = state_crc32(data_.begin(), data_.count());
    write_u32(crc_);
    trailer_ = 4;
}

void StateBuffer::reset(int32_t n) {
    data_.clear();
    data_.resize(n, false);
    crc_ = 0;
    position_ = 0;
    trailer_ = 0;
    error_ = false;
    crc_failed_ = false;
}

bool StateBuffer::finish_received() {
    int32_t n = data_.count();
    if (n < 4) {
        error_ = crc_failed_ = true;
        return false;
    }
    const uint8_t* t = data_.begin() + n - 4;
    uint32_t stored = uint32_t(t[0]) << 24 | uint32_t(t[1]) << 16 | uint32_t(t[2]) << 8 | t[3];
    crc_ = state_crc32(data_.begin(), n - 4);
    trailer_ = 4;
    if (crc_ != stored) {
        error_ = crc_failed_ = true;
        return false;
    }
    return true;
}

void StateBuffer::begin_read() {
    position_ = 0;
    error_ = false;
}

bool StateBuffer::take(int32_t n, const uint8_t*& p) {
    if (error_ || n < 0 || n > payload_size() - position_) {
        error_ = true;
        return false;
    }
    p = data_.begin() + position_;
    position_ += n;
    return true;
}

bool StateBuffer::read_u8(uint32_t& v) {
    const uint8_t* p;
    if (!take(1, p)) return false;
    v = p[0];
    return true;
}

bool StateBuffer::read_u16(uint32_t& v) {
    const uint8_t* p;
    if (!take(2, p)) return false;
    v = uint32_t(p[0]) << 8 | p[1];
    return true;
}

bool StateBuffer::read_u32(uint32_t& v) {
    const uint8_t* p;
    if (!take(4, p)) return false;
    v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return true;
}

bool StateBuffer::read_short_count(int32_t& v) {
    uint32_t first;
    if (!read_u8(first)) return false;
    if (first & 0x80) {
        uint32_t low;
        if (!read_u8(low)) return false;
        v = int32_t((first & 0x7F) << 8 | low);
    } else {
        v = int32_t(first);
    }
    return true;
}

bool StateBuffer::read_bytes(const uint8_t*& p, int32_t n) { return take(n, p); }

}  // namespace me
