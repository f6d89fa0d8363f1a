// The printf-style format language the programs speak: the classic Windows
// console formatter's subset, implemented here so every platform prints the
// same bytes. No floating point.
#include "conlib/format.h"

#include <cstdarg>

#include "conlib/text.h"

namespace {

// A bounded writer over the caller's buffer. `n` counts stored characters and stays below `cap`,
// which con_vformat has checked is not 0.
struct Out {
    char* buf;
    uint32_t cap;
    uint32_t n;
    void put(char c) {
        // One byte is held back for the terminator: a cap of 8 stores 7 characters. Later ones are
        // dropped silently.
        if (n + 1 < cap) buf[n++] = c;
    }
    void repeat(char c, uint32_t count) {
        while (count--) put(c);
    }
};

// Takes digits from the low end, so 26 in base 16 gives 'a', then '1', and the caller prints them
// backwards. The do loop makes 0 yield one digit. A 32-bit value needs at most 10 digits here, as
// the bases are 10 and 16.
uint32_t to_digits(uint32_t v, uint32_t base, bool upper, char* d) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    uint32_t n = 0;
    do {
        d[n++] = set[v % base];
        v /= base;
    } while (v);
    return n;  // reversed
}

}  // namespace

// Returns the characters stored, not the length the full text would have had, so cut text can't be
// told from the result alone. With a cap of 0 not even the terminator is written.
uint32_t con_vformat(char* buf, uint32_t cap, const char* fmt, va_list args) {
    if (cap == 0) return 0;
    Out o{buf, cap, 0};
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') {
            o.put(*p);
            continue;
        }
        ++p;
        bool left = false, zero = false, alt = false;
        for (;; ++p) {
            if (*p == '-')
                left = true;
            else if (*p == '0')
                zero = true;
            else if (*p == '#')
                alt = true;
            else
                break;
        }
        uint32_t width = 0;
        while (*p >= '0' && *p <= '9') width = width * 10 + static_cast<uint32_t>(*p++ - '0');
        bool has_prec = false;
        uint32_t prec = 0;
        if (*p == '.') {
            has_prec = true;
            ++p;
            while (*p >= '0' && *p <= '9') prec = prec * 10 + static_cast<uint32_t>(*p++ - '0');
        }
        bool half = false;
        if (*p == 'h') {
            half = true;
            ++p;
        } else if (*p == 'l') {
            ++p;  // 32-bit, as every plain int here
        }
        // The text ended inside a directive. Stopping here keeps the loop's own ++p from stepping
        // past the terminator.
        if (!*p) break;
        char type = *p;
        switch (type) {
            case 'c':
            case 'C': {
                // A char passed through the variable arguments arrives as an int, so it must be
                // fetched as one.
                char c = static_cast<char>(va_arg(args, int));
                if (!left && width > 1) o.repeat(zero ? '0' : ' ', width - 1);
                o.put(c);
                if (left && width > 1) o.repeat(' ', width - 1);
                break;
            }
            case 's':
            case 'S': {
                const char* s = va_arg(args, const char*);
                if (!s) s = "(null)";
                uint32_t len = 0;
                while (s[len] && (!has_prec || len < prec)) ++len;
                uint32_t padn = width > len ? width - len : 0;
                // The zero flag pads strings as well as numbers, but only on the left; padding on
                // the right is always spaces.
                if (!left) o.repeat(zero ? '0' : ' ', padn);
                for (uint32_t i = 0; i < len; ++i) o.put(s[i]);
                if (left) o.repeat(' ', padn);
                break;
            }
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X': {
                uint32_t raw = va_arg(args, unsigned int);  // low 32 bits of the slot
                bool negative = false;
                uint32_t mag = raw;
                if (type == 'd' || type == 'i') {
                    // With 'h' only the low 16 bits count: 0xFFFF prints as -1 for %hd and as
                    // 65535 for %hu.
                    int32_t sv = half ? static_cast<int16_t>(raw) : static_cast<int32_t>(raw);
                    negative = sv < 0;
                    // Negating in unsigned arithmetic also handles -2147483648, whose magnitude
                    // 2147483648 doesn't fit an int32_t.
                    mag = negative ? 0u - static_cast<uint32_t>(sv) : static_cast<uint32_t>(sv);
                } else if (half) {
                    mag = raw & 0xFFFFu;
                }
                uint32_t base = (type == 'x' || type == 'X') ? 16 : 10;
                char d[12];
                uint32_t nd = to_digits(mag, base, type == 'X', d);
                uint32_t digits = nd;
                // Precision is a minimum number of digits and never cuts: %.4x of 26 prints 001a,
                // %.1d of 123 prints 123.
                if (has_prec && prec > digits) digits = prec;
                const char* prefix = "";
                if (negative)
                    prefix = "-";
                else if (alt && base == 16 && mag != 0)
                    prefix = type == 'X' ? "0X" : "0x";
                uint32_t plen = 0;
                while (prefix[plen]) ++plen;
                uint32_t total = plen + digits;
                uint32_t padn = width > total ? width - total : 0;
                // Spaces go before the prefix, zeros between it and the digits. For %08d of -42
                // the total is 3, so 5 zeros follow the minus: -0000042. For %#06x of 26 the
                // result is 0x001a.
                if (!left && !zero) o.repeat(' ', padn);
                for (uint32_t i = 0; i < plen; ++i) o.put(prefix[i]);
                if (!left && zero) o.repeat('0', padn);
                o.repeat('0', digits - nd);
                while (nd) o.put(d[--nd]);
                if (left) o.repeat(' ', padn);
                break;
            }
            default:
                // No argument is taken here, so the next directive reads the one this directive
                // would have used.
                o.put(type);  // "%%" and unknown types print the character
                break;
        }
    }
    buf[o.n] = 0;
    return o.n;
}

uint32_t con_format(char* out, uint32_t cap, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    uint32_t n = con_vformat(out, cap, fmt, ap);
    va_end(ap);
    return n;
}
