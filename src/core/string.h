// Copy-on-write byte string and its 16-bit counterpart.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace me {

// Copies share one counted Buffer, and length changes and mutable_data() give a string its own
// buffer first, so writes do not show through another copy. With no buffer, data_ points at a
// static zero, so c_str() is not null.
template <typename Char>
class BasicString {
public:
    BasicString() noexcept : length_(0), buffer_(nullptr), data_(empty_text()) {}
    // A null pointer gives an empty string.
    BasicString(const Char* text) : BasicString() { assign(text, text ? text_length(text) : 0); }
    BasicString(const Char* text, int32_t length) : BasicString() { assign(text, length); }
    // Shares the buffer and bumps its count; no characters are copied.
    BasicString(const BasicString& other) noexcept
        : length_(other.length_), buffer_(other.buffer_), data_(other.data_) {
        if (buffer_) ++buffer_->refs;
    }
    // The source is left empty, holding no buffer.
    BasicString(BasicString&& other) noexcept
        : length_(other.length_), buffer_(other.buffer_), data_(other.data_) {
        other.length_ = 0;
        other.buffer_ = nullptr;
        other.data_ = empty_text();
    }
    ~BasicString() { drop(); }

    BasicString& operator=(const BasicString& other) noexcept {
        if (this == &other) return *this;
        if (other.buffer_) ++other.buffer_->refs;
        drop();
        length_ = other.length_;
        buffer_ = other.buffer_;
        data_ = other.data_;
        return *this;
    }
    BasicString& operator=(BasicString&& other) noexcept {
        if (this != &other) {
            drop();
            length_ = other.length_;
            buffer_ = other.buffer_;
            data_ = other.data_;
            other.length_ = 0;
            other.buffer_ = nullptr;
            other.data_ = empty_text();
        }
        return *this;
    }

    int32_t length() const { return length_; }
    bool empty() const { return length_ == 0; }
    const Char* c_str() const { return data_; }
    const Char* data() const { return data_; }
    Char operator[](int32_t i) const { return data_[i]; }
    // 0 for a string without a buffer; otherwise the count includes the terminator's slot.
    int32_t capacity() const { return buffer_ ? buffer_->capacity : 0; }
    // Two empty strings hold no buffer and so do not share.
    bool shares_buffer_with(const BasicString& other) const { return buffer_ && buffer_ == other.buffer_; }

    // Writable access: gives this string its own buffer first.
    Char* mutable_data() {
        make_unique();
        return const_cast<Char*>(data_);
    }

    // With grow set, a reallocation adds half again as much room; append() uses this.
    void resize(int32_t n, bool grow);
    void append(const Char* text, int32_t length);
    void append(const BasicString& other) { append(other.data_, other.length_); }
    void append(const Char* text) { append(text, text_length(text)); }
    // Goes through append(), so repeated pushes reuse the grow headroom instead of reallocating
    // each time.
    void push_back(Char c) { append(&c, 1); }
    BasicString& operator+=(const BasicString& other) { append(other); return *this; }
    BasicString& operator+=(const Char* text) { append(text); return *this; }

    BasicString substring(int32_t start, int32_t count = INT32_MAX) const;
    // A negative from starts at 0; the result is -1 when c does not occur.
    int32_t find(Char c, int32_t from = 0) const {
        for (int32_t i = from < 0 ? 0 : from; i < length_; ++i)
            if (data_[i] == c) return i;
        return -1;
    }
    bool ends_with(Char c) const { return length_ > 0 && data_[length_ - 1] == c; }

    // Byte-wise comparison; a prefix sorts first.
    int compare(const BasicString& other) const;
    bool operator==(const BasicString& o) const {
        // Equal pointers cover strings sharing a buffer and empty strings, which all point at the
        // same static zero.
        return length_ == o.length_ && (data_ == o.data_ || std::memcmp(data_, o.data_, length_ * sizeof(Char)) == 0);
    }
    bool operator!=(const BasicString& o) const { return !(*this == o); }
    bool operator<(const BasicString& o) const { return compare(o) < 0; }

    // The view points into the current buffer; a later write to this string can reallocate that
    // buffer.
    std::basic_string_view<Char> view() const { return {data_, static_cast<size_t>(length_)}; }

private:
    // Allocated as one malloc block of sizeof(Buffer) plus capacity characters, which start right
    // after the header.
    struct Buffer {
        // Number of strings holding this buffer; drop() frees the buffer when this reaches 0.
        int32_t refs;
        int32_t capacity;  // in characters, terminating zero included
        Char* chars() { return reinterpret_cast<Char*>(this + 1); }
    };

    static const Char* empty_text() {
        static const Char zero = 0;
        return &zero;
    }
    // Reads until a zero character, so t must not be null; only the pointer constructor checks for
    // null first.
    static int32_t text_length(const Char* t) {
        int32_t n = 0;
        while (t[n]) ++n;
        return n;
    }
    void assign(const Char* text, int32_t length);
    void drop() noexcept;
    void make_unique();

    int32_t length_;
    Buffer* buffer_;
    // Either empty_text() or buffer_->chars().
    const Char* data_;
};

using String = BasicString<char>;
using WString = BasicString<char16_t>;

// Decodes UTF-8 bytes (length -1: zero-terminated) and appends them as UTF-16 code units.
// Malformed sequences become '?'.
void append_utf8(WString& out, const char* bytes, int32_t length = -1);

// UTF-16 code units back to UTF-8 (unpaired surrogates become '?').
String to_utf8(const WString& text);

// The members defined in string.cpp exist for char and char16_t only, compiled there.
extern template class BasicString<char>;
extern template class BasicString<char16_t>;

}  // namespace me
