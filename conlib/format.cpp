// The printf-style format language the programs speak: a subset of C's,
// implemented here so every platform prints the same bytes for the same
// argument types. No floating point.
#include "conlib/format.h"

#include <cstdarg>
#include <cstddef>
#include <type_traits>

#include "conlib/text.h"

namespace {

// A bounded writer. It always keeps one byte back for the terminator, so a cap of 8 takes 7
// characters and the rest are dropped silently. n counts what was stored, not what was asked for.
// The cap must not be 0.
struct Out {
    char* buf;
    uint32_t cap;
    uint32_t n;
    void put(char c) {
        if (n + 1 < cap) buf[n++] = c;
    }
    void repeat(char c, uint32_t count) {
        while (count--) put(c);
    }
};

// Stores the lowest digit first: 305 in base 10 gives '5', '0', '3' and returns 3, and the caller
// prints from the end. The loop runs at least once, so 0 yields one digit. d needs room for 20
// digits in base 10.
uint32_t to_digits(uint64_t v, uint32_t base, bool upper, char* d) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    uint32_t n = 0;
    do {
        d[n++] = set[v % base];
        v /= base;
    } while (v);
    return n;  // reversed
}

// The C length modifiers; none, hh and h read an int, as the arguments were
// promoted, and keep only the low bits of the named type.
enum class Length { None, HH, H, L, LL, J, Z, T };

using ssize_type = std::make_signed_t<size_t>;
using uptrdiff_type = std::make_unsigned_t<ptrdiff_t>;
static_assert(sizeof(intmax_t) <= sizeof(int64_t), "the digits are made from 64 bits");

// Takes the list by address so that the caller's position advances too. The type read must match
// the one passed, or later arguments are misread. With hh, 200 comes out as -56.
int64_t signed_arg(Length len, va_list* args) {
    switch (len) {
        case Length::HH:
            return static_cast<signed char>(va_arg(*args, int));
        case Length::H:
            return static_cast<short>(va_arg(*args, int));
        case Length::L:
            return va_arg(*args, long);
        case Length::LL:
            return va_arg(*args, long long);
        case Length::J:  // NOLINT(bugprone-branch-clone): one type on 64-bit ABIs only
            return va_arg(*args, intmax_t);
        case Length::Z:
            return va_arg(*args, ssize_type);
        case Length::T:
            return va_arg(*args, ptrdiff_t);
        case Length::None:
            break;
    }
    return va_arg(*args, int);
}

// The unsigned counterpart, also used for hexadecimal: with hh, an argument of -1 prints as 255 or
// ff.
uint64_t unsigned_arg(Length len, va_list* args) {
    switch (len) {
        case Length::HH:
            return static_cast<unsigned char>(va_arg(*args, unsigned int));
        case Length::H:
            return static_cast<unsigned short>(va_arg(*args, unsigned int));
        case Length::L:
            return va_arg(*args, unsigned long);
        case Length::LL:
            return va_arg(*args, unsigned long long);
        case Length::J:  // NOLINT(bugprone-branch-clone): one type on 64-bit ABIs only
            return va_arg(*args, uintmax_t);
        case Length::Z:
            return va_arg(*args, size_t);
        case Length::T:
            return va_arg(*args, uptrdiff_type);
        case Length::None:
            break;
    }
    return va_arg(*args, unsigned int);
}

}  // namespace

