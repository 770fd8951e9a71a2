/*
 * Copy-on-write storage for the string template and the UTF-8/UTF-16 converters built on it. A
 * non-empty string points into one malloc'd Buffer whose reference count and capacity sit before
 * the characters. Copies share that buffer and drop() gives a reference back. resize() handles
 * every length change and is what assign() and append() call before copying characters in, while
 * make_unique() copies a shared buffer before a caller writes to it.
 */
#include "core/string.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <type_traits>

namespace me {

template <typename Char>
void BasicString<Char>::drop() noexcept {
    // Frees the block only when the last sharer lets go; afterwards c_str() still yields a
    // terminated empty text.
    if (buffer_ && --buffer_->refs == 0) std::free(buffer_);
    buffer_ = nullptr;
    data_ = empty_text();
    length_ = 0;
}

template <typename Char>
void BasicString<Char>::assign(const Char* text, int32_t length) {
    // Zero or negative lengths empty the string without allocating.
    if (length < 1) {
        drop();
        return;
    }
    resize(length, false);
    Char* d = const_cast<Char*>(data_);
    std::memmove(d, text, length * sizeof(Char));
}

template <typename Char>
void BasicString<Char>::make_unique() {
    // Only a shared buffer is copied, with room for at least 16 characters: length 40 gets
    // capacity 41.
    if (buffer_ && buffer_->refs > 1) {
        Buffer* old = buffer_;
        int32_t n = length_;
        size_t cap = static_cast<size_t>(std::max(n + 1, 16));
        auto* b = static_cast<Buffer*>(std::malloc(sizeof(Buffer) + cap * sizeof(Char)));
        if (!b) throw std::bad_alloc();
        b->refs = 1;
        b->capacity = static_cast<int32_t>(cap);
        std::memcpy(b->chars(), data_, n * sizeof(Char));
        b->chars()[n] = 0;
        --old->refs;
        buffer_ = b;
        data_ = b->chars();
    }
}

template <typename Char>
void BasicString<Char>::resize(int32_t n, bool grow) {
    bool unshared = buffer_ && buffer_->refs == 1;
    // Growing, or keeping the length, inside an unshared buffer that still has room for the
    // terminator only moves the terminator.
    if (unshared && length_ <= n && n < buffer_->capacity) {
        length_ = n;
        const_cast<Char*>(data_)[n] = 0;
        return;
    }
    // A shared buffer with an unchanged length falls through and is copied, which gives this
    // string its own buffer.
    if (n == length_ && (unshared || !buffer_)) return;
    if (n < 1) {
        drop();
        return;
    }
    int64_t needed = std::max<int64_t>(int64_t(n) + 1, 16);
    // Shrinking in place is allowed while the buffer is less than twice what is needed. Capacity
    // 100 stays for n = 60 (needed 61) but is reallocated for n = 40 (needed 41, and 100 >= 82).
    if (unshared && buffer_->capacity >= needed && buffer_->capacity < needed * 2) {
        length_ = n;
        const_cast<Char*>(data_)[n] = 0;
        return;
    }
    // append() passes grow, which adds half again: n = 20 asks for 21 and allocates 31.
    if (grow) needed = needed * 3 / 2;
    if (needed > INT32_MAX) throw std::bad_alloc();
    auto* b = static_cast<Buffer*>(std::malloc(sizeof(Buffer) + size_t(needed) * sizeof(Char)));
    if (!b) throw std::bad_alloc();
    b->refs = 1;
    b->capacity = static_cast<int32_t>(needed);
    // Characters from keep up to n are left unset here; append() fills them right after.
    int32_t keep = std::min(n, length_);
    if (keep > 0) std::memcpy(b->chars(), data_, keep * sizeof(Char));
    b->chars()[n] = 0;
    drop();
    buffer_ = b;
    data_ = b->chars();
    length_ = n;
}

template <typename Char>
void BasicString<Char>::append(const Char* text, int32_t length) {
    if (length <= 0) return;
    int32_t old = length_;
    // The text may live inside our own buffer; keep it alive across the resize.
    BasicString keep;
    // Taking a reference stops resize() from freeing the block that text points into when it
    // reallocates.
    if (buffer_ && text >= data_ && text < data_ + length_) keep = *this;
    resize(old + length, true);
    // A non-empty string always owns a buffer after the resize.
    std::memmove(buffer_->chars() + old, text, length * sizeof(Char));
}

template <typename Char>
BasicString<Char> BasicString<Char>::substring(int32_t start, int32_t count) const {
    if (start < 0) start = 0;
    if (start >= length_ || count <= 0) return BasicString();
    // count is clamped to what is left after start: start 2 and count 10 on a 5-character string
    // give 3 characters.
    int32_t n = std::min<int64_t>(count, length_ - start);
    if (start == 0 && n == length_) return *this;
    return BasicString(data_ + start, n);
}

template <typename Char>
int BasicString<Char>::compare(const BasicString& o) const {
    int32_t n = std::min(length_, o.length_);
    for (int32_t i = 0; i < n; ++i) {
        using U = std::make_unsigned_t<Char>;
        // Characters are compared as unsigned, so bytes from 0x80 up sort after ASCII. When all
        // shared positions match, the shorter string sorts first: "ab" comes before "abc".
        U a = static_cast<U>(data_[i]), b = static_cast<U>(o.data_[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    return length_ == o.length_ ? 0 : (length_ < o.length_ ? -1 : 1);
}

template class BasicString<char>;
template class BasicString<char16_t>;

void append_utf8(WString& out, const char* bytes, int32_t length) {
    if (!bytes) return;
    if (length < 0) length = static_cast<int32_t>(std::strlen(bytes));
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    int32_t i = 0;
    char16_t units[2];
    while (i < length) {
        // The lead byte fixes how many continuation bytes follow and the top bits of the code
        // point. A byte fitting no pattern becomes a single '?'.
        unsigned lead = p[i++];
        uint32_t cp;
        int more;
        if (lead < 0x80) {
            cp = lead;
            more = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            cp = lead & 0x1F;
            more = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            cp = lead & 0x0F;
            more = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            cp = lead & 0x07;
            more = 3;
        } else {
            out.push_back(u'?');
            continue;
        }
        bool bad = false;
        for (int k = 0; k < more; ++k) {
            if (i >= length) {
                bad = true;
                break;
            }
            // A byte that breaks the sequence is consumed along with it, so one '?' is written and
            // decoding resumes after that byte.
            unsigned c = p[i++];
            if ((c & 0xC0) != 0x80) {
                bad = true;
                break;
            }
            // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            cp = (cp << 6) | (c & 0x3F);
        }
        if (bad || cp >= 0x110000) {
            out.push_back(u'?');
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            // Code points above 0xFFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
            // which gives 0xD83D and 0xDE00.
            units[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            units[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            out.append(units, 2);
        }
    }
}

String to_utf8(const WString& text) {
    String out;
    char buf[4];
    for (int32_t i = 0; i < text.length(); ++i) {
        uint32_t c = text[i];
        // A high surrogate followed by a low one is joined into one code point, and both units are
        // consumed; any other surrogate becomes '?'.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.length() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = '?';
        }
        int n;
        if (c < 0x80) {
            buf[0] = char(c);
            n = 1;
        } else if (c < 0x800) {
            buf[0] = char(0xC0 | (c >> 6));
            buf[1] = char(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            buf[0] = char(0xE0 | (c >> 12));
            buf[1] = char(0x80 | ((c >> 6) & 0x3F));
            buf[2] = char(0x80 | (c & 0x3F));
            n = 3;
        } else {
            buf[0] = char(0xF0 | (c >> 18));
            buf[1] = char(0x80 | ((c >> 12) & 0x3F));
            buf[2] = char(0x80 | ((c >> 6) & 0x3F));
            buf[3] = char(0x80 | (c & 0x3F));
            n = 4;
        }
        out.append(buf, n);
    }
    return out;
}

}  // namespace me
