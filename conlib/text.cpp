#include "conlib/text.h"

#include <cstring>

#include "conlib/codepage.h"

namespace {

// Word-at-a-time scans read whole aligned words, which may reach past the
// terminator but never past the word that holds it.
#if defined(__clang__) || defined(__GNUC__)
#define CON_NO_ASAN __attribute__((no_sanitize_address))
#else
#define CON_NO_ASAN
#endif

// Subtracting 1 from a zero byte borrows and sets its top bit; `~w` drops bytes whose top bit was
// set already. 0x41004242 leaves 0x00800000, so it holds a zero byte.
inline bool has_zero_byte(uint32_t w) { return ((w - 0x01010101u) & ~w & 0x80808080u) != 0; }

// The XOR turns each byte equal to `b` into zero, which reduces the search to the zero test.
inline bool has_byte(uint32_t w, uint8_t b) { return has_zero_byte(w ^ (0x01010101u * b)); }

}  // namespace

int32_t parse_decimal(const char* text) {
    bool negative = false;
    const char* p = text;
    while (*p && (*p < '0' || *p > '9')) {
        // A minus anywhere before the first digit counts, even with other text between: "LBA
        // -1,234x" gives -1234. Text without digits gives 0.
        if (*p == '-') negative = true;
        ++p;
    }
    // Unsigned, so too many digits wrap modulo 2^32 instead of overflowing a signed value:
    // "4294967295" comes back as -1.
    uint32_t value = 0;
    for (; *p; ++p) {
        if (*p == ',') continue;
        if (*p < '0' || *p > '9') break;
        value = value * 10u + static_cast<uint32_t>(*p - '0');
    }
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

NumberStatus parse_number(const char* text, uint32_t* value) {
    const char* p = text;
    uint32_t base = 10;
    if (p[0] == '0' && p[1] == 'x') {
        base = 16;
        p += 2;
    } else {
        // The base must be settled before the first digit is converted, so the whole text is
        // searched for a hexadecimal letter: "10F" is read as 271, not as 10 and a stray letter.
        for (const char* q = text; *q; ++q) {
            if ((*q >= 'A' && *q <= 'F') || (*q >= 'a' && *q <= 'f')) {
                base = 16;
                break;
            }
        }
    }
    uint64_t result = 0;
    bool digits = false;
    bool too_large = false;
    for (; *p; ++p) {
        char c = *p;
        uint32_t digit;
        if (c == ',') continue;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else {
            // Returns at once, so a number that is both too large and followed by other text is
            // reported as NUMBER_TRAILING.
            return digits ? NUMBER_TRAILING : NUMBER_NONE;
        }
        digits = true;
        // Once too large it stays so; the rest is still read for what it holds.
        if (!too_large) {
            // `result` is at most 0xFFFFFFFF before this step, so times 16 plus 15 stays well
            // inside 64 bits.
            result = result * base + digit;
            too_large = result > 0xFFFFFFFFu;
        }
    }
    if (!digits) return NUMBER_NONE;
    if (too_large) return NUMBER_TOO_LARGE;
    *value = static_cast<uint32_t>(result);
    return NUMBER_OK;
}

const char* number_problem(NumberStatus status) {
    switch (status) {
        case NUMBER_TRAILING:
            return ": it holds more than a number";
        case NUMBER_TOO_LARGE:
            return ": it is more than 32 bits (0xFFFFFFFF at most)";
        default:
            return "";
    }
}

namespace {
// A bare byte 0x80-0x9F: a C1 control where text is UTF-8 or Latin-1; on
// Windows a letter or sign of code page 1252 unless it is one of the five it
// leaves undefined.
bool c1_control(uint8_t c) {
    const bool c1 = c >= 0x80 && c <= 0x9F;
#ifdef _WIN32
    return c1 && cp1252_undefined(c);
#else
    return c1;
#endif
}
}  // namespace

uint32_t printable_text(const char* text, char* out, uint32_t cap) {
    if (cap == 0) return 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    uint32_t n = 0;
    while (*p) {
        uint8_t c = *p;
        uint32_t length = 1;
        if (c >= 0xC2 && c <= 0xF4) {
            const uint32_t want = c < 0xE0 ? 2u : c < 0xF0 ? 3u : 4u;
            while (length < want && p[length] >= 0x80 && p[length] <= 0xBF) ++length;
            // A lead byte without all its continuation bytes is an 8-bit
            // character of its own (Latin-1 text on Windows): what follows
            // is judged by itself.
            if (length < want) length = 1;
        }
        if (n + length >= cap) break;  // no half sequence
        // A control is one space: U+0080-U+009F, or a byte of C0, DEL or C1.
        const bool control = (length == 2 && c == 0xC2 && p[1] <= 0x9F) ||
                             (length == 1 && (c < 0x20 || c == 0x7F || c1_control(c)));
        if (control) {
            out[n++] = ' ';
        } else {
            for (uint32_t k = 0; k < length; ++k) out[n++] = static_cast<char>(p[k]);
        }
        p += length;
    }
    out[n] = 0;
    return n;
}

uint32_t int_to_text(int32_t value, char* out, uint8_t width, char pad) {
    char digits[12];
    uint32_t nd = 0;
    // Negating as unsigned gives the lowest value, -2147483648, its correct magnitude, which
    // int32_t could not hold.
    uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        digits[nd++] = static_cast<char>('0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude);
    uint32_t n = 0;
    // The sign goes before the padding and counts towards the width: -5 at width 4 with pad '0'
    // gives "-005". A number longer than `width` is written in full.
    if (value < 0) out[n++] = '-';
    while (n + nd < width) out[n++] = pad;
    while (nd) out[n++] = digits[--nd];
    out[n] = 0;
    return n;
}

void int_to_text_grouped(int32_t value, char* out) {
    char digits[12];
    uint32_t nd = 0;
    uint32_t n = 0;
    uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    if (value < 0) out[n++] = '-';
    do {
        digits[nd++] = static_cast<char>('0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude);
    while (nd) {
        out[n++] = digits[--nd];
        // A comma follows whenever the digits still to come are a multiple of three: 1234567 gets
        // one with six left and one with three left. The test of `nd` prevents one at the end.
        if (nd && nd % 3 == 0) out[n++] = ',';
    }
    out[n] = 0;
}

const char* str_find(const char* text, const char* pattern) {
    // An empty pattern matches at the start, even in an empty text, which the loop below would not
    // enter.
    if (!*pattern) return text;
    for (; *text; ++text) {
        const char* t = text;
        const char* p = pattern;
        while (*p && *t == *p) {
            ++t;
            ++p;
        }
        if (!*p) return text;
    }
    return nullptr;
}

// The attribute turns off AddressSanitizer's checks here, since the last word read may reach past
// the caller's buffer.
CON_NO_ASAN uint32_t str_length(const char* text) {
    const char* p = text;
    // Goes byte by byte to a multiple of four; an unaligned word could straddle into a page that
    // is not mapped.
    while (reinterpret_cast<uintptr_t>(p) & 3u) {
        if (!*p) return static_cast<uint32_t>(p - text);
        ++p;
    }
    for (;;) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        if (has_zero_byte(w)) break;
        p += 4;
    }
    while (*p) ++p;
    return static_cast<uint32_t>(p - text);
}

CON_NO_ASAN uint32_t str_count_char(const char* text, char byte) {
    const uint8_t b = static_cast<uint8_t>(byte);
    uint32_t count = 0;
    const char* p = text;
    while (reinterpret_cast<uintptr_t>(p) & 3u) {
        if (!*p) return count;
        count += static_cast<uint8_t>(*p) == b;
        ++p;
    }
    for (;;) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        // Tested before counting, because bytes after the terminator in the same word must not
        // count; the closing loop handles that word.
        if (has_zero_byte(w)) break;
        if (has_byte(w, b)) {
            for (int i = 0; i < 4; ++i) count += static_cast<uint8_t>(p[i]) == b;
        }
        p += 4;
    }
    for (; *p; ++p) count += static_cast<uint8_t>(*p) == b;
    return count;
}

char* str_lower(char* text) {
    char* end = text + str_length(text);
    for (char* p = text; p < end; ++p) {
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + 32);
    }
    return end;
}

void str_lower_n(uint32_t count, char* text) {
    for (uint32_t i = 0; i < count && text[i]; ++i) {
        if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] + 32);
    }
}

