/*
 * Turns text into tokens, numbers, sector counts, sense codes and joined paths. The parsers return
 * false on bad input, and tokenize also reports the line through fail. The number parsers must
 * match the whole string and write their results only on success; parse_length hands anything
 * without a colon to parse_uint.
 */
#include "vdrive/text_util.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vd {

// Returns false in every case, so a caller can report and leave with one `return fail(...)`.
// Messages are cut to 255 characters, and a null `error` drops the text.
bool fail(std::string* error, const char* format, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (error) *error = buf;
    return false;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';';
}

}  // namespace

// `text` must be non-null and end in NUL. After a failure `out` still holds the tokens read before
// the error.
bool tokenize(const char* text, std::vector<Token>* out, std::string* error) {
    out->clear();
    uint32_t line = 1;
    const char* s = text;
    while (*s) {
        // Tested ahead of is_separator, which also accepts '\n' and would skip it without counting
        // the line.
        if (*s == '\n') {
            ++line;
            ++s;
            continue;
        }
        if (is_separator(*s)) {
            ++s;
            continue;
        }
        if (*s == '#') {
            while (*s && *s != '\n') ++s;
            continue;
        }
        Token t{std::string(), false, line};
        // A quote also ends an unquoted word, so ab"cd" gives two tokens. Only a quoted token can
        // be empty.
        if (*s == '"') {
            t.quoted = true;
            ++s;
            for (;;) {
                if (!*s || *s == '\n') return fail(error, "line %u: unterminated text", line);
                if (*s == '"') {
                    ++s;
                    break;
                }
                // A backslash as the last character is taken literally here, and the next pass
                // then reports unterminated text.
                if (*s == '\\' && s[1]) {
                    ++s;
                    char c = *s++;
                    switch (c) {
                        case 'n': t.text.push_back('\n'); break;
                        case 'r': t.text.push_back('\r'); break;
                        case 't': t.text.push_back('\t'); break;
                        case 'x': {
                            int hi = hex_digit(s[0]);
                            // The second digit is read only when the first is valid, so a string
                            // ending after \x is not read past its NUL. \x41 gives 4 * 16 + 1 =
                            // 65.
                            int lo = hi < 0 ? -1 : hex_digit(s[1]);
                            if (lo < 0) return fail(error, "line %u: bad \\x escape", line);
                            t.text.push_back(static_cast<char>(hi * 16 + lo));
                            s += 2;
                            break;
                        }
                        default: t.text.push_back(c); break;
                    }
                    continue;
                }
                t.text.push_back(*s++);
            }
        } else {
            while (*s && !is_separator(*s) && *s != '"' && *s != '#') t.text.push_back(*s++);
        }
        out->push_back(t);
    }
    return true;
}

bool text_iequal(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool parse_uint(const char* s, uint32_t* out) {
    if (!s || !*s) return false;
    int base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
        if (!*s) return false;
    }
    uint64_t v = 0;
    for (; *s; ++s) {
        int d = hex_digit(*s);
        if (d < 0 || d >= base) return false;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        // Checked after each digit, so v stays within 32 bits before the next multiplication and
        // the 64-bit arithmetic cannot overflow. 4294967295 passes, 4294967296 fails.
        if (v > 0xFFFFFFFFu) return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

bool parse_length(const char* s, int32_t* out) {
    if (std::strchr(s, ':')) {
        unsigned m, sec, f;
        char tail;
        // `tail` converts only if something follows the frames, making the count 4 and rejecting
        // the text. "00:02:00" gives 2 * 75 = 150; no lead-in offset is taken off.
        if (std::sscanf(s, "%u:%u:%u%c", &m, &sec, &f, &tail) != 3 || sec > 59 || f > 74 || m > 99)
            return false;
        *out = static_cast<int32_t>((m * 60 + sec) * 75 + f);
        return true;
    }
    uint32_t v;
    if (!parse_uint(s, &v) || v > 0x7FFFFFFF) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

std::string path_join(const std::string& dir, const std::string& path) {
    const bool absolute =
        !path.empty() && (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'));
    if (absolute || dir.empty()) return path;
    return dir + "/" + path;
}

bool parse_sense(const char* s, uint8_t* key, uint8_t* asc, uint8_t* ascq) {
    unsigned k, a, q;
    char tail;
    // Values are read into wider integers first, so 100 in hex is rejected instead of being cut to
    // 0.
    if (std::sscanf(s, "%x/%x/%x%c", &k, &a, &q, &tail) != 3 || k > 255 || a > 255 || q > 255)
        return false;
    *key = static_cast<uint8_t>(k);
    *asc = static_cast<uint8_t>(a);
    *ascq = static_cast<uint8_t>(q);
    return true;
}

}  // namespace vd
