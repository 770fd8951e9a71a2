/*
 * Fills numbered placeholders in message templates. The core overload finds one placeholder and
 * splices a byte range into its place. Each number overload prints its value with snprintf into a
 * stack buffer and passes the text on.
 */
#include "core/format.h"

#include <cinttypes>
#include <cstdio>

namespace me {

String format_apply(const String& text, const char* arg, int32_t length) {
    int32_t best = -1;
    char best_digit = 0;
    const char* d = text.data();
    // A '%' in the last position is never examined, because no character follows it. In "%%0" the
    // second '%' is consumed along with the first, so no placeholder is found.
    for (int32_t i = 0; i + 1 < text.length(); ++i) {
        if (d[i] != '%') continue;
        char c = d[i + 1];
        if (c >= '0' && c <= '9' && (best < 0 || c < best_digit)) {
            best = i;
            best_digit = c;
        }
        ++i;  // the character after '%' is consumed either way
    }
    if (best < 0) return text;
    // For "a%1b%0" with arg "X", best ends at 4, giving "a%1b" + "X" + "" = "a%1bX".
    String out(d, best);
    out.append(arg, length);
    out.append(d + best + 2, text.length() - best - 2);
    return out;
}

String format_apply(const String& t, int32_t v) {
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "%" PRId32, v);
    return format_apply(t, buf, n);
}

String format_apply(const String& t, int64_t v) {
    char buf[24];
    int n = std::snprintf(buf, sizeof buf, "%" PRId64, v);
    return format_apply(t, buf, n);
}

String format_apply(const String& t, uint64_t v) {
    char buf[24];
    int n = std::snprintf(buf, sizeof buf, "%" PRIu64, v);
    return format_apply(t, buf, n);
}

String format_hex(const String& t, uint64_t v) {
    char buf[24];
    int n = std::snprintf(buf, sizeof buf, "%" PRIx64, v);
    return format_apply(t, buf, n);
}

String format_apply(const String& t, double v) {
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%g", v);
    return format_apply(t, buf, n);
}

}  // namespace me