uint32_t con_vformat(char* out, uint32_t cap, const char* fmt, va_list args) {
    // Without room for even a terminator, out is left untouched.
    if (cap == 0) return 0;
    // A copy of our own, so the helpers can take it by address on every ABI.
    va_list ap;
    va_copy(ap, args);
    Out o{out, cap, 0};
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') {
            o.put(*p);
            continue;
        }
        ++p;
        bool left = false, zero = false, alt = false;
        // Flags may come in any order. A leading 0 is taken here, so "%08u" means zero padding
        // with a width of 8.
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
        // Widths are digits only. A '*' ends up as an unknown type: "%*d" prints "*d" and takes no
        // argument.
        uint32_t width = 0;
        while (*p >= '0' && *p <= '9') width = width * 10 + static_cast<uint32_t>(*p++ - '0');
        bool has_prec = false;
        uint32_t prec = 0;
        if (*p == '.') {
            has_prec = true;
            ++p;
            while (*p >= '0' && *p <= '9') prec = prec * 10 + static_cast<uint32_t>(*p++ - '0');
        }
        // The c and s conversions accept a length but ignore it.
        Length len = Length::None;
        if (*p == 'h') {
            ++p;
            len = Length::H;
            if (*p == 'h') {
                ++p;
                len = Length::HH;
            }
        } else if (*p == 'l') {
            ++p;
            len = Length::L;
            if (*p == 'l') {
                ++p;
                len = Length::LL;
            }
        } else if (*p == 'j') {
            ++p;
            len = Length::J;
        } else if (*p == 'z') {
            ++p;
            len = Length::Z;
        } else if (*p == 't') {
            ++p;
            len = Length::T;
        }
        // The format ended inside a conversion, as in "50%", which prints "50". Going on would
        // step past the terminator.
        if (!*p) break;
        char type = *p;
        switch (type) {
            case 'c':
            case 'C': {
                char c = static_cast<char>(va_arg(ap, int));
                // The test on width keeps width - 1 from wrapping to a huge count when no width
                // was given.
                if (!left && width > 1) o.repeat(zero ? '0' : ' ', width - 1);
                o.put(c);
                if (left && width > 1) o.repeat(' ', width - 1);
                break;
            }
            case 's':
            case 'S': {
                const char* s = va_arg(ap, const char*);
                if (!s) s = "(null)";
                // Precision caps the length before padding is worked out: "%5.2s" with "abc"
                // prints three spaces and "ab".
                uint32_t len = 0;
                while (s[len] && (!has_prec || len < prec)) ++len;
                uint32_t padn = width > len ? width - len : 0;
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
                bool negative = false;
                uint64_t mag;
                if (type == 'd' || type == 'i') {
                    int64_t sv = signed_arg(len, &ap);
                    negative = sv < 0;
                    // Negated as unsigned, because the lowest int64_t has no positive counterpart;
                    // its magnitude, 9223372036854775808, still fits in 64 bits.
                    mag = negative ? 0u - static_cast<uint64_t>(sv) : static_cast<uint64_t>(sv);
                } else {
                    mag = unsigned_arg(len, &ap);
                }
                uint32_t base = (type == 'x' || type == 'X') ? 16 : 10;
                char d[20];  // 2^64 - 1 in decimal
                uint32_t nd = to_digits(mag, base, type == 'X', d);
                uint32_t digits = nd;
                // Precision is a minimum digit count: "%.5d" with -42 prints "-00042", the sign
                // not counted.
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
                // Padding spaces go before the prefix but padding zeros after it, or the sign
                // would land among the digits. "%#08x" with 255 has 4 characters and 4 of padding,
                // giving "0x0000ff". With '-' the padding is spaces at the end, even if 0 was
                // given.
                if (!left && !zero) o.repeat(' ', padn);
                for (uint32_t i = 0; i < plen; ++i) o.put(prefix[i]);
                if (!left && zero) o.repeat('0', padn);
                o.repeat('0', digits - nd);
                while (nd) o.put(d[--nd]);
                if (left) o.repeat(' ', padn);
                break;
            }
            default:
                o.put(type);  // "%%" and unknown types print the character
                break;
        }
    }
    va_end(ap);
    // In bounds because put stops at cap - 1.
    out[o.n] = 0;
    return o.n;
}

// A result of cap - 1 means the text either just fitted or was cut; the two can't be told apart.
uint32_t con_format(char* out, uint32_t cap, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    uint32_t n = con_vformat(out, cap, fmt, ap);
    va_end(ap);
    return n;
}
