#include "state/state_buffer.h"

#include <cstdlib>
#include <new>
#include <utility>

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace me {

namespace {

#if defined(__x86_64__)
// CRC-32 (the zlib polynomial, reflected) of a run of whole 16-byte blocks, at least four,
// by carry-less multiplication: four 128-bit lanes are folded forward over each 64 bytes, then
// into one lane, and the last 128 bits are reduced to 32 (Barrett). About ten times as fast as
// the table-driven loop, which matters for a state saved every tick. The constants are the
// powers of x modulo the polynomial that the folding distances need (x^(4*128±32),
// x^(128±32), x^64), the polynomial itself and its Barrett quotient, all bit-reflected.
#define ME_CLMUL __attribute__((target("pclmul,sse2")))

ME_CLMUL inline __m128i load16(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// x carried 128 bits (or 512, with the other k) further, plus the data there.
ME_CLMUL inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

ME_CLMUL uint32_t crc32_folded(uint32_t crc, const uint8_t* p, size_t n) {
    const __m128i fold4 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i fold1 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i fold64 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    __m128i x0 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(int(~crc)));
    __m128i x1 = load16(p + 16), x2 = load16(p + 32), x3 = load16(p + 48);
    p += 64;
    n -= 64;
    for (; n >= 64; n -= 64, p += 64) {
        x0 = fold(x0, fold4, load16(p));
        x1 = fold(x1, fold4, load16(p + 16));
        x2 = fold(x2, fold4, load16(p + 32));
        x3 = fold(x3, fold4, load16(p + 48));
    }
    __m128i x = fold(fold(fold(x0, fold1, x1), fold1, x2), fold1, x3);
    for (; n >= 16; n -= 16, p += 16) x = fold(x, fold1, load16(p));

    // 128 → 64 bits (appending the 32 zero bits of the CRC), 64 → 32, then the reduction.
    x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(fold1, x, 0x01));
    x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), fold64, 0x00));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
    x = _mm_xor_si128(x, t);
    return ~uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(x, 4)));
}

const bool g_has_clmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
#endif

}  // namespace

uint32_t state_crc32(const uint8_t* data, int32_t n) {
    uint32_t crc = 0;
    if (n <= 0) return uint32_t(crc32(0L, Z_NULL, 0));
#if defined(__x86_64__)
    if (g_has_clmul && n >= 64) {
        size_t whole = size_t(n) & ~size_t(15);
        crc = crc32_folded(0, data, whole);
        data += whole;
        n -= int32_t(whole);
    }
#endif
    return uint32_t(crc32(crc, data, uInt(n)));
}

StateBuffer::StateBuffer(const StateBuffer& other)
    : crc_(other.crc_), position_(other.position_), trailer_(other.trailer_), error_(other.error_),
      crc_failed_(other.crc_failed_) {
    reserve(other.size_);
    if (other.size_ > 0) std::memcpy(bytes_, other.bytes_, size_t(other.size_));
    size_ = other.size_;
}

StateBuffer::~StateBuffer() { std::free(bytes_); }

void StateBuffer::swap(StateBuffer& other) noexcept {
    std::swap(bytes_, other.bytes_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(crc_, other.crc_);
    std::swap(position_, other.position_);
    std::swap(trailer_, other.trailer_);
    std::swap(error_, other.error_);
    std::swap(crc_failed_, other.crc_failed_);
}

void StateBuffer::reserve(int32_t n) {
    if (n <= capacity_) return;
    auto* fresh = static_cast<uint8_t*>(std::realloc(bytes_, size_t(n)));
    if (!fresh) throw std::bad_alloc();
    bytes_ = fresh;
    capacity_ = n;
}

void StateBuffer::grow(int32_t more) {
    int64_t need = int64_t(size_) + more;
    int64_t half_again = int64_t(capacity_) + capacity_ / 2;
    int64_t n = need > half_again ? need : half_again;
    if (n < 64) n = 64;
    if (n > INT32_MAX) n = INT32_MAX;
    reserve(int32_t(n));
}

void StateBuffer::finish() {
    crc_ = state_crc32(bytes_, size_);
    write_u32(crc_);
    trailer_ = 4;
}

void StateBuffer::reset(int32_t n) {
    if (n < 0) n = 0;
    reserve(n);
    if (n > 0) std::memset(bytes_, 0, size_t(n));
    size_ = n;
    crc_ = 0;
    position_ = 0;
    trailer_ = 0;
    error_ = false;
    crc_failed_ = false;
}

bool StateBuffer::finish_received() {
    int32_t n = size_;
    if (n < 4) {
        error_ = crc_failed_ = true;
        return false;
    }
    const uint8_t* t = bytes_ + n - 4;
    uint32_t stored = uint32_t(t[0]) << 24 | uint32_t(t[1]) << 16 | uint32_t(t[2]) << 8 | t[3];
    crc_ = state_crc32(bytes_, n - 4);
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

}  // namespace me
