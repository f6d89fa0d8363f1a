/*
 * Translates single bytes through one table that covers only 0x80 to 0x9F; bytes outside that
 * range are their own code points, and a zero entry turns into a space before any output is
 * encoded.
 */
#include "conlib/codepage.h"

namespace {
// 0x80..0x9F; 0 marks the undefined bytes.
const uint16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};
}  // namespace

bool cp1252_undefined(uint8_t c) { return c >= 0x80 && c <= 0x9F && kHigh[c - 0x80] == 0; }

uint32_t cp1252_code_point(uint8_t c) {
    if (c < 0x80 || c > 0x9F) return c;
    return kHigh[c - 0x80] ? kHigh[c - 0x80] : 0x20;
}

uint32_t cp1252_to_system(uint8_t c, char* out) {
#ifdef _WIN32
    out[0] = static_cast<char>(cp1252_undefined(c) ? ' ' : c);
    return 1;
#else
    const uint32_t u = cp1252_code_point(c);
    if (u < 0x80) {
        out[0] = static_cast<char>(u);
        return 1;
    }
    // Two bytes cover 0x80 to 0x7FF: 0xE9 gives C3 A9.
    if (u < 0x800) {
        out[0] = static_cast<char>(0xC0 | (u >> 6));
        out[1] = static_cast<char>(0x80 | (u & 0x3F));
        return 2;
    }
    // Table entries are 16-bit, so three bytes always suffice: 0x80 maps to 0x20AC and gives E2 82
    // AC.
    out[0] = static_cast<char>(0xE0 | (u >> 12));
    out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (u & 0x3F));
    return 3;
#endif
}