char* str_copy(char* dest, const char* src) {
    uint32_t n = str_length(src);
    // The extra byte carries the terminator. memcpy requires that the two ranges don't overlap.
    std::memcpy(dest, src, n + 1);
    return dest + n;
}

void* mem_copy(uint32_t count, void* dest, const void* src) {
    // memmove allows source and destination to overlap.
    if (count) std::memmove(dest, src, count);
    return static_cast<char*>(dest) + count;
}

void mem_zero(uint32_t count, void* dest) {
    if (count) std::memset(dest, 0, count);
}

uint32_t wrap_text(const char* text, uint32_t width, char* out, uint32_t cap) {
    if (cap == 0) return 0;
    uint32_t n = 0;
    auto put = [&](char c) {
        // Once the buffer is full, further characters are dropped silently while the wrapping runs
        // on to the end.
        if (n + 1 < cap) out[n++] = c;
    };
    // With a width of 0 the cutting branch would never advance `pos`, and the loop would not end.
    if (width == 0) width = 1;
    uint32_t len = str_length(text);
    uint32_t pos = 0;
    auto at = [&](uint32_t i) {
        char c = text[i];
        return (c == '\r' || c == '\n') ? ' ' : c;
    };
    while (len - pos > width) {
        // Break at the last space that keeps the line within width; a space
        // right after a full line may serve as the break too.
        uint32_t brk = pos + width;
        while (brk > pos && at(brk) != ' ') --brk;
        if (brk > pos) {
            for (uint32_t i = pos; i < brk; ++i) put(at(i));
            // Skips the space used as the break. `brk` is below `len` here, so `pos` can't pass
            // `len` and `len - pos` can't wrap. "aaa bbb ccc" at width 7 breaks at index 7 and
            // goes on at 8.
            pos = brk + 1;
        } else {
            // No usable space, so the word is cut and no character is skipped: "abcdefgh" at width
            // 3 gives "abc", "def", "gh".
            for (uint32_t i = pos; i < pos + width; ++i) put(at(i));
            pos += width;
        }
        put('\r');
        put('\n');
    }
    for (uint32_t i = pos; i < len; ++i) put(at(i));
    out[n] = 0;
    return n;
}
