// Message templates with numbered placeholders "%0" to "%9".
#pragma once

#include <cstdint>

#include "core/string.h"

namespace me {

// Replaces the placeholder with the smallest digit (first occurrence on ties) by `arg`.
// A template without placeholders is returned unchanged.
String format_apply(const String& text, const char* arg, int32_t length);

inline String format_apply(const String& t, const String& a) { return format_apply(t, a.data(), a.length()); }
inline String format_apply(const String& t, const char* a) { return format_apply(t, a, a ? int32_t(std::strlen(a)) : 0); }
String format_apply(const String& t, int32_t v);
String format_apply(const String& t, int64_t v);
String format_apply(const String& t, uint64_t v);
String format_apply(const String& t, double v);  // written with "%g"
inline String format_apply(const String& t, float v) { return format_apply(t, double(v)); }
inline String format_apply(const String& t, uint32_t v) { return format_apply(t, uint64_t(v)); }
inline String format_apply(const String& t, long long v) { return format_apply(t, int64_t(v)); }
inline String format_apply(const String& t, unsigned long long v) { return format_apply(t, uint64_t(v)); }
String format_hex(const String& t, uint64_t v);

inline String format(const String& text) { return text; }

template <typename A, typename... Rest>
String format(const String& text, const A& arg, const Rest&... rest) {
    return format(format_apply(text, arg), rest...);
}

}  // namespace me
