/*
 * Checks con_format against literal strings: conversions, flags, widths, precision, the 32-bit
 * reading of %lu and the cut at the end of the buffer. Most cases go through fmt, which formats
 * into a local buffer and returns the text as a std::string. The cut test calls con_format
 * directly, because it needs the returned count and a buffer size of its own.
 */
#include "conlib/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "conlib/text.h"

namespace {
template <typename... A>
std::string fmt(const char* f, A... a) {
    char buf[CON_FORMAT_MAX + 1];
    uint32_t n = con_format(buf, sizeof buf, f, a...);
    // The count leaves out the terminator, so for each case it must equal the length of the text.
    EXPECT_EQ(n, std::string(buf).size());
    return buf;
}
}  // namespace

TEST(Format, Conversions) {
    EXPECT_EQ(fmt("%s|%c|%d|%u", "abc", 'Z', -12, 34u), "abc|Z|-12|34");
    EXPECT_EQ(fmt("%lu %li", static_cast<uint32_t>(4000000000u), static_cast<int32_t>(-5)),
              "4000000000 -5");
    // 0x12345 keeps its low half, 0x2345, which is 9029.
    EXPECT_EQ(fmt("%hu", 0x12345), "9029");  // 16 bits of the value
    EXPECT_EQ(fmt("%hd", 0xFFFF), "-1");
    EXPECT_EQ(fmt("%X %x", 0xBEEFu, 0xBEEFu), "BEEF beef");
    EXPECT_EQ(fmt("%02lu:%02lu", 7u, 59u), "07:59");
    EXPECT_EQ(fmt("0x%.8X", 0x1Fu), "0x0000001F");
    EXPECT_EQ(fmt("0x%02X", 0xAAu), "0xAA");
    EXPECT_EQ(fmt("[%-5s]", "ab"), "[ab   ]");
    EXPECT_EQ(fmt("[%5s]", "ab"), "[   ab]");
    EXPECT_EQ(fmt("[%.2s]", "abcdef"), "[ab]");
    EXPECT_EQ(fmt("[%-4d][%4d][%04d][%04d]", 7, 7, 7, -7), "[7   ][   7][0007][-007]");
    EXPECT_EQ(fmt("%#x %#X %#x", 255u, 255u, 0u), "0xff 0XFF 0");
    EXPECT_EQ(fmt("100%%"), "100%");
    EXPECT_EQ(fmt("%d", INT32_MIN), "-2147483648");
    EXPECT_EQ(fmt("%s", static_cast<const char*>(nullptr)), "(null)");
    EXPECT_EQ(fmt("\"%s\"\r\n", "q"), "\"q\"\r\n");
}

// %lu reads 32 bits whatever the caller's long is.
TEST(Format, LongIsThirtyTwoBits) {
    uint64_t wide = 0x100000005ull;  // an 8-byte argument
    EXPECT_EQ(fmt("%lu", wide), "5");
}

TEST(Format, CutAtTheLimit) {
    std::string big(3000, 'x');
    char buf[CON_FORMAT_MAX + 1];
    uint32_t n = con_format(buf, sizeof buf, "%s%s", big.c_str(), "tail");
    EXPECT_EQ(n, CON_FORMAT_MAX);
    EXPECT_EQ(std::string(buf), std::string(CON_FORMAT_MAX, 'x'));
    // Six bytes hold five digits and the terminator. The count is what was stored, where snprintf
    // would report the 7 characters it wanted.
    char small[6];
    EXPECT_EQ(con_format(small, sizeof small, "%d", 1234567), 5u);
    EXPECT_STREQ(small, "12345");
}
