// Definition tables for the definition fuzzers: the input is the text of a table literal in a
// small safe subset of the script language (braces, brackets, commas, `key =`, numbers, quoted
// strings without escapes, null, true, false). Anything else is refused, so no input can call a
// function, loop or reach the file system when the VM compiles and runs it.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

inline bool safe_table_literal(const uint8_t* data, size_t size, std::string& out) {
    if (size > 4096) return false;
    out.assign(reinterpret_cast<const char*>(data), size);
    std::string open;  // the brackets and braces around the current position
    bool value_due = false;  // just after `key =`: a key here would be an assignment
    size_t i = 0;
    auto word_at = [&](size_t at) {
        size_t end = at;
        while (end < out.size() && (std::isalnum(static_cast<unsigned char>(out[end])) || out[end] == '_')) ++end;
        return out.substr(at, end - at);
    };
    bool after_value = false;  // a number just ended; only a separator or a closer may follow
    while (i < out.size()) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if (c != ' ' && c != '\n' && c != '\t' && !(c == '-' || c == '.' || std::isdigit(c))) after_value = false;
        if (c == ',' || c == '=' || c == '[' || c == '{') after_value = false;
        if (c == ' ' || c == '\n' || c == '\t' || c == ',') {
            ++i;
        } else if (c == '{' || c == '[') {
            value_due = false;
            open += char(c);
            if (open.size() > 12) return false;
            ++i;
        } else if (c == '}' || c == ']') {
            if (open.empty() || open.back() != (c == '}' ? '{' : '[')) return false;
            open.pop_back();
            ++i;
        } else if (c == '"') {
            const size_t end = out.find('"', i + 1);
            if (end == std::string::npos) return false;
            for (size_t k = i + 1; k < end; ++k)
                if (out[k] == '\\' || out[k] < ' ') return false;
            i = end + 1;
            value_due = false;
        } else if (c == '-' || c == '.' || std::isdigit(c)) {
            // A number: sign, digits, fraction, exponent. Never right after another value (that
            // would be arithmetic, "1-2"), and short enough to fit an integer.
            if (after_value) return false;
            size_t k = i + (c == '-');
            size_t digits = 0;
            while (k < out.size() && std::isdigit(static_cast<unsigned char>(out[k]))) ++k, ++digits;
            if (k < out.size() && out[k] == '.') {
                ++k;
                while (k < out.size() && std::isdigit(static_cast<unsigned char>(out[k]))) ++k, ++digits;
            }
            if (!digits) return false;
            if (k < out.size() && (out[k] == 'e' || out[k] == 'E')) {
                ++k;
                if (k < out.size() && (out[k] == '+' || out[k] == '-')) ++k;
                size_t exponent = 0;
                while (k < out.size() && std::isdigit(static_cast<unsigned char>(out[k]))) ++k, ++exponent;
                if (!exponent) return false;
            }
            if (k < out.size() && (std::isalpha(static_cast<unsigned char>(out[k])) || out[k] == '_')) return false;
            if (digits > 15) return false;
            i = k;
            value_due = false;
            after_value = true;
            continue;
        } else if (std::isalpha(c) || c == '_') {
            const std::string word = word_at(i);
            i += word.size();
            if (word == "null" || word == "true" || word == "false") {
                value_due = false;
                continue;
            }
            // Any other word is a key of a table literal and must be followed by `=` (never a
            // variable, an assignment or a call).
            if (open.empty() || open.back() != '{' || value_due) return false;
            while (i < out.size() && out[i] == ' ') ++i;
            if (i >= out.size() || out[i] != '=' || (i + 1 < out.size() && out[i + 1] == '=')) return false;
            ++i;
            value_due = true;
        } else {
            return false;
        }
    }
    return open.empty();
}

}  // namespace fuzz
